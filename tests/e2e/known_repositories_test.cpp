// The record of the repositories qv runs in, through the built qv with several temporary
// repositories and the sandbox's own XDG_STATE_HOME: what a run records (and when it does
// not), concurrent runs, the limit, moved repositories, `config state repositories`, and
// `step prune --all-repos` across repositories of which some fail.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using V = std::vector<std::string>;

using qvtest::contains;

class KnownRepositoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    outside = sb.root() / "outside";
    fs::create_directories(outside);
  }
  fs::path repo(const std::string& name) { return fs::canonical(sb.make_repo(name)); }
  fs::path worktree(const fs::path& repo, const std::string& branch) {
    fs::path dir = repo.parent_path() / (repo.filename().string() + "." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return fs::canonical(dir);
  }
  // Any command run in `dir` records its repository.
  void touch(const fs::path& dir) {
    auto r = sb.qv({"config", "state", "default-branch"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::vector<std::string> lines() {
    return qvtest::split_lines(qvtest::read_file(known_list()).value_or(""));
  }
  ino_t inode() {
    struct stat st{};
    return ::stat(known_list().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The listed paths, most recently active first.
  std::vector<std::string> listed(const fs::path& dir) {
    auto r = sb.qv({"config", "state", "repositories", "--format=json"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& e : nlohmann::json::parse(r.out)) out.push_back(e["path"]);
    return out;
  }
  static std::string git_dir(const fs::path& repo) { return (repo / ".git").string(); }
  // The sandbox's XDG_STATE_HOME holds the record.
  fs::path known_list() { return fs::path(sb.env().at("XDG_STATE_HOME")) / "quorvel" / "repositories"; }

  qvtest::Sandbox sb;
  fs::path outside;
};

TEST_F(KnownRepositoriesTest, RunsInsideARepositoryRecordItOnce) {
  fs::path a = repo("a");
  fs::path b = repo("b");
  fs::path a_feature = worktree(a, "feature");
  ASSERT_EQ(sb.qv({"config", "state", "repositories"}, outside).exit_code, 0);
  EXPECT_FALSE(fs::exists(known_list())) << "nothing is recorded outside a repository";

  touch(a);
  touch(b);
  touch(a_feature);  // a linked worktree records its repository's common directory
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  ino_t before = inode();
  touch(a);
  touch(b);
  EXPECT_EQ(inode(), before) << "a recorded repository is not written again";

  fs::path quiet = repo("quiet");
  sb.set_env("QUORVEL_NO_RECORD", "1");
  touch(quiet);
  sb.unset_env("QUORVEL_NO_RECORD");
  qvtest::write_file(sb.user_config_path(), "[list]\nrecord-repositories = false\n");
  touch(quiet);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  qvtest::write_file(sb.user_config_path(), "[list]\nrecord-repositories = true\n");
  touch(quiet);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b), git_dir(quiet)}));
}

TEST_F(KnownRepositoriesTest, ConcurrentRunsLoseNoLine) {
  std::vector<fs::path> repos;
  for (int i = 0; i < 12; ++i) repos.push_back(repo("r" + std::to_string(i)));
  std::vector<int> codes(repos.size(), -1);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < repos.size(); ++i)
    runs.emplace_back([&, i] { codes[i] = sb.qv({"config", "state", "default-branch"}, repos[i]).exit_code; });
  for (auto& t : runs) t.join();
  for (int code : codes) EXPECT_EQ(code, 0);
  auto recorded = lines();
  std::sort(recorded.begin(), recorded.end());
  V expected;
  for (const auto& r : repos) expected.push_back(git_dir(r));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  for (const auto& e : fs::directory_iterator(known_list().parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".qv-tmp")) << e.path();
}

TEST_F(KnownRepositoriesTest, TheLimitDropsTheLeastRecentlyActive) {
  // 1,000 recorded directories that pass for git directories; the first is the least active.
  std::string text;
  V fakes;
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 1000; ++i) {
    fs::path dir = sb.root() / "fakes" / std::to_string(i);
    fs::create_directories(dir / "objects");
    qvtest::write_file(dir / "HEAD", "ref: refs/heads/main\n");
    fs::last_write_time(dir / "HEAD", now - std::chrono::hours(2000 - i));
    fakes.push_back(dir.string());
    text += dir.string() + "\n";
  }
  qvtest::write_file(known_list(), text);
  fs::path fresh = repo("fresh");
  touch(fresh);
  auto recorded = lines();
  ASSERT_EQ(recorded.size(), 1000u);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), fakes[0]), 0);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), fakes[1]), 1);
  EXPECT_EQ(recorded.back(), git_dir(fresh));
  auto shown = listed(outside);
  ASSERT_EQ(shown.size(), 1000u);
  EXPECT_EQ(shown.front(), git_dir(fresh));
  EXPECT_EQ(shown.back(), fakes[1]);
}

TEST_F(KnownRepositoriesTest, MovedRepositoriesAreDroppedAndRecordedAtTheirNewPath) {
  fs::path a = repo("a");
  fs::path b = repo("b");
  touch(a);
  touch(b);
  fs::path moved = sb.root() / "moved";
  fs::rename(a, moved);
  EXPECT_EQ(listed(outside), V{git_dir(b)});
  EXPECT_EQ(lines(), V{git_dir(b)}) << "the dead path is dropped from the file as it is read";
  touch(moved);
  EXPECT_EQ(lines(), (V{git_dir(b), git_dir(moved)}));
  // A directory that no longer holds a git directory counts as gone too.
  fs::remove_all(b / ".git");
  EXPECT_EQ(listed(outside), V{git_dir(moved)});
}

TEST_F(KnownRepositoriesTest, ShowForgetAndClear) {
  auto empty = sb.qv({"config", "state", "repositories"}, outside);
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  const std::string heading = "REPOSITORIES @ ~/.local/state/quorvel/repositories\n";
  EXPECT_EQ(empty.out, heading + "  (none)\n");

  fs::path a = repo("a");
  fs::path b = repo("b");
  fs::path b_feature = worktree(b, "feature");
  touch(a);
  touch(b);
  auto shown = sb.qv({"config", "state", "repositories"}, outside);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  auto order = listed(outside);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_TRUE(shown.out.starts_with(heading)) << shown.out;
  EXPECT_LT(shown.out.find(order[0]), shown.out.find(order[1])) << shown.out;

  auto json = sb.qv({"config", "state", "repositories", "--format=json"}, outside);
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_TRUE(doc[0]["last_activity"].is_number_integer()) << json.out;

  // By a worktree of the repository; then by the path as listed; then one not recorded.
  auto forgot = sb.qv({"config", "state", "repositories", "forget", b_feature.string()}, outside);
  ASSERT_EQ(forgot.exit_code, 0) << forgot.err;
  EXPECT_EQ(forgot.err, "✓ Forgot " + git_dir(b) + "\n");
  EXPECT_EQ(lines(), V{git_dir(a)});
  auto again = sb.qv({"config", "state", "repositories", "forget", git_dir(b)}, outside);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.err, "○ " + git_dir(b) + " is not recorded\n");
  auto refused = sb.qv({"config", "state", "repositories", "forget", "--format=json", git_dir(a)}, outside);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(lines(), V{git_dir(a)});

  // A forgotten repository's next run records it again.
  touch(b);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  auto cleared = sb.qv({"config", "state", "repositories", "clear"}, outside);
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "✓ Cleared 2 repositories\n");
  EXPECT_TRUE(lines().empty());
  auto none = sb.qv({"config", "state", "repositories", "clear"}, outside);
  EXPECT_EQ(none.err, "○ No repositories recorded\n");
  touch(a);
  EXPECT_EQ(lines(), V{git_dir(a)});
}

// Three repositories with a merged worktree each (in the second, with `failing_hook`, a
// committed pre-remove hook that fails), and a recorded directory that is no repository.
class PruneAllReposTest : public KnownRepositoriesTest {
 protected:
  void build(bool failing_hook = false) {
    for (const char* name : {"a", "b", "c"}) {
      fs::path r = repo(name);
      if (failing_hook && repos.size() == 1)
        sb.commit_file(r, ".config/qv.toml", "[pre-remove]\nguard = \"exit 4\"\n", "a hook that fails");
      repos.push_back(r);
      worktrees.push_back(worktree(r, "done"));
      touch(r);
    }
    broken = sb.root() / "broken";
    fs::create_directories(broken / "objects");
    qvtest::write_file(broken / "HEAD", "ref: refs/heads/main\n");
    qvtest::write_file(known_list(),
                       qvtest::read_file(known_list()).value_or("") + broken.string() + "\n");
  }
  // The repositories in the order the run shows them (most recently active first).
  std::vector<fs::path> shown_order() {
    std::vector<fs::path> out;
    for (const auto& p : listed(outside)) {
      if (p == broken.string()) continue;
      out.push_back(fs::path(p).parent_path());
    }
    return out;
  }

  std::vector<fs::path> repos, worktrees;
  fs::path broken;
};

TEST_F(PruneAllReposTest, DryRunShowsEachRepositorysCandidatesUnderItsPath) {
  build();
  auto r = sb.qv({"step", "prune", "--all-repos", "--dry-run", "--min-age=0s"}, outside);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  std::string expected;
  for (const auto& dir : shown_order()) expected += dir.string() + "\n○ done — same commit as main\n";
  expected += "↳ 3 worktrees & branches would be removed in 3 repositories (dry run)\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(contains(r.err, broken.string() + "\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("✗ Pruning failed in 1 of 4 repositories\n")) << r.err;
  for (const auto& wt : worktrees) EXPECT_TRUE(fs::exists(wt));

  auto j = sb.qv({"step", "prune", "--all-repos", "--dry-run", "--min-age=0s", "--format=json"}, outside);
  auto doc = nlohmann::json::parse(j.out);
  ASSERT_EQ(doc.size(), 4u) << j.out;
  size_t failed = 0;
  for (const auto& item : doc) {
    if (item["repository"] == broken.string()) {
      ++failed;
      EXPECT_TRUE(item["error"].is_string());
      EXPECT_TRUE(item["items"].empty());
      continue;
    }
    EXPECT_TRUE(item["error"].is_null()) << item.dump();
    ASSERT_EQ(item["items"].size(), 1u) << item.dump();
    EXPECT_EQ(item["items"][0]["branch"], "done");
    EXPECT_EQ(item["items"][0]["reason"], "same commit as");
  }
  EXPECT_EQ(failed, 1u);
}

TEST_F(PruneAllReposTest, OneQuestionCoversEveryRepository) {
  build();
  fs::remove_all(broken);
  auto declined = sb.qv({"step", "prune", "--all-repos", "--min-age=0s"}, outside, "n\n");
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_TRUE(contains(declined.err, "❯ Remove 3 worktrees & branches in 3 repositories? [y/N/?] ")) << declined.err;
  EXPECT_TRUE(declined.err.ends_with("○ Prune cancelled\n")) << declined.err;
  for (const auto& wt : worktrees) EXPECT_TRUE(fs::exists(wt));

  auto accepted = sb.qv({"step", "prune", "--all-repos", "--min-age=0s"}, outside, "y\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  size_t first = accepted.err.find("[y/N/?]");
  ASSERT_NE(first, std::string::npos) << accepted.err;
  EXPECT_EQ(accepted.err.find("[y/N/?]", first + 1), std::string::npos) << "asked once\n" << accepted.err;
  for (const auto& wt : worktrees) EXPECT_FALSE(fs::exists(wt)) << wt;
  for (const auto& r : repos) {
    EXPECT_FALSE(contains(sb.git({"worktree", "list"}, r), ".done")) << r;
    EXPECT_TRUE(qvtest::eventually([&] {
      return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/done"}, r).exit_code != 0;
    })) << r;
  }
}

TEST_F(PruneAllReposTest, AFailingRepositoryStopsNoOther) {
  build(true);
  auto r = sb.qv({"--yes", "step", "prune", "--all-repos", "--min-age=0s"}, outside);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_FALSE(contains(r.err, "[y/N/?]")) << r.err;
  EXPECT_TRUE(contains(r.err, "pre-remove project:guard failed (exit code 4)")) << r.err;
  EXPECT_TRUE(r.err.ends_with("✗ Pruning failed in 2 of 4 repositories\n")) << r.err;
  EXPECT_FALSE(fs::exists(worktrees[0]));
  EXPECT_TRUE(fs::exists(worktrees[1] / "README.md"));
  EXPECT_FALSE(fs::exists(worktrees[2]));
  // Each repository's report stands under its own heading.
  for (size_t i : {0u, 2u}) {
    auto at = r.err.find(repos[i].string() + "\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.err.substr(at), "✓ Pruned 1 worktree & branch")) << r.err;
  }
  // Each removal went through its own repository: git there no longer lists the worktree.
  EXPECT_FALSE(contains(sb.git({"worktree", "list"}, repos[0]), ".done"));
  EXPECT_TRUE(contains(sb.git({"worktree", "list"}, repos[1]), ".done"));
  EXPECT_FALSE(contains(sb.git({"worktree", "list"}, repos[2]), ".done"));
}

TEST_F(PruneAllReposTest, NothingRecordedOrNothingToPrune) {
  build();
  fs::remove(known_list());
  auto none = sb.qv({"step", "prune", "--all-repos", "--dry-run"}, outside);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.err, "○ No recorded repositories\n");
  touch(repos[0]);
  auto young = sb.qv({"step", "prune", "--all-repos", "--yes"}, outside);
  EXPECT_EQ(young.exit_code, 0) << young.err;
  EXPECT_EQ(young.err, repos[0].string() + "\n○ Skipped done (younger than 1d)\n");
  EXPECT_TRUE(fs::exists(worktrees[0]));
}

}  // namespace
