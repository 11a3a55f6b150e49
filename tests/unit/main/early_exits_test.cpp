/*
 * Checks two decisions made from the argument list: whether the name the program was started under
 * has a canned stub, and which help page option comes before "--". The stub test works on a real
 * temporary directory, because a name counts as stubbed when its JSON file exists there.
 */
#include <gtest/gtest.h>

#include "help/help_flags.hpp"
#include "support/sandbox.hpp"
#include "main/mock_stub.hpp"
#include "utils/text.hpp"

namespace {

TEST(MockStub, OnlyOtherNamesWithAConfigFileAreStubbed) {
  qvtest::TempDir dir;
  qvtest::write_file(dir.path() / "gh.json", "{}");
  auto d = dir.path().string();
  using qv::main::mock_stub::stubbed_name;
  // The directory part and an .exe suffix in either case are dropped, so both spellings look for
  // gh.json.
  EXPECT_EQ(stubbed_name("/usr/bin/gh", d.c_str()), "gh");
  EXPECT_EQ(stubbed_name("gh.EXE", d.c_str()), "gh");
  EXPECT_EQ(stubbed_name("/usr/bin/gh", nullptr), std::nullopt);
  EXPECT_EQ(stubbed_name("/usr/bin/glab", d.c_str()), std::nullopt);
  // With these files present, the nullopt below can come only from the check of the program's own
  // names, not from a missing file.
  qvtest::write_file(dir.path() / "qv.json", "{}");
  qvtest::write_file(dir.path() / "git-qv.json", "{}");
  for (const char* own : {"qv", "QV.exe", "/x/Git-Qv", "git-qv.exe"})
    EXPECT_EQ(stubbed_name(own, d.c_str()), std::nullopt) << own;
}

TEST(HelpPages, FoundBeforeTheDoubleDashOnly) {
  using qv::help::help_page_option;
  using V = std::vector<std::string>;
  // args starts with the program name, which is not searched, so a lone "--help-page" gives
  // nothing.
  struct Case {
    V args;
    std::optional<std::string> option;
  } cases[] = {
      {{"qv", "list", "--help-page"}, "--help-page"},
      {{"qv", "merge", "--plain", "--help-page"}, "--help-page"},
      // Whole arguments only.
      {{"qv", "--print-schema=x"}, std::nullopt},
      {{"qv", "--help-pages"}, std::nullopt},
      // The words after "--" belong to a child command.
      {{"qv", "--", "--help-page"}, std::nullopt},
      {{"qv", "step", "for-each", "--", "grep", "--help-page"}, std::nullopt},
      {{"--help-page"}, std::nullopt},
      // The first in the order page, schema, description, markdown wins.
      {{"qv", "list", "--help-md", "--help-description", "--print-schema", "--help-page"}, "--help-page"},
      {{"qv", "list", "--help-md", "--help-description", "--print-schema"}, "--print-schema"},
      {{"qv", "list", "--help-md", "--help-description"}, "--help-description"},
      {{"qv", "list", "--help-md"}, "--help-md"},
  };
  for (const auto& c : cases) EXPECT_EQ(help_page_option(c.args), c.option) << qv::utils::join(c.args, " ");
}

}  // namespace
