// In-progress operations and lock states of real worktrees, read from their git directories.

#include <gtest/gtest.h>

#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree_status.hpp"
#include "git/repository/worktrees.hpp"
#include "support/sandbox.hpp"

namespace {

using qv::git::OperationState;
using qv::git::working_tree::operation_state_at;
using qv::git::working_tree::read_lock_state;
using qvtest::Sandbox;

// A repository whose branches "main" and "other" change the same line differently.
std::filesystem::path conflicting_repo(Sandbox& sb) {
  // The "base" commit comes before the branch is made, so both sides share it as their merge base.
  // The function returns with main checked out, and the operations run by the tests start from
  // there.
  auto repo = sb.make_repo();
  sb.commit_file(repo, "f.txt", "base\n", "base");
  sb.git({"checkout", "-q", "-b", "other"}, repo);
  sb.commit_file(repo, "f.txt", "other\n", "other side");
  sb.git({"checkout", "-q", "main"}, repo);
  sb.commit_file(repo, "f.txt", "main\n", "main side");
  return repo;
}

TEST(WorkingTreeOperationState, CleanRepositoryHasNone) {
  Sandbox sb;
  auto repo = sb.make_repo();
  EXPECT_EQ(operation_state_at(repo / ".git"), std::nullopt);
  // A git directory that does not exist reads as no operation, not as an error.
  EXPECT_EQ(operation_state_at(repo / "missing"), std::nullopt);
}

TEST(WorkingTreeOperationState, GitOperationsInProgress) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    OperationState expected;
  };
  std::vector<Case> cases = {
      {"merge", {"merge", "-q", "other"}, OperationState::Merge},
      {"rebase", {"rebase", "other"}, OperationState::Rebase},
      {"cherry_pick", {"cherry-pick", "other"}, OperationState::CherryPick},
      {"revert", {"revert", "--no-edit", "HEAD~1"}, OperationState::Revert},
  };
  // Each case gets a sandbox of its own because a stopped operation leaves its state files behind,
  // which would block or disguise the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto repo = conflicting_repo(sb);
    // With this commit on top, HEAD~1 is "main side". Reverting it would turn "main" back into
    // "base", but the line now reads "later", so git stops with a conflict.
    if (c.name == "revert") sb.commit_file(repo, "f.txt", "later\n", "later");
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    auto r = sb.run(argv, repo);
    ASSERT_NE(r.exit_code, 0) << "expected a conflict: " << r.out << r.err;
    EXPECT_EQ(operation_state_at(repo / ".git"), c.expected);
  }
}

// The repository's own question is about the worktree it was opened in: a rebase stopped in a
// linked worktree blocks commands there and not in the main worktree.
TEST(RepositoryOperationState, RefusesWhileTheCurrentWorktreeIsRebasing) {
  Sandbox sb;
  sb.enter();
  auto repo = conflicting_repo(sb);
  auto linked = sb.root() / "linked";
  sb.git({"worktree", "add", "-q", linked.string(), "other"}, repo);
  // Branch "other" is checked out in the linked worktree, so the rebase stops there and its state
  // is kept in that worktree's own git directory, not in the main one.
  ASSERT_NE(sb.run({"git", "rebase", "main"}, linked).exit_code, 0);

  auto in_linked = qv::git::Repository::at(linked);
  ASSERT_TRUE(in_linked) << in_linked.error().full_message();
  EXPECT_EQ(qv::git::current_operation_state(*in_linked).value(), OperationState::Rebase);
  // The word given here appears twice in the refusal: in the message and as the action field of
  // the error. The same call succeeds in the main worktree below.
  auto refused = qv::git::ensure_no_operation_in_progress(*in_linked, "merge");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cannot merge: a git operation is already in progress");
  const auto* git = refused.error().find<qv::git::GitError>();
  ASSERT_NE(git, nullptr);
  const auto* busy = git->as<qv::git::GitError::OperationInProgress>();
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->action, "merge");
  EXPECT_EQ(busy->branch, std::nullopt);

  auto in_main = qv::git::Repository::at(repo);
  ASSERT_TRUE(in_main);
  EXPECT_EQ(qv::git::current_operation_state(*in_main).value(), std::nullopt);
  EXPECT_TRUE(qv::git::ensure_no_operation_in_progress(*in_main, "push"));
}

TEST(WorkingTreeOperationState, BisectAndSequencerTodo) {
  Sandbox sb;
  auto repo = sb.make_repo();
  sb.commit_file(repo, "a.txt", "1\n", "one");
  sb.git({"bisect", "start"}, repo);
  EXPECT_EQ(operation_state_at(repo / ".git"), OperationState::Bisect);

  // Hand-made git directories for the order of the checks.
  auto dir = sb.root() / "gd";
  std::filesystem::create_directories(dir / "sequencer");
  // Only the first command decides, after its leading blanks: "revert" wins although a "pick"
  // follows on the next line.
  qvtest::write_file(dir / "sequencer" / "todo", "  revert abc x\npick def y\n");
  EXPECT_EQ(operation_state_at(dir), OperationState::Revert);
  qvtest::write_file(dir / "sequencer" / "todo", "pick abc\n");
  EXPECT_EQ(operation_state_at(dir), OperationState::CherryPick);
  qvtest::write_file(dir / "sequencer" / "todo", "squash abc\n");
  EXPECT_EQ(operation_state_at(dir), std::nullopt);
  qvtest::write_file(dir / "BISECT_LOG", "");
  EXPECT_EQ(operation_state_at(dir), OperationState::Bisect);
  std::filesystem::create_directories(dir / "rebase-merge");
  // The directory now holds signs of a merge, a rebase and a bisect at once. The merge must be
  // reported, so its check has to come before the other two.
  qvtest::write_file(dir / "MERGE_HEAD", "x\n");
  EXPECT_EQ(operation_state_at(dir), OperationState::Merge);
}

TEST(WorkingTreeLock, ReasonFromTheLockedFile) {
  Sandbox sb;
  auto repo = sb.make_repo();
  auto wt = sb.root() / "repo.feat";
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  auto admin = repo / ".git" / "worktrees" / "repo.feat";

  auto unlocked = read_lock_state(admin);
  ASSERT_TRUE(unlocked.ok());
  // The result has two layers: the outer one tells whether the state could be read, the inner one
  // whether the worktree is locked. A missing "locked" file is a successful read with an empty
  // inner value.
  EXPECT_FALSE(unlocked->has_value());

  sb.git({"worktree", "lock", "--reason", "on a usb disk", wt.string()}, repo);
  auto locked = read_lock_state(admin);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(**locked, "on a usb disk");

  // A file with nothing but blanks still means locked, with an empty reason, and must stay
  // distinct from the unlocked state.
  qvtest::write_file(admin / "locked", "  \n");
  EXPECT_EQ(**read_lock_state(admin), "");
  qvtest::write_file(admin / "locked", "reason\n");
  EXPECT_EQ(**read_lock_state(admin), "reason");
}

TEST(WorkingTreeLock, ALockedFileThatIsNotStrictUtf8IsAnError) {
  Sandbox sb;
  // A bare directory is enough here, since read_lock_state works from the "locked" file in the
  // directory it is given.
  auto admin = sb.root() / "admin";
  std::filesystem::create_directories(admin);
  // An overlong "/", a surrogate, a cut-off sequence and a stray byte: none is UTF-8.
  for (const char* bytes : {"on \xC0\xAF disk", "\xED\xA0\x80", "usb \xE2\x82", "\xFF"}) {
    qvtest::write_file(admin / "locked", bytes);
    auto r = read_lock_state(admin);
    ASSERT_FALSE(r.ok()) << bytes;
    EXPECT_EQ(r.error().full_message(), "Failed to read worktree lock: stream did not contain valid UTF-8");
  }
  // The bytes C3 A9 are a valid two-byte sequence, so text beyond ASCII is accepted; the blanks
  // around the reason are trimmed at both ends.
  qvtest::write_file(admin / "locked", " on a \xC3\xA9 disk\n");
  EXPECT_EQ(**read_lock_state(admin), "on a \xC3\xA9 disk");
}

TEST(WorkingTreeStatusLines, SplitLikeGitPrintsThem) {
  using qv::git::working_tree::split_status_lines;
  // Empty output gives an empty list, not a list with one empty line, which would make a clean
  // worktree look dirty.
  EXPECT_EQ(split_status_lines(""), std::vector<std::string>{});
  EXPECT_EQ(split_status_lines(" M a\n?? b\n"), (std::vector<std::string>{" M a", "?? b"}));
  // A carriage return before the newline is dropped, and a last line without a newline still
  // counts. The leading blank of " M a" must survive, because it is the index column of the
  // status.
  EXPECT_EQ(split_status_lines(" M a\r\nA  b"), (std::vector<std::string>{" M a", "A  b"}));
}

// Each line of git's status names the path its `-z` form names, whatever git quotes: control
// bytes, quotes, backslashes, bytes above ASCII, an arrow inside a name, and renames.
TEST(WorkingTreeStatusLines, NameThePathGitNames) {
  using qv::git::working_tree::split_status_lines;
  using qv::git::working_tree::status_line_path;
  Sandbox sb;
  auto repo = sb.make_repo();
  // The script commits eight oddly named files and two more to rename, renames those two, rewrites
  // the eight and adds one untracked file. The status then has modified, renamed and untracked
  // entries, 11 in all.
  auto made = sb.run({"bash", "-c",
                      "set -e; for n in $'t\\tb' $'l\\nf' '\"q\"' 'b\\s' $'\\xc3\\xa9' 'a -> b' $'\\x01' plain; do "
                      "printf x > \"$n\"; done && printf r > $'old\\tname' && printf s > moved && git add -A && "
                      "git commit -qm names && git mv $'old\\tname' $'new\\tname' && git mv moved 'moved -> here' && "
                      "for n in $'t\\tb' $'l\\nf' '\"q\"' 'b\\s' $'\\xc3\\xa9' 'a -> b' $'\\x01' plain; do "
                      "printf y > \"$n\"; done && printf u > $'un\\ttracked'"},
                     repo);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto lines = split_status_lines(sb.git({"status", "--porcelain"}, repo));
  // "-z": each record's path, a rename's new path first and its old one after.
  std::string z = sb.git({"status", "--porcelain", "-z"}, repo);
  std::vector<std::string> paths;
  // Records end in a NUL here, so the newline inside a name such as "l\nf" does not split one.
  for (size_t at = 0; at < z.size();) {
    size_t end = z.find('\0', at);
    std::string record = z.substr(at, end - at);
    at = end + 1;
    // Two status columns and a blank come before the path, so the name starts at offset 3.
    paths.push_back(record.substr(3));
    // A rename has a second NUL-terminated field. For "R  moved -> here", NUL, "moved", NUL, `at`
    // already stands on "moved"; without the skip that old path would be taken for a record of its
    // own and shift all later comparisons.
    if (record[0] == 'R') at = z.find('\0', at) + 1;  // the old path
  }
  // The two lists are compared by position, so their sizes must agree before paths[i] is read.
  ASSERT_EQ(lines.size(), paths.size()) << sb.git({"status", "--porcelain"}, repo);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(status_line_path(lines[i]).value_or("<none>"), paths[i]) << lines[i];
  // Lines that cannot be decoded yield no path instead of a partial one: a line too short to hold
  // a name, a quote that is never closed, and an escape whose digit 9 is not octal.
  EXPECT_EQ(status_line_path("?"), std::nullopt);
  EXPECT_EQ(status_line_path(" M \"open"), std::nullopt);
  EXPECT_EQ(status_line_path(" M \"\\9\""), std::nullopt);
}

}  // namespace
