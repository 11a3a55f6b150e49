// `qv step prune --all-repos` run from inside one of the recorded repositories: every
// removal and deletion happens in the repository whose plan holds it, and the worktree the
// run stands in is removed last, with the shell sent to its main worktree.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/repositories_fixture.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class PruneAllReposFromInsideTest : public qvtest::RepositoriesFixture {
 protected:
  void SetUp() override {
    RepositoriesFixture::SetUp();
    cd_file = sb.root() / "cd";
    qvtest::write_file(cd_file, "");
    sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  }
  // A new repository, recorded.
  fs::path repo(const std::string& name) {
    fs::path r = RepositoriesFixture::repo(name);
    touch(r);
    return r;
  }
  // A branch at HEAD whose reflog starts in 2020.
  void old_branch(const fs::path& repo, const std::string& branch) {
    auto r = sb.run({"env", "GIT_COMMITTER_DATE=2020-01-01T00:00:00Z", "git", "branch", branch}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  bool has_branch(const fs::path& repo, const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
  }
  // The text from `heading`'s line to the next repository's heading.
  static std::string section(const std::string& err, const fs::path& heading, const fs::path& next) {
    size_t at = err.find(qv::path::format_path_for_terminal(heading) + "\n");
    if (at == std::string::npos) return "";
    size_t end = err.find(qv::path::format_path_for_terminal(next) + "\n", at + 1);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  fs::path cd_file;
};

TEST_F(PruneAllReposFromInsideTest, EachBranchGoesInItsOwnRepository) {
  fs::path other = repo("other");
  fs::path here = repo("here");
  // The same names in both: `topic` old in the other and made now here; `shared` old and
  // integrated in the other, carrying work of its own here.
  old_branch(other, "topic");
  old_branch(other, "shared");
  sb.git({"branch", "topic"}, here);
  sb.git({"switch", "-q", "-c", "shared"}, here);
  sb.commit_file(here, "work.txt", "work\n", "work of its own");
  sb.git({"switch", "-q", "main"}, here);

  auto r = sb.qv({"--yes", "step", "prune", "--all-repos"}, here);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(has_branch(other, "topic")) << r.err;
  EXPECT_FALSE(has_branch(other, "shared")) << r.err;
  EXPECT_TRUE(has_branch(here, "topic")) << "too young here\n" << r.err;
  EXPECT_TRUE(has_branch(here, "shared")) << "not integrated here\n" << r.err;

  std::string theirs = section(r.err, other, here);
  EXPECT_TRUE(contains(theirs, "✓ Removed branch topic (same commit as main, _)\n")) << r.err;
  EXPECT_TRUE(contains(theirs, "✓ Removed branch shared (same commit as main, _)\n")) << r.err;
  EXPECT_TRUE(contains(theirs, "✓ Pruned 2 branches\n")) << r.err;
  EXPECT_TRUE(contains(section(r.err, here, other), "○ Skipped topic (younger than 1d)\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "remove -D")) << r.err;
  EXPECT_FALSE(contains(r.err, "retained")) << r.err;
}

// The commands a note prints for another repository work from where the run stands.
TEST_F(PruneAllReposFromInsideTest, NotesOfAnotherRepositoryNameIt) {
  fs::path other = repo("other");
  sb.commit_file(other, ".config/qv.toml", "[pre-remove]\nguard = \"true\"\n", "a removal hook");
  fs::path done = worktree(other, "done");
  fs::path here = repo("here");
  auto r = sb.qv({"step", "prune", "--all-repos", "--min-age=0s"}, here, "y\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(done / "README.md"));
  std::string theirs = section(r.err, other, here);
  EXPECT_TRUE(contains(theirs, "○ Skipped done (approval required)\n")) << r.err;
  EXPECT_TRUE(contains(theirs, "↳ Pre-approve hooks for the current worktree with qv -C " + qv::path::format_path_for_command(other) +
                                   " config approvals add:\n"))
      << r.err;
  EXPECT_TRUE(contains(theirs, "qv -C " + qv::path::format_path_for_command(done) + " remove")) << r.err;
}

TEST_F(PruneAllReposFromInsideTest, TheWorktreeTheRunStandsInGoesLast) {
  fs::path other = repo("other");
  fs::path other_done = worktree(other, "done");
  fs::path here = repo("here");
  fs::path first = worktree(here, "first");
  fs::path inside = worktree(here, "inside");
  fs::create_directories(inside / "sub");

  auto r = sb.qv({"--yes", "step", "prune", "--all-repos", "--min-age=0s", "--format=json"}, inside / "sub");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 2u) << r.out;
  for (const auto& item : doc) {
    const auto& items = item["items"];
    if (item["repository"] == other.string()) {
      ASSERT_EQ(items.size(), 1u) << r.out;
      EXPECT_EQ(items[0]["kind"], "worktree") << r.out;
      continue;
    }
    ASSERT_EQ(item["repository"], here.string()) << r.out;
    ASSERT_EQ(items.size(), 2u) << r.out;
    EXPECT_EQ(items[0]["branch"], "first") << r.out;
    EXPECT_EQ(items[0]["kind"], "worktree") << r.out;
    EXPECT_EQ(items[1]["branch"], "inside") << r.out;
    EXPECT_EQ(items[1]["kind"], "current") << r.out;
  }
  EXPECT_EQ(qvtest::read_file(cd_file).value_or(""), here.string());
  EXPECT_TRUE(contains(r.err, "Switched to worktree for main @ " + qv::path::format_path_for_display(here))) << r.err;
  for (const auto& gone : {other_done, first, inside}) EXPECT_FALSE(fs::exists(gone / "README.md")) << gone;
  EXPECT_TRUE(qvtest::eventually([&] { return !has_branch(here, "inside") && !has_branch(other, "done"); }));
}

}  // namespace
