#include <gtest/gtest.h>

#include "completion/completion.hpp"
#include "help/help_flags.hpp"
#include "support/sandbox.hpp"
#include "testing/mock_stub.hpp"

namespace {

TEST(MockStub, OnlyOtherNamesWithAConfigFileAreStubbed) {
  qvtest::TempDir dir;
  qvtest::write_file(dir.path() / "gh.json", "{}");
  auto d = dir.path().string();
  using qv::testing::mock_stub::stubbed_name;
  EXPECT_EQ(stubbed_name("/usr/bin/gh", d.c_str()), "gh");
  EXPECT_EQ(stubbed_name("gh.EXE", d.c_str()), "gh");
  EXPECT_EQ(stubbed_name("/usr/bin/gh", nullptr), std::nullopt);
  EXPECT_EQ(stubbed_name("/usr/bin/glab", d.c_str()), std::nullopt);
  qvtest::write_file(dir.path() / "qv.json", "{}");
  qvtest::write_file(dir.path() / "git-qv.json", "{}");
  for (const char* own : {"qv", "QV.exe", "/x/Git-Qv", "git-qv.exe"})
    EXPECT_EQ(stubbed_name(own, d.c_str()), std::nullopt) << own;
}

TEST(Completion, RequestUnlessUnsetEmptyOrZero) {
  using qv::completion::is_completion_request;
  EXPECT_FALSE(is_completion_request(nullptr));
  EXPECT_FALSE(is_completion_request(""));
  EXPECT_FALSE(is_completion_request("0"));
  EXPECT_TRUE(is_completion_request("bash"));
  EXPECT_TRUE(is_completion_request("00"));
}

TEST(HelpPages, FoundBeforeTheDoubleDashOnly) {
  using qv::help::help_page_option;
  EXPECT_EQ(help_page_option({"qv", "list", "--help-page"}), "--help-page");
  EXPECT_EQ(help_page_option({"qv", "--print-schema=x"}), "--print-schema");
  EXPECT_EQ(help_page_option({"qv", "--", "--help-page"}), std::nullopt);
  EXPECT_EQ(help_page_option({"qv", "--help-pages"}), std::nullopt);
  EXPECT_EQ(help_page_option({"--help-page"}), std::nullopt);
}

}  // namespace
