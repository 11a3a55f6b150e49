/*
 * Checks two Gitea helpers: one reads the HTTP status from captured response text, the other
 * derives a pull request's head branch from its label, with the ref as fallback.
 */
#include <gtest/gtest.h>

#include "remote_ref/gitea.hpp"

using namespace qv::remote_ref::gitea;

namespace {

// The first line that starts with HTTP/ settles the result, even a bad one: after "HTTP/1.1 abc"
// the later 200 is not used. The number must fit 16 bits, so 70000 gives nothing.
TEST(GiteaHttpStatus, FirstStatusLineDecides) {
  struct Case {
    const char* err;
    std::optional<uint16_t> want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: json\r\n\r\n", 200},
      {"HTTP/2 404", 404},
      {"noise\nHTTP/1.1\t\u00a0301 Moved\nHTTP/1.1 200 OK\n", 301},
      {"HTTP/1.1 +201 Created", 201},
      {"HTTP/1.1\n", std::nullopt},
      {"HTTP/1.1 abc\nHTTP/1.1 200\n", std::nullopt},
      {"HTTP/1.1 70000", std::nullopt},
      {"http/1.1 200", std::nullopt},
      {"HTTP/", std::nullopt},
      {"", std::nullopt},
      {"\xff\nHTTP/1.0 500 x", 500},
  };
  for (const auto& c : cases) EXPECT_EQ(split_http_response(c.err), c.want) << c.err;
}

TEST(GiteaHeadBranch, LabelThenRef) {
  EXPECT_EQ(head_branch_name("alice:feature/x", "refs/pull/1/head"), "feature/x");
  // Only the first colon separates the owner, so the rest keeps its own colons.
  EXPECT_EQ(head_branch_name("a:b:c", ""), "b:c");
  EXPECT_EQ(head_branch_name("  main  ", ""), "main");
  EXPECT_EQ(head_branch_name("", "refs/heads/main"), "main");
  EXPECT_EQ(head_branch_name("", "refs/heads/"), std::nullopt);
  // The label yields a pull ref, which is not a usable branch name, so the ref argument is tried
  // next.
  EXPECT_EQ(head_branch_name("o:refs/pull/5/head", "dev"), "dev");
  EXPECT_EQ(head_branch_name("o:pull/5", "refs/heads/pulls/5"), std::nullopt);
  EXPECT_EQ(head_branch_name("o:a b", "x\u3000y"), std::nullopt);
  EXPECT_FALSE(usable_branch_name(""));
  EXPECT_FALSE(usable_branch_name("pulls/5"));
  EXPECT_FALSE(usable_branch_name("a\tb"));
  EXPECT_TRUE(usable_branch_name("refsx/a"));
}

}  // namespace
