/*
 * Pins down small building blocks of the git layer by calling them directly: string and path
 * helpers, stores that compute a value once, branch references and the branch name a rebase leaves
 * on disk. The string helpers are checked as independent pairs of input and answer. The threaded
 * cases let eight threads race on one shared cell or map and join them before reading the counter
 * and the stored value. The rebase case adds to one temporary directory step by step, so its order
 * of writes matters.
 */
#include <gtest/gtest.h>

#include "git/branch_ref.hpp"
#include "git/concurrent_map.hpp"
#include "git/git.hpp"
#include "sync/once_cell.hpp"
#include "git/repository/working_tree.hpp"
#include "path/canonical.hpp"
#include "support/sandbox.hpp"

#include <thread>
#include <vector>

using namespace qv::git;

// Only the part before the first dot and the part after the last dot are lowercased, because git
// treats the subsection between them as case-sensitive. "A.b.C.D" keeps its middle "b.C" and
// becomes "a.b.C.d". Lowercasing is ASCII only, so the first letter of the last key stays as it
// is.
TEST(GitConfigKey, Normalize) {
  EXPECT_EQ(normalize_config_key("Branch.Feature/X.Remote"), "branch.Feature/X.remote");
  EXPECT_EQ(normalize_config_key("remote.origin.url"), "remote.origin.url");
  EXPECT_EQ(normalize_config_key("Core.Bare"), "core.bare");
  EXPECT_EQ(normalize_config_key("A.b.C.D"), "a.b.C.d");
  EXPECT_EQ(normalize_config_key("ÜBER"), "Über");
}

// Surrounding spaces and letter case do not matter, but this is no test for nonzero: "2" reads
// false, as do the empty string and the short form "y".
TEST(GitConfigKey, ParseBool) {
  for (auto t : {" Yes ", "ON", "1", "true", "TRUE"}) EXPECT_TRUE(parse_bool(t)) << t;
  for (auto f : {"0", "false", "2", "", "no", "y"}) EXPECT_FALSE(parse_bool(f)) << f;
}

// The ".lock" ending is refused on each slash-separated component, so "a/b.lock/c" fails while
// "a.lockx" passes. A dash is refused only at the start of the whole name, which is why "a/-b" is
// valid and "-a" is not.
TEST(GitBranchName, ValidityTable) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"", false},         {"a.", false},          {"a..b", false},   {"a@{b", false},
               {"a b", false},      {"a~1", false},         {"a^", false},     {"x:y", false},
               {"x?", false},       {"x*", false},          {"x[", false},     {"a\\b", false},
               {"a/", false},       {"/a", false},          {"a//b", false},   {"a/.b", false},
               {"a.lock", false},   {"a/b.lock/c", false},  {"a.lockx", true}, {".lock", false},
               {"feature/über", true}, {"@", true},         {"a\x7f", false},  {"tab\t", false},
               {"feature/x", true}, {"-a", false},       {"-", false},      {"a/-b", true},
               {"a-", true}};
  for (auto& c : cases) EXPECT_EQ(is_valid_branch_name(c.name), c.valid) << c.name;
}

// Repeated slashes, trailing slashes and inner "." components drop out of the key, but a leading
// "." counts, so "a" and "./a" stay different keys.
TEST(GitPathKey, ComparesComponents) {
  EXPECT_EQ(path_key("."), path_key("./"));
  EXPECT_EQ(path_key("a//b/"), path_key("a/./b"));
  EXPECT_NE(path_key("."), path_key("/tmp"));
  EXPECT_EQ(path_key("/a/b"), "/a/b");
  EXPECT_NE(path_key("a"), path_key("./a"));
}

// The directory label falls back to "." when the path has no usable last name: the root, a path
// ending in "..", or a name that is not UTF-8. The general name label marks such a path
// "(unknown)" instead.
TEST(GitDirLabel, Table) {
  using qv::git::working_tree::dir_label;
  EXPECT_EQ(dir_label("."), ".");
  EXPECT_EQ(dir_label("/w/repo"), "repo");
  EXPECT_EQ(dir_label("/w/repo/"), "repo");
  EXPECT_EQ(dir_label("/"), ".");
  EXPECT_EQ(dir_label("a/.."), ".");
  EXPECT_EQ(dir_label("/w/\xff"), ".");
  EXPECT_EQ(qv::path::name_label("a/.."), "(unknown)");
  EXPECT_EQ(qv::path::name_label("/w/wt"), "wt");
}

TEST(GitOnceCell, FailureIsNotKeptAndFillRunsOnce) {
  qv::sync::OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  auto r = cell.get_or_try_init([]() -> qv::Result<int> { return qv::Error::msg("no"); });
  EXPECT_FALSE(r);
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> runs{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      auto v = cell.get_or_try_init([&]() -> qv::Result<int> {
        ++runs;
        return 42;
      });
      // The first dereference opens the Result, the second reaches the value in the cell.
      EXPECT_EQ(**v, 42);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(cell.set(7));
  EXPECT_EQ(*cell.get(), 42);
}

// The computation returns its own run count, so a second run would hand some thread a 2 and fail
// the comparison inside that thread.
TEST(GitConcurrentMap, ComputesOncePerKey) {
  ConcurrentMap<std::string, int> map;
  std::atomic<int> runs{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] { EXPECT_EQ(map.get_or_insert_with("k", [&] { return ++runs; }), 1); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(map.put_if_absent("k", 5));
  EXPECT_EQ(map.get("k"), 1);
}

// Keys compare as paths; a failed computation leaves the key empty for the next caller, and
// a value put while none is stored is the one every later caller reads.
TEST(GitPathOnceMap, KeepsOnlySuccessesAndTheFirstValue) {
  PathOnceMap<int> map;
  auto failed = map.get_or_try_init("/w/a", []() -> qv::Result<int> { return qv::Error::msg("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no");
  EXPECT_FALSE(map.contains("/w/a"));
  EXPECT_EQ(map.get("/w/a"), std::nullopt);
  EXPECT_EQ(map.get_or_try_init("/w/./a/", []() -> qv::Result<int> { return 3; }).value_or(0), 3);
  // "/w/./a/" and "/w/a" are one key, so the stored 3 answers and the 4 is not kept.
  EXPECT_EQ(map.get_or_try_init("/w/a", []() -> qv::Result<int> { return 4; }).value_or(0), 3);
  EXPECT_FALSE(map.put_if_absent("/w//a", 5));
  EXPECT_TRUE(map.put_if_absent("/w/b", 6));
  EXPECT_EQ(map.get_or_init("/w/b", [] { return 7; }), 6);
  EXPECT_EQ(map.get_or_init("/w/c", [] { return 8; }), 8);
  EXPECT_TRUE(map.contains("/w/c"));
}

TEST(GitBranchRef, LocalAndRemote) {
  auto l = BranchRef::local("feature/x", "abc");
  EXPECT_EQ(l.short_name(), "feature/x");
  EXPECT_FALSE(l.remote_and_branch());
  auto parts = l.to_owned_parts();
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::get<1>(*parts), "feature/x");
  EXPECT_FALSE(std::get<2>(*parts));
  auto r = BranchRef::remote("origin", "feature/x", "abc");
  EXPECT_EQ(r.full_ref(), "refs/remotes/origin/feature/x");
  EXPECT_EQ(r.short_name(), "origin/feature/x");
  auto rb = r.remote_and_branch();
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->first, "origin");
  EXPECT_EQ(rb->second, "feature/x");
  // The remote's own name contains a slash, so cutting "team/fork/main" at the first slash would
  // wrongly give "team".
  auto fork = BranchRef::remote("team/fork", "main", "abc");
  EXPECT_EQ(fork.remote_and_branch()->first, "team/fork");
  EXPECT_EQ(std::get<2>(*fork.to_owned_parts()), "team/fork");
}

TEST(GitBranchRef, FromWorktree) {
  qvtest::TempDir dir;
  WorktreeInfo wt;
  wt.path = dir.path() / "gone" / "deeper";
  wt.head = "123";
  wt.detached = true;
  auto b = BranchRef::from_worktree(wt);
  EXPECT_FALSE(b.full_ref());
  EXPECT_FALSE(b.short_name());
  EXPECT_FALSE(b.to_owned_parts());
  ASSERT_TRUE(b.id().is_worktree());
  // The last two components do not exist, yet the identity still has the existing part resolved
  // and the missing names appended. The reference's own path stays as it was given.
  EXPECT_EQ(b.id().worktree_path(), *qv::path::canonicalize(dir.path()) / "gone" / "deeper");
  EXPECT_EQ(b.worktree_path(), wt.path);
  wt.branch = "main";
  EXPECT_EQ(BranchRef::from_worktree(wt).full_ref(), "refs/heads/main");
  // Asking a local branch's identity for a worktree path ends the process, so callers must check
  // is_worktree() first.
  EXPECT_DEATH(BranchRef::local("x", "1").id().worktree_path(), "WorktreeRef always contains a worktree ID");
}

TEST(GitRebaseHead, ReadsHeadName) {
  qvtest::TempDir dir;
  EXPECT_EQ(rebase_head_name(dir.path()), std::nullopt);
  qvtest::write_file(dir.path() / "rebase-apply" / "head-name", "refs/heads/other\n");
  EXPECT_EQ(rebase_head_name(dir.path()), "other");
  qvtest::write_file(dir.path() / "rebase-merge" / "head-name", "refs/heads/feature\n");
  // Both records now exist, and rebase-merge is preferred over rebase-apply.
  EXPECT_EQ(rebase_head_name(dir.path()), "feature");
  // A rebase begun on a detached HEAD names no branch.
  qvtest::write_file(dir.path() / "rebase-merge" / "head-name", "detached HEAD\n");
  // rebase-apply still names "other" here, so a rebase-merge record without a branch ends the
  // lookup rather than falling back.
  EXPECT_EQ(rebase_head_name(dir.path()), std::nullopt);
  qvtest::write_file(dir.path() / "rebase-merge" / "head-name", "refs/heads/\n");
  EXPECT_EQ(rebase_head_name(dir.path()), std::nullopt);
}

