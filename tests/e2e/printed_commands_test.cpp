// The commands that qv's errors and hints print, taken from its output and run as printed by
// dash, bash and zsh where the user stands (the repository, or the directory qv was run
// from with -C): each does what it says for paths that hold
// a tab, a line feed (inside a name and ending it) or a four-byte UTF-8 character, and after
// qv ran with -C from another directory (the recovery of a forced removal's backup among them).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/printed_command.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

// The command after `lead` on the line that holds `lead`; it must be one line.
std::string printed(const std::string& said, const std::string& lead) {
  std::string command = qvtest::printed_after(said, lead);
  EXPECT_FALSE(command.empty()) << "no \"" << lead << "\" in:\n" << said;
  // The terminal is shown no control character and no cut one.
  EXPECT_TRUE(qv::utils::line_display_escapes(command).empty()) << command;
  EXPECT_TRUE(qv::utils::is_valid_utf8(command)) << command;
  return command;
}

// Runs `command` with `shell` in `where`, the built qv first on PATH.
qvtest::RunResult run_with(qvtest::Sandbox& sb, const std::string& shell, const std::string& command,
                           const fs::path& where) {
  std::string path = sb.env()["PATH"];
  sb.set_env("PATH", fs::path(QV_BINARY_PATH).parent_path().string() + ":" + path);
  auto r = sb.run({shell, "-c", command}, where);
  sb.set_env("PATH", path);
  return r;
}

bool branch_exists(qvtest::Sandbox& sb, const fs::path& repo, const std::string& branch) {
  return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
}

// A detached worktree at `path` with a commit on no branch: `qv remove` refuses it and names
// `qv remove --force <path>`, which removes it with a backup; run as `qv -C repo remove` from
// the sandbox's root, it names the repository too and runs from there.
void force_removes_a_detached_worktree(qvtest::Sandbox& sb, const std::string& shell, const std::string& name,
                                       bool dash_c = false) {
  fs::path repo = sb.make_repo();
  fs::path wt = sb.root() / name;
  sb.git({"worktree", "add", "-q", "--detach", wt.string()}, repo);
  sb.commit_file(wt, "work.txt", "work\n", "Work on no branch");
  std::string work = sb.git({"rev-parse", "HEAD"}, wt);
  work = work.substr(0, work.find('\n'));
  auto refused = dash_c ? sb.qv({"-C", "repo", "remove", wt.string()}, sb.root()) : sb.qv({"remove", wt.string()}, repo);
  ASSERT_NE(refused.exit_code, 0) << refused.err;
  std::string command = printed(refused.err, "to remove it with a backup, run ");
  auto ran = run_with(sb, shell, command, dash_c ? sb.root() : repo);
  ASSERT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(fs::symlink_status(wt)); })) << command;
  // The backup keeps the commit.
  EXPECT_NE(sb.git({"for-each-ref", "--contains", work}, repo), "") << command;
}

// The worktree of `feat` lost its `.git` file: qv names `git worktree repair <path>`, which
// git takes for that worktree once the file is back (the display form is "not a valid path").
void repair_names_the_worktree(qvtest::Sandbox& sb, const std::string& shell, const std::string& name) {
  fs::path repo = sb.make_repo();
  fs::path wt = sb.root() / name;
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  std::string link = *qvtest::read_file(wt / ".git");
  fs::remove(wt / ".git");
  auto refused = sb.qv({"switch", "feat"}, repo);
  ASSERT_NE(refused.exit_code, 0) << refused.err;
  std::string command = printed(refused.err, "To restore the worktree, run ");
  qvtest::write_file(wt / ".git", link);
  auto ran = run_with(sb, shell, command, repo);
  EXPECT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  EXPECT_EQ(ran.err, "") << command;
  EXPECT_FALSE(contains(sb.git({"worktree", "list", "--porcelain"}, repo), "prunable")) << command;
}

// `qv -C <repo> remove feat` from the sandbox's root keeps the unmerged branch and names
// `qv -C <repo> remove -D feat`, which deletes it from there.
void unmerged_branch_is_deleted_from_where_the_user_is(qvtest::Sandbox& sb, const std::string& shell,
                                                       const std::string& name) {
  fs::path repo = sb.make_repo(name);
  fs::path wt = sb.root() / "feat-wt";
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  sb.commit_file(wt, "feat.txt", "feat\n", "Unmerged work");
  auto removed = sb.qv({"-C", repo.string(), "remove", "--foreground", "feat"}, sb.root());
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  ASSERT_TRUE(branch_exists(sb, repo, "feat")) << removed.err;
  std::string command = printed(removed.err, "Branch unmerged; to delete, run ");
  auto ran = run_with(sb, shell, command, sb.root());
  EXPECT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  EXPECT_FALSE(branch_exists(sb, repo, "feat")) << command << "\n" << ran.err;
}

// `qv remove --force` in a repository whose name is no UTF-8 (where qv makes no worktree
// path, so `qv switch --create` is refused) names a git command that puts the backup on a
// new branch.
void backup_is_recovered_where_qv_makes_no_worktree(qvtest::Sandbox& sb, const std::string& shell) {
  fs::path repo = sb.make_repo("r\t\xff");
  fs::path wt = sb.root() / "feat-wt";
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  qvtest::write_file(wt / "work.txt", "uncommitted\n");
  auto removed = sb.qv({"remove", "--force", "--foreground", "feat"}, repo);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  std::string command = printed(removed.err, "To recover on a new branch, run ");
  std::string branch = command.substr(command.rfind(" recovery/") + 1);
  branch = branch.substr(0, branch.find(' '));
  auto ran = run_with(sb, shell, command, repo);
  ASSERT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  ASSERT_TRUE(branch_exists(sb, repo, branch)) << command;
  EXPECT_EQ(sb.git({"show", branch + ":work.txt"}, repo), "uncommitted\n") << command;
}

// `qv -C <repo> remove --force feat` from the sandbox's root backs up the uncommitted work
// and names `qv -C <repo> switch --create --base <backup> … recovery/<id>`, which puts it on
// a new branch from there; in the background removal as in the foreground one.
void backup_is_recovered_from_where_the_user_is(qvtest::Sandbox& sb, const std::string& shell, const std::string& name,
                                                bool foreground) {
  fs::path repo = sb.make_repo(name);
  fs::path wt = sb.root() / "feat-wt";
  sb.git({"worktree", "add", "-q", "-b", "feat", wt.string()}, repo);
  qvtest::write_file(wt / "work.txt", "uncommitted\n");
  std::vector<std::string> args{"-C", repo.string(), "remove", "--force", "feat"};
  if (foreground) args.emplace_back("--foreground");
  auto removed = sb.qv(args, sb.root());
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  std::string command = printed(removed.err, "To recover in a new worktree, run ");
  std::string branch = command.substr(command.rfind(" recovery/") + 1);
  auto ran = run_with(sb, shell, command, sb.root());
  ASSERT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  ASSERT_TRUE(branch_exists(sb, repo, branch)) << command;
  EXPECT_EQ(sb.git({"show", branch + ":work.txt"}, repo), "uncommitted\n") << command;
}

struct Row {
  const char* name;
  std::function<void(qvtest::Sandbox&, const std::string&)> run;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"RepairOfATabbedPath", [](auto& sb, auto& sh) { repair_names_the_worktree(sb, sh, "a\tb.feat"); }},
      {"ForceOfATabbedPath", [](auto& sb, auto& sh) { force_removes_a_detached_worktree(sb, sh, "a\tb.det"); }},
      {"ForceOfAPathEndingInALineFeed",
       [](auto& sb, auto& sh) { force_removes_a_detached_worktree(sb, sh, "ab.det\n"); }},
      {"ForceOfAFourByteCharacterAfterALineFeed",
       [](auto& sb, auto& sh) { force_removes_a_detached_worktree(sb, sh, "a\n\xf0\x9f\x98\x80" "b.det"); }},
      {"DashCFromAnotherDirectory",
       [](auto& sb, auto& sh) { unmerged_branch_is_deleted_from_where_the_user_is(sb, sh, "repo"); }},
      {"DashCOfARepositoryEndingInALineFeed",
       [](auto& sb, auto& sh) { unmerged_branch_is_deleted_from_where_the_user_is(sb, sh, "ab\n"); }},
      {"ForceAfterDashCFromAnotherDirectory",
       [](auto& sb, auto& sh) { force_removes_a_detached_worktree(sb, sh, "a\tb.det", true); }},
      {"RecoveryAfterDashCFromAnotherDirectory",
       [](auto& sb, auto& sh) { backup_is_recovered_from_where_the_user_is(sb, sh, "repo", true); }},
      {"RecoveryAfterABackgroundRemovalWithDashC",
       [](auto& sb, auto& sh) { backup_is_recovered_from_where_the_user_is(sb, sh, "repo", false); }},
      {"RecoveryAfterDashCOfARepositoryEndingInALineFeed",
       [](auto& sb, auto& sh) { backup_is_recovered_from_where_the_user_is(sb, sh, "ab\n", true); }},
      {"RecoveryInARepositoryNamedInNoUtf8", [](auto& sb, auto& sh) { backup_is_recovered_where_qv_makes_no_worktree(sb, sh); }},
  };
  return table;
}

class PrintedCommands : public ::testing::TestWithParam<std::tuple<size_t, const char*>> {};

TEST_P(PrintedCommands, RunAsPrintedTheyDoWhatTheySay) {
  auto [row, shell] = GetParam();
  qvtest::Sandbox sb;
  rows().at(row).run(sb, shell);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintedCommands,
                         ::testing::Combine(::testing::Range<size_t>(0, rows().size()), ::testing::Values("dash", "bash", "zsh")),
                         [](const auto& info) {
                           return std::string(rows().at(std::get<0>(info.param)).name) + "_" +
                                  std::get<1>(info.param);
                         });

// The repository's name is no UTF-8: the refusal shows its path as other paths are shown,
// its tab, line feed and escape sequence escaped.
TEST(PrintedPaths, TheInvalidUtf8RefusalShowsThePathEscaped) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo("r\t\n\x1b[1m\xff");
  auto refused = sb.qv({"switch", "--create", "other"}, repo);
  ASSERT_NE(refused.exit_code, 0);
  std::string line = qvtest::printed_after(refused.err, "Repository path contains invalid UTF-8: ");
  EXPECT_TRUE(line.ends_with("r\\t\\n\\u{1b}[1m\\xff'")) << refused.err;
  EXPECT_EQ(line.find_first_of("\t\x1b"), std::string::npos) << refused.err;
}

}  // namespace
