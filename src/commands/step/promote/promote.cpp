/*
 * Swaps the branches of the main worktree and another one, together with their git-ignored files.
 * After the checks, the ignored entries of both sides are moved to a staging directory, the
 * branches are exchanged by way of detached heads, and each side's entries are moved into the
 * other worktree. Completed moves and switches are recorded in one undo list, so a failure in any
 * of these phases is rolled back latest first. The staging directory also serves as a marker: a
 * promote that finds one left over refuses to start.
 */
#include "commands/step/promote/promote.hpp"

#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "copy/copy.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/resolution.hpp"
#include "git/repository/worktrees.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::promote {

namespace fs = std::filesystem;
using copy_ignored::IgnoredEntry;

namespace {

std::string shown(const fs::path& p) { return path::format_path_for_terminal(p); }
std::string name(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }

Error detached(const fs::path& worktree) {
  return Error::of(git::GitError(git::GitError::DetachedHead{std::string("promote"), worktree}));
}

// One worktree of the exchange: where it is, its branch, its ignored entries.
struct Side {
  fs::path root;
  std::string branch;
  // Filled in after construction and before the dry runs, which read it; undoing a switch also
  // detaches at this commit.
  std::string commit;  // the branch's commit
  std::vector<IgnoredEntry> entries;
};

// Looks at the entry itself without following links, so a dangling symlink still counts as an
// entry to move.
bool examinable(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

// Works on the path text alone. With root "/w", "/w/build/x" gives "build/x", while "/v/x" gives
// "../v/x" and is refused, because joining that to another directory would lead out of it. `which`
// only names the side in the message.
Result<fs::path> relative_in(const fs::path& entry, const fs::path& root, std::string_view which) {
  fs::path relative = entry.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return Error::msg(fmt::format("entry not under worktree {}", which));
  return relative;
}

// What the promote changed so far, put back in reverse order when a later step fails. Each
// step keeps the shell command that does the same by hand, for when putting back fails too.
class Undo {
 public:
  // Add a step only once the change it reverses has succeeded; otherwise a rollback would try to
  // reverse something that never happened.
  void add(std::function<Result<void>()> step, std::string command) {
    steps_.push_back({std::move(step), std::move(command)});
  }
  // Runs the steps, latest first; the first failure with the commands of the steps not done.
  Result<void> run() {
    while (!steps_.empty()) {
      // A step is removed only after it has succeeded, so the one that failed is still in the list
      // and its command comes first. The commands are listed latest first, the order in which they
      // have to be run by hand.
      if (auto undone = steps_.back().run(); !undone) {
        std::vector<std::string> left;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) left.push_back("  " + it->command);
        return Error::msg("To restore both worktrees, run:\n" + utils::join(left, "\n"))
            .context(undone.error().full_message());
      }
      steps_.pop_back();
    }
    return ok();
  }

 private:
  struct Step {
    std::function<Result<void>()> run;
    std::string command;
  };
  std::vector<Step> steps_;
};

// A move done, and how to move it back.
void record_move(Undo& undo, const fs::path& from, const fs::path& to, bool is_dir, const fs::path& guard) {
  // The lambda copies its paths because it runs long after the caller's loop variables are gone.
  // `guard` is the tree the entry goes back into: the worktree root for a staging move, the
  // staging directory for a distributing one. In the manual command, -n keeps mv from overwriting
  // an existing file and -T keeps it from moving the entry inside an existing directory.
  undo.add([=] { return move_path(to, from, is_dir, guard); },
           path::ShellCommand("mkdir")
               .args({"-p", "--"})
               .directory(from.parent_path())
               .then(path::ShellCommand("mv").args({"-n", "-T", "--"}).path(to).path(from))
               .text());
}

// A git command run in a worktree, and the one that puts it back.
Result<void> run_undoable(Undo& undo, const git::WorkingTree& worktree, const std::vector<std::string>& args,
                          std::vector<std::string> back) {
  // A command that fails returns here, before any undo step is added for it.
  QV_TRY_VOID(worktree.run_command(args));
  // The worktree and the arguments are captured by value, since both belong to callers that have
  // returned by the time the step runs.
  undo.add([worktree, back]() -> Result<void> {
             QV_TRY_VOID(worktree.run_command(back));
             return ok();
           },
           path::ShellCommand::git(worktree.path()).args(back).text());
  return ok();
}

// Removes the directories below and at `dir` that hold nothing; anything else stays.
void remove_empty_tree(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (fs::recursive_directory_iterator it(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  // The walk yields a directory before its children, so going backwards removes the deepest first.
  // fs::remove fails on a directory that is not empty, and that failure is ignored: a file left in
  // staging/b keeps staging/b and staging, while an empty staging/a goes.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) fs::remove(*it, ec);
  fs::remove(dir, ec);
}

// Everything that would make `git switch` in this side's worktree (from its branch to the
// other side's) refuse: an operation in progress, a lock file, and, by a dry run of the same
// two-tree update, local changes it would overwrite, flagged files (skip-worktree,
// assume-unchanged) among them.
Result<void> check_switchable(const git::Repository& repo, const Side& side, const Side& other) {
  const fs::path& root = side.root;
  git::WorkingTree worktree(root, repo);
  QV_TRY(fs::path git_dir, worktree.git_dir());
  if (git::WorkingTree::operation_state(git_dir))
    return Error::of(git::GitError(git::GitError::OperationInProgress{"promote", side.branch}));
  for (const char* lock : {"index.lock", "HEAD.lock"}) {
    fs::path held = git_dir / lock;
    std::error_code ec;
    // The status is taken without following links, so a lock that is a dangling symlink is noticed
    // too.
    if (fs::exists(fs::symlink_status(held, ec)))
      return Error::msg(fmt::format("{} exists; another git process may be running there. If none is, remove it: {}",
                                    shown(held), styling::underline(path::ShellCommand("rm").path(held))))
          .context(fmt::format("Cannot promote: the worktree @ {} is locked", shown(root)));
  }
  // With -n, read-tree tries the two-tree update from this side's commit to the other's without
  // writing the index or the files, so a refusal comes before anything has moved. The exclude
  // option lets the trial pass over ignored files that are in the way.
  auto dry = worktree.run_command(
      {"-c", "submodule.recurse=false", "read-tree", "-n", "-m", "-u", "--exclude-per-directory=.gitignore",
       side.commit, other.commit});
  if (!dry)
    return std::move(dry).error().context(fmt::format("Cannot promote: git would refuse to switch the worktree @ {} to {}",
                                                      shown(root), name(other.branch)));
  return ok();
}

// The ignored entries of both worktrees moved below `a` (main) and `b` (target); the count.
Result<uint64_t> stage_ignored(const fs::path& staging, const Side& main, const Side& target, Undo& undo) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return utils::os_error(ec.value()).context("creating promote staging directory");
  uint64_t moved = 0;
  for (auto [side, which, below] : {std::tuple{&main, "A", "a"}, std::tuple{&target, "B", "b"}}) {
    for (const auto& entry : side->entries) {
      QV_TRY(fs::path relative, relative_in(entry.path, side->root, which));
      // An entry that can no longer be examined since the listing is skipped and not counted,
      // instead of failing the promote.
      if (!examinable(entry.path)) continue;
      // The "a" and "b" levels keep the sides apart: if both worktrees have an ignored "build",
      // they become staging/a/build and staging/b/build.
      fs::path staged = staging / below / relative;
      QV_TRY_VOID(move_path(entry.path, staged, entry.is_dir, staging).with_context([&] {
        return "staging " + shown(entry.path);
      }));
      // Recorded right after each move, so a failure on a later entry can still bring this one
      // back.
      record_move(undo, entry.path, staged, entry.is_dir, side->root);
      ++moved;
    }
  }
  // An unused staging directory must not stay, or the next promote would take it for the remains
  // of an interrupted one.
  if (moved == 0) fs::remove_all(staging, ec);
  return moved;
}

// Target's entries into the main worktree, main's into the target; the count.
Result<uint64_t> distribute_staged(const fs::path& staging, const Side& main, const Side& target, Undo& undo) {
  // The pairs are crossed here: what was staged under "b" came from the target and goes to main,
  // and "a" goes the other way.
  uint64_t moved = 0;
  for (auto [from, to, which, below] :
       {std::tuple{&target, &main, "B", "b"}, std::tuple{&main, &target, "A", "a"}}) {
    for (const auto& entry : from->entries) {
      QV_TRY(fs::path relative, relative_in(entry.path, from->root, which));
      // Rebuilt from the same entry and root as in staging, so both phases arrive at the same
      // path.
      fs::path staged = staging / below / relative;
      // Entries passed over while staging are not here either, and are passed over again.
      if (!examinable(staged)) continue;
      fs::path destination = to->root / relative;
      fs::path parent = destination.has_parent_path() ? destination.parent_path() : destination;
      // The switch has just changed this tree, so a parent directory may now be something else,
      // such as a symlink. The check comes before the move, which would create missing
      // directories.
      QV_TRY_VOID(copy::ensure_within_destination(parent, to->root));
      QV_TRY_VOID(move_path(staged, destination, entry.is_dir, to->root).with_context([&] {
        return "distributing " + shown(relative);
      }));
      record_move(undo, staged, destination, entry.is_dir, staging);
      ++moved;
    }
  }
  // Only empty directories go; a file that was not distributed stays, and keeps the staging
  // directory in place.
  remove_empty_tree(staging);
  return moved;
}

// The four switches; each one done is recorded with the switch that puts it back.
Result<void> exchange_branches(const git::Repository& repo, const Side& main, const Side& target, Undo& undo) {
  git::WorkingTree main_wt(main.root, repo), target_wt(target.root, repo);
  struct Step {
    const char* label;
    const git::WorkingTree* worktree;
    std::vector<std::string> args;
    std::vector<std::string> back;
  };
  // Git refuses to switch to a branch that another worktree has checked out, so both worktrees are
  // detached first, which frees both names. The undo relies on reverse order for the same reason:
  // if "switch target" fails, main is detached again, then put on its own branch, and only then
  // does the target take back its branch, free by now.
  const Step steps[] = {
      {"detach target", &target_wt, {"switch", "--detach"}, {"switch", "--end-of-options", target.branch}},
      {"detach main", &main_wt, {"switch", "--detach"}, {"switch", "--end-of-options", main.branch}},
      {"switch main", &main_wt, {"switch", "--end-of-options", target.branch},
       {"switch", "--detach", "--end-of-options", main.commit}},
      {"switch target", &target_wt, {"switch", "--end-of-options", main.branch},
       {"switch", "--detach", "--end-of-options", target.commit}},
  };
  for (const auto& step : steps)
    QV_TRY_VOID(run_undoable(undo, *step.worktree, step.args, step.back).with_context([&] {
      return fmt::format("branch exchange failed at: {}", step.label);
    }));
  return ok();
}

// A step's failure after the undo: everything put back, or where things are and how to
// restore them.
Error undone(Error failure, Undo& undo, const fs::path& staging) {
  auto back = undo.run();
  if (back) {
    // Clears the emptied staging directories, so that a retry is not refused because of them.
    remove_empty_tree(staging);
    return std::move(failure).context("Promote failed; both worktrees were put back as they were");
  }
  // The undo error is taken apart here: its outer message says why putting back failed, and the
  // text below it is the list of commands. The original failure is placed above both, so the cause
  // is read before the remedy.
  return Error::msg(back.error().link_text(1) + "\nIgnored files not yet put back are in: " + shown(staging))
      .context("Putting them back failed: " + back.error().message())
      .context(failure.full_message())
      .context("Promote failed, and its changes could not all be put back");
}

// The notice before the exchange; whether it was "Restoring main worktree".
bool print_mismatch_notice(const std::optional<std::string>& default_branch, const std::string& promoted) {
  // With default branch "main", promoting "main" is a restore, while promoting "feature" warns and
  // suggests `qv step promote main`. If the default branch is unknown, the warning is printed
  // without the hint.
  if (default_branch && *default_branch == promoted) {
    output::eprintln(styling::info_message("Restoring main worktree"));
    return true;
  }
  output::eprintln(styling::warning_message("Promoting creates mismatched worktree state (shown as ⚐ in qv list)"));
  if (default_branch)
    output::eprintln(styling::hint_message(fmt::format(
        "To restore canonical locations, run {}",
        styling::underline("qv step promote " + utils::escape_for_display(*default_branch)))));
  return false;
}

// Git can be forced to check out one branch in several worktrees. Detaching one of them would then
// leave the branch held by another, and the later switch to it would be refused.
Result<void> refuse_duplicates(const std::vector<git::WorktreeInfo>& worktrees, const std::string& main_branch,
                               const std::string& promoted) {
  std::set<std::string> duplicates = git::repository::worktrees::duplicate_branches(worktrees);
  for (const std::string* branch : {&main_branch, &promoted}) {
    if (!duplicates.count(*branch)) continue;
    std::vector<std::string> paths;
    for (const auto& w : worktrees)
      if (w.branch == *branch) paths.push_back(path::format_path_for_terminal(w.path));
    return Error::msg(utils::join(paths, "\n"))
        .context(fmt::format("Cannot promote: {} is checked out in {} worktrees", name(*branch), paths.size()));
  }
  return ok();
}

// What is left there may be the only copy of someone's ignored files, so it is neither reused nor
// deleted; the user has to decide.
Result<void> refuse_leftover_staging(const fs::path& staging) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(staging, ec))) return ok();
  std::string where = path::format_path_for_terminal(staging);
  return Error::msg(fmt::format("Files may need manual recovery from: {}\nRemove it to retry: rm -rf {}", where, where))
      .context("Found leftover staging directory from an interrupted promote");
}

// The argument, else the current worktree when it is a linked one, else the default branch.
Result<std::string> chosen_argument(const git::Repository& repo, const std::optional<std::string>& branch) {
  if (branch) return *branch;
  // In the main worktree the fallback is the default branch, so a bare `qv step promote` there
  // brings that branch back after an earlier promote.
  QV_TRY(bool linked, repo.current_worktree().is_linked());
  return std::string(linked ? "@" : "^");
}

std::vector<fs::path> paths_of(const std::vector<git::WorktreeInfo>& worktrees) {
  std::vector<fs::path> out;
  for (const auto& w : worktrees) out.push_back(w.path);
  return out;
}

}  // namespace

// Renames where possible and otherwise copies and then deletes the source. `guard` matters only to
// the copy, and missing parent directories of the destination are created first. The undo steps
// call this too, with the paths exchanged.
Result<void> move_path(const fs::path& source, const fs::path& destination, bool is_dir, const fs::path& guard) {
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  if (ec)
    return utils::os_error(ec.value()).context("creating parent directory for " + shown(destination));
  int err = utils::rename_noreplace(source.c_str(), destination.c_str());
  if (err == 0) return ok();
  // EXDEV means the two paths are on different filesystems, the one rename failure that copying
  // can get round. Any other, an existing destination included, is returned as an error.
  if (err != EXDEV)
    return utils::os_error(err).context(fmt::format("moving {} to {}", shown(source), shown(destination)));

  // The source may be deleted only after a complete copy. A single skipped entry, skipped == 1, is
  // enough to keep the whole source and return an error.
  bool complete = true;
  if (is_dir) {
    copy::CopyStats stats;
    QV_TRY(uint64_t skipped, copy::copy_paths(source, destination, guard, false, stats));
    complete = skipped == 0;
  } else {
    QV_TRY(copy::CopyOutcome outcome, copy::copy_entry(source, destination, guard, false));
    complete = outcome.kind != copy::CopyOutcome::Kind::Skipped;
  }
  if (!complete)
    return Error::msg(fmt::format(
        "{} was not fully copied; refusing to remove the source; run with -vv to list what was skipped", shown(source)));
  if (is_dir) {
    fs::remove_all(source, ec);
    if (ec) return utils::os_error(ec.value()).context("removing source directory " + shown(source));
  } else if (!fs::remove(source, ec) || ec) {
    // fs::remove returns false without setting an error when the file is already gone; ENOENT
    // stands for that case.
    return utils::os_error(ec ? ec.value() : ENOENT).context("removing source file " + shown(source));
  }
  return ok();
}

Result<PromoteOutcome> handle_promote(const std::optional<std::string>& branch, cli::OutputFormat format) {
  (void)format;
  QV_TRY(git::Repository repo, git::Repository::current());
  QV_TRY(const std::vector<git::WorktreeInfo>* listed, git::list_worktrees(repo));
  if (listed->empty()) return Error::msg("No worktrees found");
  QV_TRY(auto bare, repo.config_value("core.bare"));
  if (bare && git::parse_bool(*bare)) return Error::msg("qv step promote is not supported in bare repositories");
  // Git lists the main worktree first, so the front entry is the main one; the emptiness check
  // above makes front() valid.
  const git::WorktreeInfo& main_info = listed->front();
  if (!main_info.branch) return detached(main_info.path);
  QV_TRY(std::string argument, chosen_argument(repo, branch));
  QV_TRY(git::WorktreeAt resolved, git::resolve_worktree_or_branch(repo, argument));
  if (!resolved.second) return detached(resolved.first);
  const std::string& promoted = *resolved.second;
  // Nothing to exchange, so this returns before the checks for clean worktrees and leftover
  // staging: asking again for the branch already in main succeeds even with local changes.
  if (promoted == *main_info.branch) return PromoteOutcome{PromoteOutcome::AlreadyInMain{promoted}};
  QV_TRY_VOID(refuse_duplicates(*listed, *main_info.branch, promoted));
  fs::path staging = repo.tool_dir() / "staging" / "promote";
  QV_TRY_VOID(refuse_leftover_staging(staging));
  Side main{main_info.path, *main_info.branch, {}, {}}, target{resolved.first, promoted, {}, {}};
  QV_TRY_VOID(git::WorkingTree(main.root, repo).ensure_clean("promote", main.branch, false));
  QV_TRY_VOID(git::WorkingTree(target.root, repo).ensure_clean("promote", target.branch, false));
  // The full ref name keeps a tag with the same name from being resolved in place of the branch.
  QV_TRY(main.commit, git::resolve_commit(repo, "refs/heads/" + main.branch));
  QV_TRY(target.commit, git::resolve_commit(repo, "refs/heads/" + target.branch));
  // Tried in both directions, because each worktree has its own index and local files that could
  // block its switch.
  QV_TRY_VOID(check_switchable(repo, main, target));
  QV_TRY_VOID(check_switchable(repo, target, main));

  bool restoring = print_mismatch_notice(repo.default_branch(), promoted);
  std::vector<fs::path> all = paths_of(*listed);
  // Both lists are made before the switches, since the other branch may bring different ignore
  // rules. An error here can still be returned directly, as no file has moved yet.
  QV_TRY(main.entries, copy_ignored::list_ignored_files(main.root, main.branch, all, {}));
  QV_TRY(target.entries, copy_ignored::list_ignored_files(target.root, target.branch, all, {}));
  // From here on a failure has to go through undone(), or the moves and switches already made
  // would stay in place.
  Undo undo;
  uint64_t staged = 0;
  if (!main.entries.empty() || !target.entries.empty()) {
    auto moved = stage_ignored(staging, main, target, undo);
    if (!moved)
      return undone(std::move(moved).error().context("Failed to stage ignored files"), undo, staging);
    staged = *moved;
  }
  if (auto exchanged = exchange_branches(repo, main, target, undo); !exchanged)
    return undone(std::move(exchanged).error(), undo, staging);
  uint64_t swapped = 0;
  // A count of zero means the staging directory was never created or is already removed, so there
  // is nothing to distribute.
  if (staged > 0) {
    auto distributed = distribute_staged(staging, main, target, undo);
    if (!distributed)
      return undone(std::move(distributed).error().context("Failed to distribute staged files"), undo, staging);
    swapped = *distributed;
  }
  output::eprintln(styling::success_message(fmt::format("Promoted: main worktree now has {}; {} now has {}",
                                                        name(promoted), shown(target.root), name(main.branch))));
  if (swapped > 0)
    output::eprintln(
        styling::success_message(fmt::format("Swapped {} gitignored path{}", swapped, swapped == 1 ? "" : "s")));
  return PromoteOutcome{PromoteOutcome::Promoted{promoted, main.branch, swapped, !restoring}};
}

// The keys depend on "outcome": "already_in_main" comes with "branch" alone, and "promoted" with
// the target, the main branch, the number of swapped paths and the mismatch flag.
output::json::Json outcome_json(const PromoteOutcome& outcome) {
  output::json::Json j;
  if (const auto* in_main = std::get_if<PromoteOutcome::AlreadyInMain>(&outcome.value)) {
    j["outcome"] = "already_in_main";
    j["branch"] = in_main->branch;
    return j;
  }
  const auto& p = std::get<PromoteOutcome::Promoted>(outcome.value);
  j["outcome"] = "promoted";
  j["target"] = p.target;
  j["main_branch"] = p.main_branch;
  j["swapped"] = p.swapped;
  j["mismatch"] = p.mismatch;
  return j;
}

}  // namespace qv::commands::step::promote
