// Every GitError's report, byte for byte with colour on, and as a colourless stream shows it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_error/render_style.hpp"
#include "git/error.hpp"

namespace {

using qv::Error;
using qv::git::GitError;
using qv::git::RefType;
using G = qv::git::GitError;

// Bold, as headlines mark names. It closes with code 22, which resets only the intensity, so the
// red that ERR puts around it carries on after the name. A full reset here would leave the rest of
// the headline uncoloured and no longer match the render.
std::string B(const std::string& s) { return "\x1b[1m" + s + "\x1b[22m"; }
// Underline, as hints mark commands, paths and names. Code 24 ends the underline alone, so the dim
// text of the surrounding HINT continues behind it.
std::string U(const std::string& s) { return "\x1b[4m" + s + "\x1b[24m"; }
// Builds the expected headline line. The symbol and the text each have their own red pair, with an
// uncoloured space between them. The comparison is made byte for byte, so one pair around both
// would look the same on a terminal and still fail.
std::string ERR(const std::string& s) { return "\x1b[31m✗\x1b[39m \x1b[31m" + s + "\x1b[39m"; }
// Builds one expected hint line, dim in the same two-part shape as ERR. Code 22 ends dim as well
// as bold, so a B() inside a hint would stop the dimming halfway; the hints in the table therefore
// mark words with U().
std::string HINT(const std::string& s) { return "\x1b[2m↳\x1b[22m \x1b[2m" + s + "\x1b[22m"; }
// Builds the expected quoted block independently of the real gutter helper: one cell with a bright
// background, a reset, a space, then the line. "a.txt\nb.txt" becomes two such lines with no
// newline after the last. Unlike the real helper, it gives a bare bar for empty text, so rows
// whose report has no block leave GUT out instead of passing an empty string.
std::string GUT(const std::string& s) {
  std::string out;
  size_t start = 0;
  // Each pass handles one line of the input, and the pass that finds no further newline is the
  // last. The exit sits at the bottom so that the final piece, which has no newline behind it, is
  // still written.
  while (true) {
    size_t nl = s.find('\n', start);
    // The break goes before a line, not after it, so the block ends without a newline and the
    // table can join the next part with its own "\n". After the first pass the result is never
    // empty, because even a blank line adds its bar.
    if (!out.empty()) out += "\n";
    // The count is the distance to the newline, which is left out of the copy. For "ab\ncd" the
    // first pass takes two characters from 0, and the second starts at 3 and takes the rest, since
    // npos as a count means up to the end.
    out += "\x1b[107m \x1b[0m " + s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    // Steps over the newline itself. If the text ends in one, start becomes equal to its size;
    // substr allows that and returns an empty string, so a closing newline adds one blank bar
    // line. Rows whose input ends in a newline, such as "fatal: bad\n", therefore pass GUT the
    // trimmed text.
    start = nl + 1;
  }
  return out;
}

// One error with both forms of its report. Keeping the two side by side lets a change of wording
// be made in one place, and both have to be edited together.
struct Case {
  // Goes into the failure trace, as the styled texts are long and differ little between related
  // rows. It should be unique, so that a failure points to one row.
  std::string name;
  // Built from one of the nested detail structs, which converts to a GitError. Optional members
  // left empty change the sentence: a DetachedHead without an action starts with "Not on a
  // branch", while one with "merge" starts with "Cannot merge:" and, given a path, adds git -C to
  // the command.
  GitError error;
  // The whole report with its escapes: headline first, then any quoted block, then the hints, with
  // no newline at the end. It is put together from the helpers above, so an escape used by many
  // rows is changed in one function.
  std::string styled;
  // The same report without escapes, written out by hand and not derived from the styled text, so
  // that it also checks strip_ansi. A quoted line begins with two spaces here: the bar's own cell
  // and the space after it. That is why " M a.txt" appears with three.
  std::string plain;
};

// Gives the tests a known home directory, so that the paths in the expected texts do not depend on
// the account that runs them.
class GitErrorMessages : public ::testing::Test {
 protected:
  // Must run before a report is rendered, since paths under the home directory are shown with a
  // tilde: /home/tester/wt becomes ~/wt, while /srv/w stays as it is. The last argument replaces a
  // HOME that is already set. The value belongs to the process, so it stays in place after the
  // test that set it.
  void SetUp() override { setenv("HOME", "/home/tester", 1); }
};

// A function and not a global table, so the errors are built when a test calls it, after SetUp has
// fixed HOME, and not while the program starts. Many errors have more than one row, because an
// optional member or a flag adds, drops or rewords a part. A new branch in a report needs a row of
// its own here, with both texts. The creation_failed row takes its styled command block from the
// library's own bash_gutter, so only its plain text fixes how that block reads.
std::vector<Case> cases() {
  // Some rows sit on a limit. 4294967296 is one more than a 32-bit unsigned number can hold, so no
  // PR or MR is suggested for it. Twelve leftover entries show ten names "and 2 more", while
  // exactly ten are listed in full. A detached HEAD is cut to twelve characters in the headline
  // but given whole in the command. Blank output, such as " \n\t", adds no quoted block. Commands
  // quote their arguments for the shell, so a path with a space gets single quotes, and a branch
  // that starts with a dash follows "--" in qv switch.
  return {
      {"detached", G::DetachedHead{}, ERR("Not on a branch (detached HEAD)") + "\n" + HINT("To switch to a branch, run " + U("git switch <branch>")),
       "✗ Not on a branch (detached HEAD)\n↳ To switch to a branch, run git switch <branch>"},
      {"detached_in_worktree", G::DetachedHead{"merge", "/home/tester/wt"},
       ERR("Cannot merge: not on a branch (detached HEAD)") + "\n" +
           HINT("To switch to a branch, run " + U("git -C ~/wt switch <branch>")),
       "✗ Cannot merge: not on a branch (detached HEAD)\n↳ To switch to a branch, run git -C ~/wt switch <branch>"},
      {"detached_quoted", G::DetachedHead{"merge", "/srv/w t"},
       ERR("Cannot merge: not on a branch (detached HEAD)") + "\n" +
           HINT("To switch to a branch, run " + U("git -C '/srv/w t' switch <branch>")),
       "✗ Cannot merge: not on a branch (detached HEAD)\n↳ To switch to a branch, run git -C '/srv/w t' switch <branch>"},
      {"operation_in_progress", G::OperationInProgress{"squash", "feat"},
       ERR("Cannot squash: a git operation is already in progress in the " + B("feat") + " worktree"),
       "✗ Cannot squash: a git operation is already in progress in the feat worktree"},
      {"unmerged", G::UnmergedPaths{"merge", {"a.txt", "b.txt"}},
       ERR("Cannot merge: 2 paths with unresolved conflicts") + "\n" + GUT("a.txt\nb.txt"),
       "✗ Cannot merge: 2 paths with unresolved conflicts\n  a.txt\n  b.txt"},
      {"uncommitted_untracked_force", G::UncommittedChanges{std::nullopt, std::nullopt, true, {" M a.txt", "?? new.txt"}},
       ERR("Working tree has uncommitted changes") + "\n" + GUT(" M a.txt\n?? new.txt") + "\n" +
           HINT("Commit or run " + U("git stash -u") + " in the dirty worktree first, or to lose uncommitted changes, run " +
                U("qv remove --force")),
       "✗ Working tree has uncommitted changes\n   M a.txt\n  ?? new.txt\n↳ Commit or run git stash -u in the dirty "
       "worktree first, or to lose uncommitted changes, run qv remove --force"},
      {"uncommitted_both", G::UncommittedChanges{"remove", "feat", true, {"??"}},
       ERR("Cannot remove: " + B("feat") + " has uncommitted changes") + "\n" + GUT("??") + "\n" +
           HINT("Commit or stash changes first, or to lose uncommitted changes, run " + U("qv remove --force feat")),
       "✗ Cannot remove: feat has uncommitted changes\n  ??\n↳ Commit or stash changes first, or to lose uncommitted "
       "changes, run qv remove --force feat"},
      {"uncommitted_plain", G::UncommittedChanges{"rebase", std::nullopt, false, {}},
       ERR("Cannot rebase: working tree has uncommitted changes") + "\n" + HINT("Commit or stash changes first"),
       "✗ Cannot rebase: working tree has uncommitted changes\n↳ Commit or stash changes first"},
      {"already_exists", G::BranchAlreadyExists{"main"},
       ERR("Branch " + B("main") + " already exists") + "\n" +
           HINT("To switch to the existing branch, run without " + U("--create") + ": " + U("qv switch main")),
       "✗ Branch main already exists\n↳ To switch to the existing branch, run without --create: qv switch main"},
      {"already_exists_dash", G::BranchAlreadyExists{"-wip"},
       ERR("Branch " + B("-wip") + " already exists") + "\n" +
           HINT("To switch to the existing branch, run without " + U("--create") + ": " + U("qv switch -- -wip")),
       "✗ Branch -wip already exists\n↳ To switch to the existing branch, run without --create: qv switch -- -wip"},
      {"not_found_number_mr", G::BranchNotFound{"123", true, std::nullopt, RefType::Mr},
       ERR("No branch named " + B("123")) + "\n" +
           HINT("To switch to MR !123, run " + U("qv switch mr:123") + "; to create a new branch, run " +
                U("qv switch --create 123") + "; to list branches, run " + U("qv list --branches --remotes")),
       "✗ No branch named 123\n↳ To switch to MR !123, run qv switch mr:123; to create a new branch, run qv switch "
       "--create 123; to list branches, run qv list --branches --remotes"},
      {"not_found_number_any", G::BranchNotFound{"42", true, "fetched 2h ago", std::nullopt},
       ERR("No branch named " + B("42")) + "\n" +
           HINT("To switch to PR #42 or MR !42, run " + U("qv switch pr:42") + " or " + U("qv switch mr:42") +
                "; to create a new branch, run " + U("qv switch --create 42") + "; to list branches, run " +
                U("qv list --branches --remotes") + " (fetched 2h ago)"),
       "✗ No branch named 42\n↳ To switch to PR #42 or MR !42, run qv switch pr:42 or qv switch mr:42; to create a new "
       "branch, run qv switch --create 42; to list branches, run qv list --branches --remotes (fetched 2h ago)"},
      {"not_found_too_big", G::BranchNotFound{"4294967296", true, std::nullopt, std::nullopt},
       ERR("No branch named " + B("4294967296")) + "\n" +
           HINT("To create a new branch, run " + U("qv switch --create 4294967296") + "; to list branches, run " +
                U("qv list --branches --remotes")),
       "✗ No branch named 4294967296\n↳ To create a new branch, run qv switch --create 4294967296; to list branches, run "
       "qv list --branches --remotes"},
      {"not_found_no_create", G::BranchNotFound{"feat", false, "fetched 2h ago", std::nullopt},
       ERR("No branch named " + B("feat")) + "\n" + HINT("To list branches, run " + U("qv list --branches --remotes")),
       "✗ No branch named feat\n↳ To list branches, run qv list --branches --remotes"},
      // git refuses to create a branch whose name begins with "-", so none is suggested.
      {"not_found_dash", G::BranchNotFound{"-x", true, std::nullopt, std::nullopt},
       ERR("No branch named " + B("-x")) + "\n" + HINT("To list branches, run " + U("qv list --branches --remotes")),
       "✗ No branch named -x\n↳ To list branches, run qv list --branches --remotes"},
      {"invalid_name", G::InvalidBranchName{"a..b"}, ERR("Invalid branch name " + B("a..b")), "✗ Invalid branch name a..b"},
      {"reference_flag", G::ReferenceNotFound{"v9", "--base"},
       ERR("No branch, tag, or commit named " + B("v9") + " (" + B("--base") + ")"),
       "✗ No branch, tag, or commit named v9 (--base)"},
      {"stale_default", G::StaleDefaultBranch{"trunk"},
       ERR("Default branch " + B("trunk") + " does not exist locally") + "\n" +
           HINT("Reset the cached value with " + U("qv config state default-branch clear") +
                ", or set it explicitly with " + U("qv config state default-branch set BRANCH")),
       "✗ Default branch trunk does not exist locally\n↳ Reset the cached value with qv config state default-branch "
       "clear, or set it explicitly with qv config state default-branch set BRANCH"},
      {"unborn_default", G::UnbornDefaultBranch{"main"},
       ERR("Default branch " + B("main") + " has no commits yet") + "\n" +
           HINT("Make an initial commit on " + U("main") + " first, or pass an explicit target."),
       "✗ Default branch main has no commits yet\n↳ Make an initial commit on main first, or pass an explicit target."},
      {"picker", G::InteractivePickerRequiresTerminal{},
       ERR("Interactive picker requires an interactive terminal") + "\n" +
           HINT("To switch to a branch, run " + U("qv switch <branch>")),
       "✗ Interactive picker requires an interactive terminal\n↳ To switch to a branch, run qv switch <branch>"},
      {"remote_only", G::RemoteOnlyBranch{"feat", "origin"},
       ERR("Branch " + B("feat") + " exists only on remote (origin/feat)") + "\n" +
           HINT("To create a local worktree, run " + U("qv switch feat")),
       "✗ Branch feat exists only on remote (origin/feat)\n↳ To create a local worktree, run qv switch feat"},
      {"namespace", G::BranchNamespaceConflict{"a/b", "a"},
       ERR("Cannot create branch " + B("a/b") + " — it collides with existing branch " + B("a")) + "\n" +
           HINT("Git stores branches as file paths, so " + U("a/b") + " and " + U("a") +
                " can't both exist. Pick a different name, or rename the existing branch."),
       "✗ Cannot create branch a/b — it collides with existing branch a\n↳ Git stores branches as file paths, so a/b "
       "and a can't both exist. Pick a different name, or rename the existing branch."},
      {"no_worktree", G::WorktreeNotFound{"feat"},
       ERR("Branch " + B("feat") + " has no worktree") + "\n" + HINT("To create a worktree, run " + U("qv switch feat")),
       "✗ Branch feat has no worktree\n↳ To create a worktree, run qv switch feat"},
      {"selector", G::WorktreeSelectorNotFound{"zz"},
       ERR("No branch or worktree named " + B("zz")) + "\n" +
           HINT("To see branches and worktree paths, run " + U("qv list --branches")),
       "✗ No branch or worktree named zz\n↳ To see branches and worktree paths, run qv list --branches"},
      {"not_at_path", G::WorktreeNotFoundAtPath{"/srv/x"},
       ERR("No worktree @ " + B("/srv/x")) + "\n" +
           HINT("The directory exists but is not a worktree; to list worktrees, run " + U("qv list")),
       "✗ No worktree @ /srv/x\n↳ The directory exists but is not a worktree; to list worktrees, run qv list"},
      // Worktrees.
      {"missing_prune", G::WorktreeMissing{"feat", std::nullopt},
       ERR("Worktree for " + B("feat") + " is stale; its directory or .git is gone") + "\n" +
           HINT("To clean up, run " + U("git worktree prune")),
       "✗ Worktree for feat is stale; its directory or .git is gone\n↳ To clean up, run git worktree prune"},
      {"missing_repair", G::WorktreeMissing{"feat", "/home/tester/r.feat"},
       ERR("Worktree for " + B("feat") + " is stale; its directory or .git is gone") + "\n" +
           HINT("To restore the worktree, run " + U("git worktree repair ~/r.feat")),
       "✗ Worktree for feat is stale; its directory or .git is gone\n↳ To restore the worktree, run git worktree repair "
       "~/r.feat"},
      {"stale_staged", G::StaleWorktreeHoldsWork{"feat", "/srv/w", false, qv::git::StaleWorktreeWork::staged_changes()},
       ERR("Worktree for " + B("feat") + " is stale but holds staged changes") + "\n" +
           HINT("To discard the stale worktree, run " + U("qv remove -f feat") +
                "; to restore it, recreate its directory, then run " + U("git worktree repair /srv/w")),
       "✗ Worktree for feat is stale but holds staged changes\n↳ To discard the stale worktree, run qv remove -f feat; to "
       "restore it, recreate its directory, then run git worktree repair /srv/w"},
      {"stale_op", G::StaleWorktreeHoldsWork{"feat", "/srv/w", true,
                                             qv::git::StaleWorktreeWork::in_progress(qv::git::OperationState::CherryPick)},
       ERR("Worktree for " + B("feat") + " is stale with a cherry-pick in progress") + "\n" +
           HINT("To discard the stale worktree, run " + U("qv remove -f feat") + "; to restore it, run " +
                U("git worktree repair /srv/w")),
       "✗ Worktree for feat is stale with a cherry-pick in progress\n↳ To discard the stale worktree, run qv remove -f "
       "feat; to restore it, run git worktree repair /srv/w"},
      {"deletion_failed", G::BranchDeletionFailed{"feat", "/home/tester/w", Error::msg("ref locked")},
       ERR("Worktree removed @ " + B("~/w") + "; failed to delete branch " + B("feat")) + "\n" + GUT("ref locked"),
       "✗ Worktree removed @ ~/w; failed to delete branch feat\n  ref locked"},
      {"occupied_detached", G::WorktreePathOccupied{"feat", "/srv/a b", std::nullopt},
       ERR("Cannot switch to " + B("feat") + " — there's a detached worktree at the expected path " + B("'/srv/a b'")) +
           "\n" +
           HINT("To switch the worktree at " + U("'/srv/a b'") + " to " + U("feat") + ", run " +
                U("cd '/srv/a b' && git switch feat")),
       "✗ Cannot switch to feat — there's a detached worktree at the expected path '/srv/a b'\n↳ To switch the worktree "
       "at '/srv/a b' to feat, run cd '/srv/a b' && git switch feat"},
      {"occupied_branch", G::WorktreePathOccupied{"it's", "/srv/x", "other"},
       ERR("Cannot switch to " + B("it's") + " — there's a worktree at the expected path " + B("/srv/x") +
           " on branch " + B("other")) +
           "\n" + HINT("To switch the worktree at " + U("/srv/x") + " to " + U("it's") + ", run " +
                       U("cd /srv/x && git switch 'it'\\''s'")),
       "✗ Cannot switch to it's — there's a worktree at the expected path /srv/x on branch other\n↳ To switch the "
       "worktree at /srv/x to it's, run cd /srv/x && git switch 'it'\\''s'"},
      {"path_exists_create", G::WorktreePathExists{"feature", "/home/tester/r.feature", true, false},
       ERR("Directory already exists: " + B("~/r.feature")) + "\n" +
           HINT("To remove manually, run " + U("rm -rf ~/r.feature") + "; to overwrite (with backup), run " +
                U("qv switch --create --clobber feature")),
       "✗ Directory already exists: ~/r.feature\n↳ To remove manually, run rm -rf ~/r.feature; to overwrite (with "
       "backup), run qv switch --create --clobber feature"},
      {"path_exists_flag", G::WorktreePathExists{"feature", "/srv/p", false, true},
       ERR("Directory already exists: " + B("/srv/p")) + "\n" +
           HINT("To place the worktree elsewhere, choose a different " + U("--path") +
                "; to overwrite (with backup), run " + U("qv switch --clobber feature")),
       "✗ Directory already exists: /srv/p\n↳ To place the worktree elsewhere, choose a different --path; to overwrite "
       "(with backup), run qv switch --clobber feature"},
      {"creation_failed", G::WorktreeCreationFailed{"feat", "main", "fatal: bad\n", qv::errors::FailedCommand{"git worktree add /w feat", "exit code 128"}, true},
       ERR("Failed to create worktree for " + B("feat") + " from base " + B("main")) + "\n" + GUT("fatal: bad") + "\n" +
           HINT("Failed command, " + U("exit code 128") + ":") + "\n" +
           qv::app_error::style::bash_gutter("git worktree add /w feat") + "\n" +
           HINT("Branch " + U("feat") + " was created before the failure, with no worktree; to delete it, run " +
                U("git branch -d -- feat") + "; to use it, run " + U("qv switch feat")),
       "✗ Failed to create worktree for feat from base main\n  fatal: bad\n↳ Failed command, exit code 128:\n  git "
       "worktree add /w feat\n↳ Branch feat was created before the failure, with no worktree; to delete it, run git "
       "branch -d -- feat; to use it, run qv switch feat"},
      {"creation_failed_blank", G::WorktreeCreationFailed{"feat", std::nullopt, " \n\t", std::nullopt, false},
       ERR("Failed to create worktree for " + B("feat")), "✗ Failed to create worktree for feat"},
      {"removal_failed",
       G::WorktreeRemovalFailed{"feat", "/srv/w", Error::msg("Directory not empty"),
                                std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
       ERR("Failed to remove worktree for " + B("feat") + " @ " + B("/srv/w")) + "\n" + GUT("Directory not empty") + "\n" +
           HINT("Remaining in directory: " + U("a, b, c, d, e, f, g, h, i, j, and 2 more")) + "\n" +
           HINT("A background process may be writing files; try " + U("qv remove") + " (without --foreground)"),
       "✗ Failed to remove worktree for feat @ /srv/w\n  Directory not empty\n↳ Remaining in directory: a, b, c, d, e, f, "
       "g, h, i, j, and 2 more\n↳ A background process may be writing files; try qv remove (without --foreground)"},
      {"removal_failed_ten",
       G::WorktreeRemovalFailed{"feat", "/srv/w", Error::msg("busy"),
                                std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
       ERR("Failed to remove worktree for " + B("feat") + " @ " + B("/srv/w")) + "\n" + GUT("busy") + "\n" +
           HINT("Remaining in directory: " + U("a, b, c, d, e, f, g, h, i, j")),
       "✗ Failed to remove worktree for feat @ /srv/w\n  busy\n↳ Remaining in directory: a, b, c, d, e, f, g, h, i, j"},
      {"main_worktree", G::CannotRemoveMainWorktree{}, ERR("The main worktree cannot be removed"),
       "✗ The main worktree cannot be removed"},
      {"contains_worktree", G::ContainsWorktree{"/srv/a", "/srv/a/nested/b"},
       ERR("Cannot remove worktree @ " + B("/srv/a") + "; contains worktree @ " + B("/srv/a/nested/b")),
       "✗ Cannot remove worktree @ /srv/a; contains worktree @ /srv/a/nested/b"},
      {"submodule_dirty_and_unpushed", G::SubmoduleCommitsUnpushed{"feat", {"lib"}, {"ext"}, std::filesystem::path("/srv/w")},
       ERR("Cannot remove " + B("feat") + ": submodule " + B("ext") + " has uncommitted changes; submodule " +
           B("lib") + " has commits on no remote") +
           "\n" +
           HINT("Commit and push the submodule work first, or to discard it with the worktree, run " +
                U("git worktree remove --force /srv/w")),
       "✗ Cannot remove feat: submodule ext has uncommitted changes; submodule lib has commits on no remote\n↳ Commit "
       "and push the submodule work first, or to discard it with the worktree, run git worktree remove --force /srv/w"},
      {"head_on_no_branch", G::HeadHoldsWork{"w", "/srv/w", std::nullopt, "0123456789abcdef0123"},
       ERR("Cannot remove " + B("w") + ": detached HEAD 0123456789ab has commits on no branch") + "\n" +
           HINT("To keep them, run " + U("git branch <name> 0123456789abcdef0123") +
                " in the worktree, or to remove it with a backup, run " + U("qv remove --force /srv/w")),
       "✗ Cannot remove w: detached HEAD 0123456789ab has commits on no branch\n↳ To keep them, run git branch <name> "
       "0123456789abcdef0123 in the worktree, or to remove it with a backup, run qv remove --force /srv/w"},
      {"head_in_rebase", G::HeadHoldsWork{"feat", "/srv/w", std::string("rebase"), "0123"},
       ERR("Cannot remove " + B("feat") + ": a rebase is in progress") + "\n" +
           HINT("Finish or abort the rebase first, or to remove the worktree with a backup, run " +
                U("qv remove --force /srv/w")),
       "✗ Cannot remove feat: a rebase is in progress\n↳ Finish or abort the rebase first, or to remove the worktree "
       "with a backup, run qv remove --force /srv/w"},
      {"default_branch", G::CannotRemoveDefaultBranch{"main"}, ERR("Cannot remove the default branch " + B("main")),
       "✗ Cannot remove the default branch main"},
      {"locked_reason", G::WorktreeLocked{"feat", "/srv/w", "on usb"},
       ERR("Cannot remove " + B("feat") + ", worktree is locked (on usb)") + "\n" +
           HINT("To unlock, run " + U("git worktree unlock /srv/w")),
       "✗ Cannot remove feat, worktree is locked (on usb)\n↳ To unlock, run git worktree unlock /srv/w"},
      {"locked_empty", G::WorktreeLocked{"feat", "/srv/w", ""},
       ERR("Cannot remove " + B("feat") + ", worktree is locked") + "\n" +
           HINT("To unlock, run " + U("git worktree unlock /srv/w")),
       "✗ Cannot remove feat, worktree is locked\n↳ To unlock, run git worktree unlock /srv/w"},
      {"not_ours", G::WorktreePathNotOurs{"/srv/w", "/srv/v"},
       ERR("Directory @ " + B("/srv/w") + " does not hold the worktree registered there") + "\n" +
           HINT("Removing it could destroy the worktree registered @ " + U("/srv/v") +
                "; move the directory back there, then run " + U("git worktree prune")),
       "✗ Directory @ /srv/w does not hold the worktree registered there\n↳ Removing it could destroy the worktree "
       "registered @ /srv/v; move the directory back there, then run git worktree prune"},
      {"not_ours_unknown", G::WorktreePathNotOurs{"/srv/w", std::nullopt},
       ERR("Directory @ " + B("/srv/w") + " does not hold the worktree registered there") + "\n" +
           HINT("Removing it could destroy unrelated data; move the directory aside, then run " + U("git worktree prune")),
       "✗ Directory @ /srv/w does not hold the worktree registered there\n↳ Removing it could destroy unrelated data; "
       "move the directory aside, then run git worktree prune"},
      // Merging, pushing, hooks, configuration, forges.
      {"conflicting", G::ConflictingChanges{"main", {"a.txt"}, "/home/tester/repo"},
       ERR("Can't push to local " + B("main") + " branch: conflicting uncommitted changes") + "\n" + GUT("a.txt") + "\n" +
           HINT("Commit or stash these changes in " + U("~/repo") + " first"),
       "✗ Can't push to local main branch: conflicting uncommitted changes\n  a.txt\n↳ Commit or stash these changes in "
       "~/repo first"},
      {"not_ff_merge", G::NotFastForward{"main", "", true},
       ERR("Can't push to local " + B("main") + " branch: it has newer commits") + "\n" +
           HINT("To incorporate these changes, run " + U("qv merge main") + " again"),
       "✗ Can't push to local main branch: it has newer commits\n↳ To incorporate these changes, run qv merge main again"},
      {"not_ff", G::NotFastForward{"main", "abc one\ndef two", false},
       ERR("Can't push to local " + B("main") + " branch: it has newer commits") + "\n" + GUT("abc one\ndef two") + "\n" +
           HINT("To rebase onto " + U("main") + ", run " + U("qv step rebase main")),
       "✗ Can't push to local main branch: it has newer commits\n  abc one\n  def two\n↳ To rebase onto main, run qv step "
       "rebase main"},
      {"rebase_conflict", G::RebaseConflict{"main", "CONFLICT a"},
       ERR("Rebase onto " + B("main") + " incomplete") + "\n" + GUT("CONFLICT a"), "✗ Rebase onto main incomplete\n  CONFLICT a"},
      {"not_rebased", G::NotRebased{"main"},
       ERR("Branch not rebased onto " + B("main")) + "\n" +
           HINT("To rebase first, run " + U("qv step rebase main") + "; or remove " + U("--no-rebase")),
       "✗ Branch not rebased onto main\n↳ To rebase first, run qv step rebase main; or remove --no-rebase"},
      {"push_failed", G::PushFailed{"main", "  rejected  "},
       ERR("Can't push to local " + B("main") + " branch") + "\n" + GUT("rejected"),
       "✗ Can't push to local main branch\n  rejected"},
      {"diverged", G::MergeTargetDivergedFromUpstream{"main", "origin/main", 1, 3},
       ERR("Local " + B("main") + " has diverged from " + B("origin/main") +
           " — can't fast-forward to a branch based on " + B("origin/main")) +
           "\n" + HINT("main has 1 commit that origin/main lacks; origin/main has 3 commits that main lacks") +
           "\n" + HINT("Reconcile " + U("main") + " with " + U("origin/main") +
                       " (rebase or merge its local commits), or specify a different target"),
       "✗ Local main has diverged from origin/main — can't fast-forward to a branch based on origin/main\n↳ main has "
       "1 commit that origin/main lacks; origin/main has 3 commits that main lacks\n↳ Reconcile "
       "main with origin/main (rebase or merge its local commits), or specify a different target"},
      {"not_interactive", G::NotInteractive{},
       ERR("Cannot prompt for approval in non-interactive environment") + "\n" +
           HINT("To skip prompts in CI/CD, add " + U("--yes") + "; to pre-approve commands, run " +
                U("qv config approvals add --yes")),
       "✗ Cannot prompt for approval in non-interactive environment\n↳ To skip prompts in CI/CD, add --yes; to "
       "pre-approve commands, run qv config approvals add --yes"},
      {"hook_cmd", G::HookCommandNotFound{"x", {"lint", "test"}},
       ERR("No command named " + B("x") + " (available: " + B("lint") + ", " + B("test") + ")"),
       "✗ No command named x (available: lint, test)"},
      {"hook_cmd_none", G::HookCommandNotFound{"x", {}}, ERR("No command named " + B("x") + " (hook has no named commands)"),
       "✗ No command named x (hook has no named commands)"},
      {"hook_source", G::HookSourceNotConfigured{"user", qv::errors::HookType::PreMerge, "project"},
       ERR("No user pre-merge hooks configured") + "\n" +
           HINT("To run the project hooks, run " + U("qv hook pre-merge project:")),
       "✗ No user pre-merge hooks configured\n↳ To run the project hooks, run qv hook pre-merge project:"},
      {"parse", G::ParseError{"Empty branch name from origin/HEAD"}, ERR("Empty branch name from origin/HEAD"),
       "✗ Empty branch name from origin/HEAD"},
      {"llm", G::LlmCommandFailed{"llm -m x", "boom", std::nullopt},
       ERR("Commit generation command failed") + "\n" + GUT("boom") + "\n\x1b[2m○\x1b[22m Ran command:\n" + GUT("llm -m x"),
       "✗ Commit generation command failed\n  boom\n○ Ran command:\n  llm -m x"},
      {"llm_repro", G::LlmCommandFailed{"llm", "", "echo hi | llm"},
       ERR("Commit generation command failed") + "\n\x1b[2m○\x1b[22m Ran command:\n" + GUT("echo hi | llm"),
       "✗ Commit generation command failed\n○ Ran command:\n  echo hi | llm"},
      {"project_config", G::ProjectConfigNotFound{"/home/tester/r/.config/qv.toml"},
       ERR("No project configuration found") + "\n" + HINT("Create a config file at: " + U("~/r/.config/qv.toml")),
       "✗ No project configuration found\n↳ Create a config file at: ~/r/.config/qv.toml"},
      {"ref_create", G::RefCreateConflict{RefType::Pr, 12, "feature"},
       ERR("Cannot create branch for " + B("pr:12") + " — PR already has branch " + B("feature")) + "\n" +
           HINT("To switch to the existing branch, run " + U("qv switch pr:12")),
       "✗ Cannot create branch for pr:12 — PR already has branch feature\n↳ To switch to the existing branch, run qv "
       "switch pr:12"},
      {"ref_base", G::RefBaseConflict{RefType::Mr, 5},
       ERR("Cannot use " + B("--base") + " with " + B("mr:5")) + "\n" + HINT("MRs already have a base; remove " + U("--base")),
       "✗ Cannot use --base with mr:5\n↳ MRs already have a base; remove --base"},
      {"tracks_other", G::BranchTracksDifferentRef{"fix it", RefType::Mr, 7},
       ERR("Branch " + B("fix it") + " exists but doesn't track MR !7") + "\n" +
           HINT("To free the name, run " + U("git branch -m -- 'fix it' 'fix it-old'")),
       "✗ Branch fix it exists but doesn't track MR !7\n↳ To free the name, run git branch -m -- 'fix it' 'fix it-old'"},
      {"no_remote", G::NoRemoteForRepo{"acme", "app", "https://github.com/acme/app.git"},
       ERR("No remote found for " + B("acme/app")) + "\n" +
           HINT("Add the remote: " + U("git remote add upstream 'https://github.com/acme/app.git'")),
       "✗ No remote found for acme/app\n↳ Add the remote: git remote add upstream 'https://github.com/acme/app.git'"},
      {"cli_api_blank", G::CliApiError{RefType::Pr, "gh failed", " \n", std::nullopt}, ERR("gh failed"), "✗ gh failed"},
      {"cli_api", G::CliApiError{RefType::Pr, "gh failed", "HTTP 404\n", "Run gh auth login"},
       ERR("gh failed") + "\n" + GUT("HTTP 404") + "\n" + HINT("Run gh auth login"),
       "✗ gh failed\n  HTTP 404\n↳ Run gh auth login"},
      {"other", G::Other{"something broke"}, ERR("something broke"), "✗ something broke"},
      // Text from outside (git's stderr, file names) cannot drive the terminal.
      {"cli_api_controls", G::CliApiError{RefType::Pr, "gh failed", "HTTP\x07 404\x1b]0;x\n", std::nullopt},
       ERR("gh failed") + "\n" + GUT("HTTP\\u{7} 404\\u{1b}]0;x"), "✗ gh failed\n  HTTP\\u{7} 404\\u{1b}]0;x"},
      {"unmerged_controls", G::UnmergedPaths{"merge", {"a\x1b[2J.txt", "b.txt"}},
       ERR("Cannot merge: 2 paths with unresolved conflicts") + "\n" + GUT("a\\u{1b}[2J.txt\nb.txt"),
       "✗ Cannot merge: 2 paths with unresolved conflicts\n  a\\u{1b}[2J.txt\n  b.txt"},
  };
}

// Runs the whole table through render(), which returns the styled form; the colourless form is
// reached by stripping that same string, as there is no second way to render. A wrong word
// therefore fails both checks, and a wrong escape only the first.
TEST_F(GitErrorMessages, RenderExactlyWithColourOnAndOff) {
  // The list is a temporary that lives until the loop ends, so the references into it stay valid.
  // The checks inside are EXPECT, so a row that differs does not stop the ones after it.
  for (const auto& c : cases()) {
    // Lasts for one pass of the loop, so each failure carries only its own row's name.
    SCOPED_TRACE(c.name);
    // Rendered once and kept, so both comparisons look at the same string.
    std::string rendered = c.error.render();
    // Exact equality also covers the joins between the parts: a missing newline, or an extra one
    // at the end, fails here.
    EXPECT_EQ(rendered, c.styled);
    // A colourless stream drops the escapes; the gutter bar becomes a blank cell.
    EXPECT_EQ(qv::app_error::style::strip_ansi(rendered), c.plain);
  }
}

// Three levels of text come from one error: the headline with its bold name, the plain message,
// and the message inside a chain. None of them has the red, the leading symbol or the hint, which
// render() adds.
TEST_F(GitErrorMessages, PlainDisplayIsTheHeadlineWithoutEscapes) {
  // This error has a hint in its full report, so the checks below would show it if it slipped into
  // the short forms.
  GitError e = G::BranchAlreadyExists{"main"};
  // The bold pair stays, because render() places this text inside the red of the headline line.
  EXPECT_EQ(e.headline(), "Branch \x1b[1mmain\x1b[22m already exists");
  // For callers that put the error into a sentence of their own, where escapes would be noise.
  EXPECT_EQ(e.message(), "Branch main already exists");
  // The context goes in front as an outer layer, and the GitError stays the cause beneath it.
  Error chained = Error::of(e).context("Failed to switch");
  // A chain joins the plain messages, so no bold codes appear in the middle of the line.
  EXPECT_EQ(chained.full_message(), "Failed to switch: Branch main already exists");
}

// A user who typed extra flags should be able to paste the suggested command and keep them. The
// wrapper carries those flags to render(), which adds them to the switch commands that accept them
// and leaves the other text alone.
TEST_F(GitErrorMessages, SwitchSuggestionContextExtendsSwitchCommands) {
  // One flag and no trailing arguments, so no "--" should appear in the suggestion.
  qv::errors::SwitchSuggestionCtx ctx{{"--no-verify"}, {}};
  // The true allows a suggestion to create the branch, which is the command that takes the flag.
  // "feature" is no number, so no PR or MR is offered beside it.
  GitError inner = G::BranchNotFound{"feature", true, std::nullopt, std::nullopt};
  GitError wrapped = GitError::with_switch_suggestion(inner, ctx);
  // The wrapper changes hints only; the headline is the same as without it.
  EXPECT_EQ(wrapped.headline(), inner.headline());
  // One hint holds two commands, and only the first is a switch: --no-verify follows "qv switch
  // --create feature", while "qv list" gets nothing, as the flag means nothing there.
  EXPECT_EQ(qv::app_error::style::strip_ansi(wrapped.render()),
            "✗ No branch named feature\n↳ To create a new branch, run qv switch --create feature --no-verify; to list "
            "branches, run qv list --branches --remotes");

  // Nested wrappers end with the innermost context.
  GitError twice = GitError::with_switch_suggestion(wrapped, {{"--yes"}, {"a"}});
  // The outer wrapper brings --yes and the argument a, and neither may show up. The contexts are
  // not merged: the result equals the singly wrapped report byte for byte, with --no-verify alone.
  EXPECT_EQ(twice.render(), wrapped.render());

  // Commands that must not take the context stay as they are.
  GitError remote = GitError::with_switch_suggestion(G::RemoteOnlyBranch{"feat", "origin"}, ctx);
  // The suggestion here is a qv switch as well, yet it gets no --no-verify. Whether the context
  // applies is thus decided for each error and not by looking for "qv switch" in the text.
  EXPECT_EQ(qv::app_error::style::strip_ansi(remote.render()),
            "✗ Branch feat exists only on remote (origin/feat)\n↳ To create a local worktree, run qv switch feat");

  // Flags go before an existing "--"; trailing arguments follow it without a second one.
  GitError dash = GitError::with_switch_suggestion(G::BranchAlreadyExists{"-wip"}, {{"--no-verify"}, {"-c", "echo hi"}});
  // The name -wip already forces a "--" into the command. The flag has to come before it, or it
  // would be read as an operand. The trailing -c and 'echo hi' go after the branch name, and the
  // argument with a space is quoted so that the shell reads it as one word.
  EXPECT_EQ(qv::app_error::style::strip_ansi(dash.render()),
            "✗ Branch -wip already exists\n↳ To switch to the existing branch, run without --create: qv switch "
            "--no-verify -- -wip -c 'echo hi'");
}

// Covers the factory that looks at the disk to decide which advice to give. It fills in
// repairable_at only when the path is a directory that exists. The table shows the effect: with a
// path the hint is git worktree repair, without one it is git worktree prune. The three paths
// tried are a directory, a regular file and nothing at all.
TEST_F(GitErrorMessages, ForBranchWithoutWorktreeChecksTheDirectory) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories.
  auto dir = std::filesystem::temp_directory_path() / ("qv-gerr-" + std::to_string(::getpid()));
  // Does not fail if the directory is already there, so a leftover with the same name does no harm
  // to the setup.
  std::filesystem::create_directories(dir);
  // The path exists and is a directory, which is enough to be called repairable; it is empty and
  // holds no .git.
  auto e = GitError::for_branch_without_worktree(dir, "feat");
  // as<>() gives a null pointer when the error is of another kind. ASSERT ends the test in that
  // case, since the lines below dereference the result.
  ASSERT_NE(e.as<G::WorktreeMissing>(), nullptr);
  // The optional is compared with an optional that holds the path, so an empty one fails as a
  // mismatch and is never dereferenced.
  EXPECT_EQ(e.as<G::WorktreeMissing>()->repairable_at, std::optional<std::filesystem::path>(dir));
  EXPECT_EQ(e.as<G::WorktreeMissing>()->branch, "feat");
  // A path that exists but is a regular file. It is opened for writing and closed at once, which
  // is enough to create it.
  auto file = dir / "f";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  // Existence alone is not enough: a file cannot hold a worktree, so no repair is offered and the
  // optional stays empty. The branch is still reported as a missing worktree.
  EXPECT_FALSE(GitError::for_branch_without_worktree(file, "feat").as<G::WorktreeMissing>()->repairable_at);
  // Nothing was ever created under this name, so this is the plain case of a directory that is
  // gone. It must give an empty optional and not an error from the file system.
  EXPECT_FALSE(GitError::for_branch_without_worktree(dir / "gone", "feat").as<G::WorktreeMissing>()->repairable_at);
  // Comes after the last check that needs the paths. The file lies inside the directory, so one
  // recursive call removes both.
  std::filesystem::remove_all(dir);
}

}  // namespace
