// Diff summaries, line counts and commit subjects of real worktrees; submodule questions;
// whether a directory is really this repository's worktree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/error.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "path/canonical.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::DiffRequest;
using qv::git::DiffTarget;
using qv::git::GitError;
using qv::git::LineDiff;
using qv::git::Repository;
using qv::git::WorkingTree;

namespace {

class WorktreeDiffs : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = *qv::path::canonicalize(sb.make_repo());
    r.emplace(*Repository::at(repo));
    wt.emplace(repo, *r);
  }
  DiffRequest uncommitted() { return DiffRequest{std::cref(*wt), DiffTarget{DiffTarget::Uncommitted{"HEAD"}}}; }
  DiffRequest staged() { return DiffRequest{std::cref(*wt), DiffTarget{DiffTarget::Staged{"HEAD"}}}; }
  // The line counts as the list takes them: after a status of the worktree (taken afresh here:
  // the worktree's own snapshot is kept for the run).
  qv::Result<LineDiff> counted(const WorkingTree& tree) {
    const std::string status = sb.git({"status", "--porcelain", "--untracked-files=normal"}, tree.path());
    return qv::git::working_tree::uncommitted_line_counts(tree, status);
  }

  qvtest::Sandbox sb;
  fs::path repo;
  std::optional<Repository> r;
  std::optional<WorkingTree> wt;
};

TEST_F(WorktreeDiffs, CleanWorktreeHasNothingToShow) {
  EXPECT_TRUE(wt->diff_shortstat(uncommitted()).empty());
  EXPECT_EQ(wt->diff_preview(uncommitted(), 80).value(), std::nullopt);
  EXPECT_EQ(counted(*wt).value(), (LineDiff{0, 0}));
}

TEST_F(WorktreeDiffs, ShortstatPiecesAndPreview) {
  qvtest::write_file(repo / "README.md", "# repo\nline\n");
  EXPECT_EQ(wt->diff_shortstat(uncommitted()), (std::vector<std::string>{"1 file", "\x1b[32m+1\x1b[39m"}));
  sb.commit_file(repo, "b.txt", "1\n2\n", "b");
  qvtest::write_file(repo / "b.txt", "1\n");
  EXPECT_EQ(wt->diff_shortstat(uncommitted()),
            (std::vector<std::string>{"2 files", "\x1b[32m+1\x1b[39m", "\x1b[31m-1\x1b[39m"}));
  auto preview = wt->diff_preview(uncommitted(), 60);
  ASSERT_TRUE(preview) << preview.error().full_message();
  ASSERT_TRUE(preview->has_value());
  EXPECT_NE((*preview)->find("b.txt"), std::string::npos);
  EXPECT_NE((*preview)->find("@@"), std::string::npos) << "the patch follows the stat";
  // A range that names nothing is no error for the summary.
  DiffRequest bad{std::cref(*wt), DiffTarget{DiffTarget::Range{"no-such-rev", "HEAD"}}};
  EXPECT_TRUE(wt->diff_shortstat(bad).empty());
  EXPECT_FALSE(wt->diff_preview(bad, 60));
}

TEST_F(WorktreeDiffs, IntentToAddIsNotStaged) {
  qvtest::write_file(repo / "new.txt", "n\n");
  sb.git({"add", "-N", "new.txt"}, repo);
  EXPECT_TRUE(wt->diff_shortstat(staged()).empty());
  sb.git({"add", "new.txt"}, repo);
  EXPECT_EQ(wt->diff_shortstat(staged()).at(0), "1 file");
}

TEST_F(WorktreeDiffs, InheritedIndexVariableDoesNotRedirectTheWorktreeDiff) {
  qvtest::write_file(repo / "new.txt", "n\n");
  sb.git({"add", "new.txt"}, repo);
  // Inside a git hook these name another worktree's files.
  setenv("GIT_INDEX_FILE", (sb.root() / "elsewhere-index").c_str(), 1);
  setenv("GIT_DIR", (sb.root() / "elsewhere").c_str(), 1);
  EXPECT_EQ(wt->diff_shortstat(staged()), (std::vector<std::string>{"1 file", "\x1b[32m+1\x1b[39m"}));
}

TEST_F(WorktreeDiffs, TemporaryIndexSourceShowsUntrackedFiles) {
  qvtest::write_file(repo / "u.txt", "1\n2\n");
  auto index = wt->diff_including_untracked();
  ASSERT_TRUE(index) << index.error().full_message();
  DiffRequest req{std::cref(*index), DiffTarget{DiffTarget::Uncommitted{"HEAD"}}};
  EXPECT_EQ(wt->diff_shortstat(req), (std::vector<std::string>{"1 file", "\x1b[32m+2\x1b[39m"}));
  EXPECT_TRUE(wt->diff_shortstat(uncommitted()).empty()) << "the real index is untouched";
}

TEST_F(WorktreeDiffs, LineCountsIncludeUntrackedFiles) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::to_string(i) + "\n";
  qvtest::write_file(repo / "ten.txt", ten);
  EXPECT_EQ(counted(*wt).value(), (LineDiff{10, 0}));
  qvtest::write_file(repo / "README.md", "changed\n");
  qvtest::write_file(repo / "blob.bin", std::string("\0\1\2binary", 9));
  qvtest::write_file(repo / "name with\ttab.txt", "a\nb\n");
  sb.commit_file(repo, "gone.txt", "x\ny\n", "gone");
  fs::remove(repo / "gone.txt");
  auto counts = counted(*wt);
  ASSERT_TRUE(counts) << counts.error().full_message();
  EXPECT_EQ(*counts, (LineDiff{10 + 1 + 2, 1 + 2}));
}

// Past the staging limit the untracked files are read instead of staged: the counts must stay
// what git gave for the same files, and nothing outside the worktree is read.
TEST_F(WorktreeDiffs, ManyUntrackedFilesAreCountedAsGitCountsThem) {
  fs::path outside = sb.root() / "outside.txt";
  qvtest::write_file(outside, "1\n2\n3\n4\n5\n");
  qvtest::write_file(repo / "README.md", "changed\nmore\n");
  qvtest::write_file(repo / "plain.txt", "a\nb\nc\n");
  qvtest::write_file(repo / "no newline.txt", "a\nb");
  qvtest::write_file(repo / "empty.txt", "");
  qvtest::write_file(repo / "crlf.txt", "a\r\nb\r\n");
  qvtest::write_file(repo / "binary.bin", std::string("x\n\0y\n", 5));
  std::string late_nul(9000, 'a');
  late_nul += std::string("\n\0\n", 3);
  qvtest::write_file(repo / "late-nul.txt", late_nul);
  fs::create_symlink(outside, repo / "link-out");
  fs::create_directories(repo / "deep" / "er");
  qvtest::write_file(repo / "deep" / "er" / "tab\there.txt", "x\ny\n");
  fs::create_directory_symlink(sb.root(), repo / "dir-link");
  auto few = counted(*wt);
  ASSERT_TRUE(few) << few.error().full_message();

  constexpr size_t kFillers = qv::git::working_tree::kStagedUntrackedLimit + 1;
  for (size_t i = 0; i < kFillers; ++i) qvtest::write_file(repo / "fill" / std::to_string(i), "one\ntwo\n");
  auto many = counted(*wt);
  ASSERT_TRUE(many) << many.error().full_message();
  EXPECT_EQ(*many, (LineDiff{few->added + 2 * kFillers, few->deleted}));
}

// Counting after a status reuses the untracked files it names and skips the index when it
// shows no tracked change; where it cannot name every file (a quoted name) the worktree is
// listed whole. The counts are git's either way.
TEST_F(WorktreeDiffs, CountsAfterAStatusAreGitsCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // relative path, content
    bool change_tracked;
    LineDiff expected;
  };
  const std::vector<Case> cases = {
      {"files", {{"a.txt", "1\n2\n"}, {"b.txt", "x"}}, false, {3, 0}},
      {"files-and-tracked", {{"a.txt", "1\n"}}, true, {3, 1}},
      {"directory", {{"new/one.txt", "1\n2\n3\n"}, {"new/two.txt", "1\n"}}, false, {4, 0}},
      {"quoted", {{"with space.txt", "1\n2\n"}, {"plain.txt", "1\n"}}, true, {5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = *qv::path::canonicalize(sb.make_repo(c.name));
    auto handle = Repository::at(dir);
    ASSERT_TRUE(handle);
    WorkingTree tree(dir, *handle);
    for (const auto& [relative, content] : c.files) qvtest::write_file(dir / relative, content);
    if (c.change_tracked) qvtest::write_file(dir / "README.md", "changed\nmore\n");
    auto after_status = counted(tree);
    ASSERT_TRUE(after_status) << after_status.error().full_message();
    EXPECT_EQ(*after_status, c.expected);
  }
}

// New files alone are counted without git where no attributes can reach them; where some can,
// git counts them, so a file its attributes call binary adds nothing.
TEST_F(WorktreeDiffs, NewFilesAloneCountAsGitCountsThemWithOrWithoutAttributes) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> committed;  // relative path, content
    std::vector<std::pair<const char*, const char*>> untracked;
    const char* info_attributes;  // the repository's own attributes file, when not null
    bool user_attributes;         // "*.txt -diff" in the user's attributes file
    uint64_t added;
  };
  const std::vector<Case> cases = {
      {"plain", {}, {{"a.txt", "1\n2\n"}, {"b", "x"}, {"new/c.txt", "1\n"}}, nullptr, false, 4},
      {"beside", {}, {{".gitattributes", "*.txt -diff\n"}, {"a.txt", "1\n2\n"}}, nullptr, false, 1},
      {"above", {{"sub/.gitattributes", "*.txt -diff\n"}}, {{"sub/deep/a.txt", "1\n2\n"}, {"top.txt", "1\n"}}, nullptr,
       false, 1},
      {"repository", {}, {{"a.txt", "1\n2\n"}, {"b.md", "1\n"}}, "*.txt -diff\n", false, 1},
      {"user", {}, {{"a.txt", "1\n2\n"}, {"b.md", "1\n"}}, nullptr, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = *qv::path::canonicalize(sb.make_repo(c.name));
    for (const auto& [relative, content] : c.committed) sb.commit_file(dir, relative, content, relative);
    auto handle = Repository::at(dir);
    ASSERT_TRUE(handle);
    WorkingTree tree(dir, *handle);
    for (const auto& [relative, content] : c.untracked) qvtest::write_file(dir / relative, content);
    if (c.info_attributes) qvtest::write_file(dir / ".git" / "info" / "attributes", c.info_attributes);
    fs::path user = sb.config_home() / "git" / "attributes";
    if (c.user_attributes) qvtest::write_file(user, "*.txt -diff\n");
    auto after_status = counted(tree);
    fs::remove(user);
    ASSERT_TRUE(after_status) << after_status.error().full_message();
    EXPECT_EQ(*after_status, (LineDiff{c.added, 0}));
  }
}

// Several untracked directories that a status shows are listed side by side and read while
// their listings arrive: each file counts once however the listings' pieces come in (each
// listing here outgrows a pipe's buffer), ignored files not at all.
TEST_F(WorktreeDiffs, UntrackedDirectoriesListedSideBySideCountEachFileOnce) {
  sb.commit_file(repo, ".gitignore", "*.o\n", "ignore objects");
  constexpr int kDirs = 5, kFiles = 1500;
  for (int d = 0; d < kDirs; ++d)
    for (int f = 0; f < kFiles; ++f)
      qvtest::write_file(repo / ("dir-" + std::to_string(d)) / ("a-name-long-enough-to-fill-a-pipe-" + std::to_string(f)),
                         "1\n2\n");
  qvtest::write_file(repo / "dir-0" / "skip.o", "x\n");
  qvtest::write_file(repo / "dir-1" / ".gitignore", "*.tmp\n");
  qvtest::write_file(repo / "dir-1" / "skip.tmp", "x\n");
  qvtest::write_file(repo / "g*b" / "a", "1\n");
  qvtest::write_file(repo / "gab" / "b", "1\n2\n3\n");
  sb.git({"init", "-q", "inner"}, repo);
  const uint64_t added = 2 * kDirs * kFiles + 1 + 1 + 3 + 1;
  for (bool tracked : {false, true}) {
    SCOPED_TRACE(tracked ? "with a tracked change" : "new files only");
    if (tracked) qvtest::write_file(repo / "README.md", "changed\nmore\n");
    const LineDiff expected = tracked ? LineDiff{added + 2, 1} : LineDiff{added, 0};
    ASSERT_NE(sb.git({"status", "--porcelain", "--untracked-files=normal"}, repo).find("?? dir-4/"), std::string::npos);
    auto after_status = counted(*wt);
    ASSERT_TRUE(after_status) << after_status.error().full_message();
    EXPECT_EQ(*after_status, expected);
  }
}

// A status that shows very many untracked directories has the whole worktree listed instead:
// the files it names beside them must not count twice.
TEST_F(WorktreeDiffs, VeryManyUntrackedDirectoriesAreListedWholeAndCountOnce) {
  constexpr int kDirs = 1001;
  for (int d = 0; d < kDirs; ++d) qvtest::write_file(repo / ("d" + std::to_string(d)) / "f", "1\n");
  qvtest::write_file(repo / "top.txt", "1\n2\n");
  ASSERT_NE(sb.git({"status", "--porcelain", "--untracked-files=normal"}, repo).find("?? top.txt"), std::string::npos);
  auto after_status = counted(*wt);
  ASSERT_TRUE(after_status) << after_status.error().full_message();
  EXPECT_EQ(*after_status, (LineDiff{kDirs + 2, 0}));
}

TEST_F(WorktreeDiffs, RecentSubjectsNewestFirst) {
  sb.commit_file(repo, "a", "a\n", "Add a");
  sb.commit_file(repo, "b", "b\n", "Add b");
  EXPECT_EQ(wt->recent_commit_subjects(std::nullopt, 2), (std::vector<std::string>{"Add b", "Add a"}));
  EXPECT_EQ(wt->recent_commit_subjects(std::string("HEAD~1"), 5).value().front(), "Add a");
  fs::path fresh = sb.root() / "fresh";
  sb.git({"init", "-q", "-b", "main", fresh.string()}, sb.root());
  Repository u = *Repository::at(fresh);
  EXPECT_EQ(WorkingTree(*qv::path::canonicalize(fresh), u).recent_commit_subjects(std::nullopt, 3), std::nullopt);
}

// A repository with a submodule whose own repository has a remote.
class Submodules : public WorktreeDiffs {
 protected:
  void SetUp() override {
    WorktreeDiffs::SetUp();
    upstream = sb.make_repo("lib-upstream");
    sb.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.string(), "lib"}, repo);
    sb.git({"commit", "-q", "-m", "add lib"}, repo);
  }
  fs::path upstream;
};

TEST_F(Submodules, InitializedSubmodules) {
  EXPECT_TRUE(wt->has_initialized_submodules().value());

  // A linked worktree does not initialise the submodule: only "-" lines.
  fs::path linked = sb.root() / "linked";
  sb.git({"worktree", "add", "-q", linked.string()}, repo);
  Repository lr = *Repository::at(linked);
  WorkingTree lwt(*qv::path::canonicalize(linked), lr);
  EXPECT_FALSE(lwt.has_initialized_submodules().value());
  Repository plain_repo = *Repository::at(upstream);
  EXPECT_FALSE(WorkingTree(*qv::path::canonicalize(upstream), plain_repo).has_initialized_submodules().value());
}

// Given the index's submodule paths, git is asked only about a submodule checked out in its
// directory; the linked worktree's empty `lib` costs no git process.
TEST_F(Submodules, GivenGitlinksOnlyACheckedOutSubmoduleIsAskedAbout) {
  fs::path linked = sb.root() / "linked";
  sb.git({"worktree", "add", "-q", linked.string()}, repo);
  Repository lr = *Repository::at(linked);
  WorkingTree lwt(*qv::path::canonicalize(linked), lr);
  const std::vector<std::string> gitlinks{"lib"};
  qvtest::CountingGit git(sb);
  EXPECT_FALSE(lwt.has_initialized_submodules(gitlinks).value());
  EXPECT_EQ(git.count(), 0u);
  EXPECT_TRUE(wt->has_initialized_submodules(gitlinks).value());
  auto calls = git.take();
  ASSERT_EQ(calls.size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_TRUE(calls.front().starts_with("submodule status")) << calls.front();
  // Checked out there too, it is asked about.
  sb.git({"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"}, linked);
  EXPECT_TRUE(lwt.has_initialized_submodules(gitlinks).value());
}

TEST_F(WorktreeDiffs, OwnershipOfWorktreeDirectories) {
  EXPECT_EQ(wt->verified_git_dir().value(), r->git_common_dir()) << "the main worktree";
  fs::path linked = sb.root() / "linked";
  sb.git({"worktree", "add", "-q", "-b", "feature", linked.string()}, repo);
  linked = *qv::path::canonicalize(linked);
  EXPECT_EQ(WorkingTree(linked, *r).verified_git_dir().value(), r->git_common_dir() / "worktrees" / "linked");

  auto not_ours = [&](const fs::path& dir) -> std::optional<GitError::WorktreePathNotOurs> {
    auto res = WorkingTree(dir, *r).verified_git_dir();
    if (res) return std::nullopt;
    const auto* e = res.error().find<GitError>();
    if (!e || !e->as<GitError::WorktreePathNotOurs>()) return std::nullopt;
    return *e->as<GitError::WorktreePathNotOurs>();
  };
  fs::path plain = sb.root() / "plain";
  fs::create_directories(plain);
  auto p = not_ours(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, plain);
  EXPECT_EQ(p->occupant_registered_at, std::nullopt);

  // A copy whose .git file points at the linked worktree's registration.
  fs::path impostor = sb.root() / "impostor";
  qvtest::write_file(impostor / ".git", "gitdir: " + (r->git_common_dir() / "worktrees" / "linked").string() + "\n");
  auto i = not_ours(impostor);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->occupant_registered_at, linked);

  // A worktree of another repository.
  fs::path other = sb.make_repo("other");
  fs::path foreign = sb.root() / "foreign";
  sb.git({"worktree", "add", "-q", foreign.string()}, other);
  auto f = not_ours(*qv::path::canonicalize(foreign));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->occupant_registered_at, std::nullopt);
}

}  // namespace
