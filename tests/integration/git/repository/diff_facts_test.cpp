// Commit and diff facts against real repositories: summaries, messages, line counts with
// their stored answers, short ids, changed files, unmerged paths and staging.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "cache/git_results.hpp"
#include "config/records/stage_mode.hpp"
#include "git/error.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/command_error.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::LineDiff;
using qv::git::Repository;

namespace {

// Each test shapes the history of the repository made in SetUp, asks the library for facts about
// it, and compares them with git's own output or with lines counted by hand. id asks git directly
// for full object ids, and open returns a handle with empty cells, which lets a test tell answers
// kept by a handle from those stored under .git/qv/cache. CountingGit records the git processes
// the library starts, not the sandbox's own commands; both take and count empty the record, so a
// number covers only what ran since the last of them.
class DiffFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo();
  }
  std::string id(const std::string& rev) { return std::string(qv::utils::trim(sb.git({"rev-parse", rev}, repo))); }
  Repository open() { return *Repository::at(repo); }
  // From `base` to `head`: one line added under in/, two under out/.
  std::pair<std::string, std::string> in_and_out_history() {
    sb.commit_file(repo, "in/a.txt", "a\n", "in");
    std::string base = id("HEAD");
    sb.commit_file(repo, "in/a.txt", "a\nb\n", "more in");
    sb.commit_file(repo, "out/b.txt", "b\nb\n", "out");
    return {base, id("HEAD")};
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(DiffFacts, CommitSummariesOfManyCommitsFromOneLog) {
  // An empty message gives an empty subject, which must not shift the other fields of the log
  // record.
  sb.git({"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""}, repo);
  sb.commit_file(repo, "a.txt", "a\n", "Add a");
  qvtest::CountingGit git(sb);
  Repository r = open();
  // Opening the handle runs git; dropping that run lets the zero below speak for the empty request
  // alone.
  git.take();
  EXPECT_TRUE(qv::git::commit_summaries(r, {}).value().empty());
  EXPECT_EQ(git.count(), 0u);
  std::string head = id("HEAD"), empty = id("HEAD~1");
  auto summaries = qv::git::commit_summaries(r, {head, empty});
  ASSERT_TRUE(summaries) << summaries.error().full_message();
  ASSERT_EQ(summaries->size(), 2u);
  EXPECT_EQ(summaries->at(head).subject, "Add a");
  EXPECT_EQ(summaries->at(head).short_sha, std::string(qv::utils::trim(sb.git({"rev-parse", "--short", "HEAD"}, repo))));
  EXPECT_EQ(summaries->at(head).time, std::stoll(sb.git({"log", "-1", "--format=%ct"}, repo)));
  EXPECT_EQ(summaries->at(empty).subject, "");
  EXPECT_EQ(git.count(), 1u);
  // The trees came with the summaries.
  EXPECT_EQ(qv::git::resolve_tree(r, head).value(), id("HEAD^{tree}"));
  EXPECT_EQ(git.count(), 0u);
}

TEST_F(DiffFacts, CommitMessagesOfARangeNewestFirst) {
  std::string base = id("HEAD");
  sb.commit_file(repo, "a.txt", "a\n", "First\n\nBody one");
  sb.commit_file(repo, "b.txt", "b\n", "Second");
  Repository r = open();
  auto pairs = qv::git::commit_messages(r, base + "..HEAD");
  ASSERT_TRUE(pairs) << pairs.error().full_message();
  using P = std::pair<std::string, std::string>;
  // Each pair is subject and body. The blank line between them is dropped, the body keeps its
  // final newline, and a commit with a subject only has an empty body.
  EXPECT_EQ(*pairs, (std::vector<P>{{"Second", ""}, {"First", "Body one\n"}}));
  EXPECT_TRUE(qv::git::commit_messages(r, "HEAD..HEAD").value().empty());
}

TEST_F(DiffFacts, DiffStatsAreMeasuredFromTheMergeBaseAndKept) {
  sb.commit_file(repo, "f.txt", "1\n2\n3\n", "f");
  std::string base = id("HEAD");
  sb.git({"checkout", "-q", "-b", "topic"}, repo);
  sb.commit_file(repo, "f.txt", "1\n3\nx\ny\nz\n", "edit f");
  std::string head = id("HEAD");
  sb.git({"checkout", "-q", "main"}, repo);
  sb.commit_file(repo, "g.txt", "g\n", "main moves");  // not counted: measured from the merge base
  std::string main_id = id("HEAD");
  qvtest::CountingGit git(sb);
  {
    Repository r = open();
    // Comparing the two tips directly would also count the line of g.txt as deleted and give {3, 1
    // + 1}; the merge base, which lacks g.txt, gives {3, 1}.
    EXPECT_EQ(qv::git::diff_stats(r, main_id, head).value(), (LineDiff{3, 1}));
    // The stored answer is named after the two commit ids in the order they were asked.
    EXPECT_EQ(qvtest::read_file(repo / ".git/qv/cache/diff-stats" / (main_id + "-" + head + ".json")),
              R"({"added":3,"deleted":1})");
    git.take();
    EXPECT_EQ(qv::git::diff_stats(r, main_id, head).value(), (LineDiff{3, 1}));
    EXPECT_EQ(git.count(), 0u);
  }
  // A new handle has no answers in memory, so the numbers now come from the stored file.
  Repository again = open();
  git.take();
  EXPECT_EQ(qv::git::diff_stats(again, main_id, head).value(), (LineDiff{3, 1}));
  EXPECT_EQ(git.count(), 1u);  // the sparse-checkout question only
  EXPECT_EQ(qv::git::diff_stats(again, base, base).value(), (LineDiff{0, 0}));

  // An orphan branch shares no commit with main, so there is no merge base. The answer is zero
  // lines, and it is stored like any other.
  sb.git({"checkout", "-q", "--orphan", "lonely"}, repo);
  sb.commit_file(repo, "l.txt", "l\n", "l");
  std::string lonely = id("HEAD");
  EXPECT_EQ(qv::git::diff_stats(open(), main_id, lonely).value(), (LineDiff{0, 0}));
  EXPECT_EQ(qvtest::read_file(repo / ".git/qv/cache/diff-stats" / (main_id + "-" + lonely + ".json")),
            R"({"added":0,"deleted":0})");
}

TEST_F(DiffFacts, SparseCheckoutCountsOnlyItsPathsAndStoresNothing) {
  auto [base, head] = in_and_out_history();
  // Leaves out/ outside the sparse paths, so its two added lines drop out and 1 of the 3 remains.
  sb.git({"sparse-checkout", "set", "in"}, repo);
  qvtest::CountingGit git(sb);
  Repository r = open();
  EXPECT_EQ(qv::git::diff_stats(r, base, head).value(), (LineDiff{1, 0}));
  git.take();
  // The store sits in the common directory, which worktrees with a full checkout share. A count
  // limited to in/ would be wrong for them, so it is worked out anew.
  EXPECT_EQ(qv::git::diff_stats(r, base, head).value(), (LineDiff{1, 0}));
  EXPECT_GE(git.count(), 1u);  // computed again
  EXPECT_EQ(qv::cache::count_git_result_entries(r.git_common_dir()), 1u);  // the merge base only
}

// A linked worktree made sparse keeps its sparseness in its own configuration file, which the
// common directory's configuration does not show; the main worktree is not sparse.
TEST_F(DiffFacts, ASparseLinkedWorktreeCountsOnlyItsPaths) {
  auto [base, head] = in_and_out_history();
  fs::path linked = sb.root() / "repo.sparse";
  sb.git({"worktree", "add", "-q", "--detach", linked.string()}, repo);
  sb.git({"sparse-checkout", "set", "in"}, linked);
  // The sparse worktree is asked first: had its count of 1 been stored, the main worktree would
  // read it back in place of 1 + 2 = 3.
  EXPECT_EQ(qv::git::diff_stats(*Repository::at(linked), base, head).value(), (LineDiff{1, 0}));
  EXPECT_EQ(qv::git::diff_stats(open(), base, head).value(), (LineDiff{3, 0}));
}

TEST_F(DiffFacts, ShortShaPassesTheRevisionAfterEndOfOptions) {
  Repository r = open();
  auto short_sha = qv::git::head_short_sha(r, "HEAD");
  ASSERT_TRUE(short_sha);
  // The length of a short id depends on the repository, so only the prefix is compared.
  EXPECT_TRUE(id("HEAD").starts_with(*short_sha));
  EXPECT_FALSE(short_sha->ends_with("\n"));
  // An option-like revision is a revision, never an option.
  EXPECT_FALSE(qv::git::head_short_sha(r, "--git-dir"));

  // HEAD names a branch without a commit here, so git fails, and the failed command must be found
  // in the error chain.
  fs::path unborn = sb.root() / "unborn";
  sb.git({"init", "-q", unborn.string()}, sb.root());
  auto failed = qv::git::head_short_sha(*Repository::at(unborn), "HEAD");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().find<qv::errors::CommandError>());
}

TEST_F(DiffFacts, FileNamesOfADiff) {
  std::string a = id("HEAD");
  // The diff has to descend into a new directory and give the file rather than "dir"; the next
  // file checks that a name with a space comes back whole and unquoted.
  sb.commit_file(repo, "dir/one.txt", "1\n", "one");
  sb.commit_file(repo, "two words.txt", "2\n", "two");
  auto names = qv::git::diff_tree_names(open(), a, id("HEAD"));
  ASSERT_TRUE(names) << names.error().full_message();
  EXPECT_EQ(*names, (std::vector<std::string>{"dir/one.txt", "two words.txt"}));
}

TEST_F(DiffFacts, UnmergedPathsRefuseCommitsAndStaging) {
  sb.git({"checkout", "-q", "-b", "topic"}, repo);
  sb.commit_file(repo, "c.txt", "topic\n", "topic c");
  sb.git({"checkout", "-q", "main"}, repo);
  sb.commit_file(repo, "c.txt", "main\n", "main c");
  qvtest::write_file(repo / "new.txt", "n\n");
  Repository r = open();
  auto wt = r.current_worktree();
  EXPECT_TRUE(wt.unmerged_paths().value().empty());
  EXPECT_TRUE(wt.ensure_no_unmerged_paths("merge"));
  // Both branches added c.txt with different content, so the merge must stop and leave the path
  // unmerged. The same worktree object is asked before and after, which shows that the list is
  // read again.
  EXPECT_FALSE(sb.run({"git", "merge", "-q", "topic"}, repo).ok());
  EXPECT_EQ(wt.unmerged_paths().value(), std::vector<std::string>{"c.txt"});
  auto refused = wt.ensure_no_unmerged_paths("commit");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cannot commit: 1 path with unresolved conflicts");
  qvtest::CountingGit git(sb);
  // Refused even in mode None. The loop then makes sure that no git add ran, since adding a
  // conflicted file would mark it as resolved.
  EXPECT_FALSE(wt.stage_changes(qv::config::StageMode::None));
  for (const auto& call : git.take()) EXPECT_FALSE(call.starts_with("add")) << call;
}

TEST_F(DiffFacts, StagingByModeAndLineCountsAgainstHead) {
  sb.commit_file(repo, "t.txt", "1\n2\n", "t");
  // From 1 2 to 1 changed added: one line deleted and two added. The untracked file is not counted
  // yet.
  qvtest::write_file(repo / "t.txt", "1\nchanged\nadded\n");
  qvtest::write_file(repo / "untracked.txt", "u\n");
  Repository r = open();
  auto wt = r.current_worktree();
  EXPECT_EQ(wt.head_diff_stats().value(), (LineDiff{2, 1}));
  ASSERT_TRUE(wt.stage_changes(qv::config::StageMode::Tracked));
  EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, repo), "t.txt\n");
  ASSERT_TRUE(wt.stage_changes(qv::config::StageMode::All));
  EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, repo), "t.txt\nuntracked.txt\n");
  // Once staged, the one line of untracked.txt counts too, 2 + 1 = 3, so the comparison with HEAD
  // includes the index.
  EXPECT_EQ(wt.head_diff_stats().value(), (LineDiff{3, 1}));
}

}  // namespace
