// `step prune --all-repos --format=json` asks before it removes: a repository whose path the
// document cannot hold (not UTF-8) is left out of the document and so out of the removal,
// and the question counts only what will go.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "e2e/repositories_fixture.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class PruneAllReposJsonQuestion : public qvtest::RepositoriesFixture {};

TEST_F(PruneAllReposJsonQuestion, ARepositoryLeftOutOfTheDocumentIsNotCountedInTheQuestion) {
  fs::path plain = repo("plain");
  fs::path odd = repo("odd\xff");
  fs::path plain_done = worktree(plain, "done");
  fs::path odd_done = worktree(odd, "done");
  touch(plain);
  touch(odd);
  fs::path outside = sb.root() / "outside";
  fs::create_directories(outside);
  const std::string question = "❯ Remove 1 worktree & branch in 1 repository? [y/N/?] ";

  auto declined = sb.qv({"step", "prune", "--all-repos", "--min-age=0s", "--format=json"}, outside, "n\n");
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_TRUE(contains(declined.err, question)) << declined.err;
  EXPECT_TRUE(declined.err.ends_with("○ Prune cancelled\n")) << declined.err;
  EXPECT_TRUE(fs::exists(plain_done / "README.md"));
  EXPECT_TRUE(fs::exists(odd_done / "README.md"));

  auto accepted = sb.qv({"step", "prune", "--all-repos", "--min-age=0s", "--format=json"}, outside, "y\n");
  EXPECT_EQ(accepted.exit_code, 1) << accepted.err;
  EXPECT_TRUE(contains(accepted.err, question)) << accepted.err;
  auto doc = nlohmann::json::parse(accepted.out);
  ASSERT_EQ(doc.size(), 1u) << accepted.out;
  EXPECT_EQ(doc[0]["repository"], plain.string());
  ASSERT_EQ(doc[0]["items"].size(), 1u) << accepted.out;
  EXPECT_EQ(doc[0]["items"][0]["branch"], "done");
  EXPECT_FALSE(fs::exists(plain_done / "README.md"));
  EXPECT_TRUE(fs::exists(odd_done / "README.md")) << "what the report could not name stays";
}

}  // namespace
