#include "git/repository/ref_snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace qv::git;

namespace {
LocalBranch L(std::string name, std::string sha, int64_t t = 0) {
  LocalBranch b;
  b.name = std::move(name);
  b.commit_sha = std::move(sha);
  b.committer_time = t;
  return b;
}
RemoteBranch R(std::string remote, std::string branch, std::string sha, int64_t t = 0) {
  return RemoteBranch{remote + "/" + branch, std::move(sha), remote, branch, t};
}
}  // namespace

TEST(GitRefSnapshot, LocalBranchWinsOverSameNamedRemoteShortName) {
  // A remote named "feature" with branch "x" has the short name "feature/x", like a local branch.
  RefSnapshot snap({L("feature/x", "local"), L("main", "m")}, {R("feature", "x", "remote"), R("origin", "main", "om")});
  EXPECT_EQ(snap.commit_of("feature/x"), "local");
  EXPECT_EQ(snap.commit_of("refs/heads/feature/x"), "local");
  EXPECT_EQ(snap.commit_of("refs/remotes/feature/x"), "remote");
  EXPECT_EQ(snap.commit_of("origin/main"), "om");
  EXPECT_EQ(snap.commit_of("nope"), std::nullopt);
  ASSERT_NE(snap.get("main"), nullptr);
  EXPECT_EQ(snap.get("main")->commit_sha, "m");
  EXPECT_EQ(snap.get("origin/main"), nullptr);
  EXPECT_EQ(RefSnapshot().get("main"), nullptr);
  EXPECT_EQ(snap.ahead_behind("main", "refs/heads/feature/x"), std::nullopt);
}

TEST(GitRefSnapshot, OfNamesHoldsTheNamedBranchesTheirLocalUpstreamsAndEveryRemote) {
  LocalBranch topic = L("topic", "t");
  topic.upstream = "develop";  // a local upstream (`branch.topic.remote = .`)
  LocalBranch main = L("main", "m");
  main.upstream = "origin/main";
  auto all = LocalBranchIndex::from(
      {L("a", "1"), main, L("develop", "d"), L("origin/x", "lx"), topic, L("z", "9")});
  std::vector<RemoteBranch> remote = {R("origin", "main", "om"), R("origin", "x", "ox"), R("origin", "y", "oy")};
  auto snap = RefSnapshot::of_names(all, remote, {"topic", "main", "gone"});
  std::vector<std::string> names;
  for (const auto& b : snap.local()) names.push_back(b.name);
  // The listing's order, the upstream "develop" taken along, nothing for a name no branch has.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "develop", "topic"}));
  EXPECT_EQ(snap.remote().size(), 3u);
  EXPECT_EQ(snap.commit_of("develop"), "d");
  EXPECT_EQ(snap.commit_of("refs/heads/topic"), "t");
  EXPECT_EQ(snap.commit_of("origin/main"), "om");
  EXPECT_EQ(snap.commit_of("origin/y"), "oy");
  // Left out, so unknown here (its readers ask git), and never answered by the remote's
  // branch of the same short name, which git would not resolve it to.
  EXPECT_EQ(snap.get("a"), nullptr);
  EXPECT_EQ(snap.commit_of("a"), std::nullopt);
  EXPECT_EQ(snap.commit_of("origin/x"), std::nullopt);
  EXPECT_EQ(snap.commit_of("refs/remotes/origin/x"), "ox");
  EXPECT_FALSE(snap.looked_up("a"));
  // A snapshot of every branch is the full one.
  RefSnapshot every(all.branches, remote);
  EXPECT_EQ(every.commit_of("origin/x"), "lx");
}

TEST(GitRefSnapshot, NewestFirstIsStable) {
  std::vector<LocalBranch> list = {L("a", "1", 5), L("b", "2", 9), L("c", "3", 5)};
  sort_newest_first(list);
  EXPECT_EQ(list[0].name, "b");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[2].name, "c");
}

TEST(GitBranchCandidates, OrderAndGrouping) {
  WorktreeInfo main_wt;
  main_wt.path = "/w/main";
  main_wt.branch = "main";
  WorktreeInfo orphan;
  orphan.path = "/w/new";
  orphan.branch = "unborn";  // a worktree on a branch without commits
  std::vector<LocalBranch> local = {L("main", "1", 10), L("topic", "2", 20)};
  std::vector<RemoteBranch> remote = {R("origin", "main", "1", 10), R("origin", "shared", "3", 5),
                                      R("fork", "shared", "4", 30), R("origin", "old", "5", 1)};
  auto c = build_branch_candidates({main_wt, orphan}, local, &remote);
  std::vector<BranchCandidate> want = {
      {"unborn", BranchCandidate::Kind::Worktree, {}, std::numeric_limits<int64_t>::max()},
      {"main", BranchCandidate::Kind::Worktree, {}, 10},
      {"topic", BranchCandidate::Kind::Local, {}, 20},
      {"shared", BranchCandidate::Kind::Remote, {"origin", "fork"}, 30},
      {"old", BranchCandidate::Kind::Remote, {"origin"}, 1},
  };
  EXPECT_EQ(c, want);
  EXPECT_EQ(build_branch_candidates({main_wt}, local, nullptr).size(), 2u);
}
