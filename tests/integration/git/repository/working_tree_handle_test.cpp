// A worktree handle on real repositories: its facts, status, staged changes and dirtiness.

#include <gtest/gtest.h>

#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "support/sandbox.hpp"

namespace {

using qv::git::GitError;
using qv::git::Repository;
using qv::git::WorkingTree;
using qvtest::Sandbox;
namespace fs = std::filesystem;

// fs::path compares paths as text, so both sides of an EXPECT_EQ need the same resolved form; a
// symlink in the sandbox's root would otherwise make equal directories differ. fs::canonical
// throws for a path that does not exist, so the directory has to be created first.
fs::path canonical_of(const fs::path& p) { return fs::canonical(p); }

TEST(WorkingTreeHandle, FactsOfMainAndLinkedWorktrees) {
  Sandbox sb;
  sb.enter();
  auto repo_dir = sb.make_repo();
  auto linked = sb.root() / "repo.feat";
  sb.git({"worktree", "add", "-q", "-b", "feat", linked.string()}, repo_dir);
  fs::create_directories(repo_dir / "sub");

  auto repo = Repository::at(repo_dir);
  ASSERT_TRUE(repo.ok()) << repo.error().full_message();
  // The handle starts from a subdirectory, so root() has to find the top of the worktree and
  // cannot simply return the path it was given.
  WorkingTree main(canonical_of(repo_dir / "sub"), *repo);
  EXPECT_EQ(main.root(), canonical_of(repo_dir));
  ASSERT_TRUE(main.git_dir().ok());
  EXPECT_EQ(*main.git_dir(), canonical_of(repo_dir / ".git"));
  EXPECT_EQ(main.branch(), "main");
  // The fallback given to value_or is the opposite of the expected answer, so an error fails the
  // check instead of passing for the right value. The other value_or checks of booleans follow the
  // same rule.
  EXPECT_EQ(main.is_linked().value_or(true), false);
  ASSERT_TRUE(main.head_sha());
  EXPECT_EQ(main.head_sha()->size(), 40u);

  // The repository was opened in the main worktree while the path is the linked one: the facts
  // must follow the handle's path, not the place where the repository was opened.
  WorkingTree feat(canonical_of(linked), *repo);
  auto facts = feat.prime_rev_parse_cache();
  ASSERT_TRUE(facts.ok());
  EXPECT_TRUE(facts->inside_work_tree);
  EXPECT_EQ(facts->toplevel, canonical_of(linked));
  // Git names a linked worktree's administrative directory after the last component of its path,
  // so it is "repo.feat" here and not the branch's name "feat".
  EXPECT_EQ(facts->git_dir, canonical_of(repo_dir / ".git" / "worktrees" / "repo.feat"));
  EXPECT_EQ(facts->branch.name, "feat");
  EXPECT_EQ(feat.is_linked().value_or(false), true);

  // The answers come back in the order of the handles. The sandbox's root lies in no repository,
  // and its failure stays in its own slot without spoiling the other two.
  auto dirs = WorkingTree::git_dirs({feat, main, WorkingTree(sb.root(), *repo)});
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(*dirs[0], canonical_of(repo_dir / ".git" / "worktrees" / "repo.feat"));
  EXPECT_EQ(*dirs[1], canonical_of(repo_dir / ".git"));
  EXPECT_FALSE(dirs[2].ok());
}

TEST(WorkingTreeHandle, OutsideAnyRepository) {
  Sandbox sb;
  sb.enter();
  auto repo_dir = sb.make_repo();
  auto repo = Repository::at(repo_dir);
  ASSERT_TRUE(repo.ok());
  auto outside = canonical_of(sb.root());
  WorkingTree wt(outside, *repo);
  EXPECT_EQ(wt.root(), outside);
  EXPECT_EQ(wt.branch(), std::nullopt);
  EXPECT_FALSE(wt.git_dir().ok());
  EXPECT_FALSE(wt.is_linked().ok());
  // Being outside a work tree is a fact that is reported, not a failure: this call succeeds where
  // git_dir() and is_linked() return errors.
  auto facts = wt.prime_rev_parse_cache();
  ASSERT_TRUE(facts.ok());
  EXPECT_FALSE(facts->inside_work_tree);
  EXPECT_FALSE(wt.head_sha());
}

TEST(WorkingTreeHandle, DetachedAndUnborn) {
  Sandbox sb;
  sb.enter();
  auto repo_dir = sb.make_repo();
  sb.git({"checkout", "-q", "--detach"}, repo_dir);
  auto repo = Repository::at(repo_dir);
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(WorkingTree(canonical_of(repo_dir), *repo).branch(), std::nullopt);

  auto unborn = sb.root() / "unborn";
  fs::create_directories(unborn);
  sb.git({"init", "-q", "-b", "trunk"}, unborn);
  auto urepo = Repository::at(unborn);
  ASSERT_TRUE(urepo.ok());
  WorkingTree u(canonical_of(unborn), *urepo);
  auto facts = u.prime_rev_parse_cache();
  ASSERT_TRUE(facts.ok());
  EXPECT_TRUE(facts->inside_work_tree);
  // The primed facts cannot name a branch that has no commit yet, but branch() must still answer
  // "trunk" after the priming. Unknown therefore must not be read as a detached HEAD, for which
  // branch() is empty.
  EXPECT_EQ(facts->branch.kind, qv::git::BranchFact::Kind::Unknown);
  EXPECT_EQ(u.branch(), "trunk");
  EXPECT_FALSE(u.head_sha());
  // On a branch without commits any added file is staged; intent-to-add is not.
  qvtest::write_file(unborn / "a.txt", "a\n");
  sb.git({"add", "-N", "a.txt"}, unborn);
  EXPECT_EQ(u.has_staged_changes().value_or(true), false);
  sb.git({"add", "a.txt"}, unborn);
  EXPECT_EQ(u.has_staged_changes().value_or(false), true);
}

TEST(WorkingTreeHandle, StatusOfRealWorktrees) {
  Sandbox sb;
  sb.enter();
  auto repo_dir = sb.make_repo();
  auto repo = Repository::at(repo_dir);
  ASSERT_TRUE(repo.ok());
  WorkingTree wt(canonical_of(repo_dir), *repo);

  // Clean.
  EXPECT_TRUE(wt.status_lines()->empty());
  EXPECT_EQ(wt.is_dirty().value_or(true), false);
  EXPECT_TRUE(wt.ensure_clean("remove", "main", true).ok());
  EXPECT_EQ(wt.has_staged_changes().value_or(true), false);
  // This first call fixes the snapshot's text while the worktree is still clean, which the
  // comparison after new.txt is written depends on. status_lines() on the same handle does see the
  // new file.
  auto snapshot = wt.status_snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, "");

  // Untracked only: dirty, and refused with its line.
  qvtest::write_file(repo_dir / "new.txt", "n\n");
  EXPECT_EQ(*wt.status_lines(), std::vector<std::string>{"?? new.txt"});
  EXPECT_EQ(wt.is_dirty().value_or(false), true);
  auto refused = wt.ensure_clean("remove", "main", true);
  ASSERT_FALSE(refused.ok());
  // The refusal is a GitError inside a more general error: find() gets the GitError and as() the
  // particular kind. Either pointer can be null, so each is asserted before it is used.
  const GitError* g = refused.error().find<GitError>();
  ASSERT_NE(g, nullptr);
  auto* u = g->as<GitError::UncommittedChanges>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->action, "remove");
  EXPECT_EQ(u->branch, "main");
  EXPECT_TRUE(u->force_hint);
  EXPECT_EQ(u->dirty_files, std::vector<std::string>{"?? new.txt"});
  // The snapshot keeps the first answer of the process.
  EXPECT_EQ(*wt.status_snapshot(), "");

  // Modified and staged.
  qvtest::write_file(repo_dir / "README.md", "changed\n");
  // The edit is only in the working tree so far and the index still equals HEAD, so nothing is
  // staged until the add.
  EXPECT_EQ(wt.has_staged_changes().value_or(true), false);
  sb.git({"add", "README.md"}, repo_dir);
  EXPECT_EQ(wt.has_staged_changes().value_or(false), true);
  EXPECT_EQ(*wt.status_lines(), (std::vector<std::string>{"M  README.md", "?? new.txt"}));

  // Locked worktree.
  EXPECT_FALSE(wt.lock_reason()->has_value());
}

TEST(WorkingTreeHandle, ConflictedMergeInProgress) {
  Sandbox sb;
  sb.enter();
  auto repo_dir = sb.make_repo();
  sb.commit_file(repo_dir, "f.txt", "base\n", "base");
  sb.git({"checkout", "-q", "-b", "other"}, repo_dir);
  sb.commit_file(repo_dir, "f.txt", "other\n", "other");
  sb.git({"checkout", "-q", "main"}, repo_dir);
  sb.commit_file(repo_dir, "f.txt", "main\n", "main");
  // The merge has to stop with a conflict, as both branches rewrote the one line of f.txt since
  // "base". A merge that went through would leave neither the "UU" line nor a state to detect.
  ASSERT_NE(sb.run({"git", "merge", "-q", "other"}, repo_dir).exit_code, 0);

  auto repo = Repository::at(repo_dir);
  ASSERT_TRUE(repo.ok());
  WorkingTree wt(canonical_of(repo_dir), *repo);
  EXPECT_EQ(*wt.status_lines(), std::vector<std::string>{"UU f.txt"});
  EXPECT_EQ(WorkingTree::operation_state(*wt.git_dir()), qv::git::OperationState::Merge);
}

}  // namespace
