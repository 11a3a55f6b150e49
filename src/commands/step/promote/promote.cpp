#include "commands/step/promote/promote.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "copy/copy.hpp"
#include "git/error.hpp"
#include "git/mod.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/resolution.hpp"
#include "output/stream.hpp"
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
  std::vector<IgnoredEntry> entries;
};

bool examinable(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

Result<fs::path> relative_in(const fs::path& entry, const fs::path& root, std::string_view which) {
  fs::path relative = entry.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return Error::msg(fmt::format("entry not under worktree {}", which));
  return relative;
}

// The ignored entries of both worktrees moved below `a` (main) and `b` (target); the count.
Result<uint64_t> stage_ignored(const fs::path& staging, const Side& main, const Side& target) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return utils::os_error(ec.value()).context("creating promote staging directory");
  uint64_t moved = 0;
  for (auto [side, which, below] : {std::tuple{&main, "A", "a"}, std::tuple{&target, "B", "b"}}) {
    for (const auto& entry : side->entries) {
      QV_TRY(fs::path relative, relative_in(entry.path, side->root, which));
      if (!examinable(entry.path)) continue;
      QV_TRY_VOID(move_path(entry.path, staging / below / relative, entry.is_dir, staging)
                      .with_context([&] { return "staging " + shown(entry.path); }));
      ++moved;
    }
  }
  if (moved == 0) fs::remove_all(staging, ec);
  return moved;
}

// Target's entries into the main worktree, main's into the target; the count.
Result<uint64_t> distribute_staged(const fs::path& staging, const Side& main, const Side& target) {
  uint64_t moved = 0;
  for (auto [from, to, which, below] :
       {std::tuple{&target, &main, "B", "b"}, std::tuple{&main, &target, "A", "a"}}) {
    for (const auto& entry : from->entries) {
      QV_TRY(fs::path relative, relative_in(entry.path, from->root, which));
      fs::path staged = staging / below / relative;
      if (!examinable(staged)) continue;
      fs::path destination = to->root / relative;
      fs::path parent = destination.has_parent_path() ? destination.parent_path() : destination;
      QV_TRY_VOID(copy::ensure_within_destination(parent, to->root));
      QV_TRY_VOID(move_path(staged, destination, entry.is_dir, to->root).with_context([&] {
        return "distributing " + shown(relative);
      }));
      ++moved;
    }
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  return moved;
}

Result<void> exchange_branches(const git::Repository& repo, const Side& main, const Side& target) {
  git::WorkingTree main_wt(main.root, repo), target_wt(target.root, repo);
  struct Step {
    const char* label;
    const git::WorkingTree* worktree;
    std::vector<std::string> args;
  };
  const Step steps[] = {
      {"detach target", &target_wt, {"switch", "--detach"}},
      {"detach main", &main_wt, {"switch", "--detach"}},
      {"switch main", &main_wt, {"switch", "--end-of-options", target.branch}},
      {"switch target", &target_wt, {"switch", "--end-of-options", main.branch}},
  };
  for (const auto& step : steps)
    if (auto ran = step.worktree->run_command(step.args); !ran)
      return std::move(ran).error().context(fmt::format("branch exchange failed at: {}", step.label));
  return ok();
}

// The notice before the exchange; whether it was "Restoring main worktree".
bool print_mismatch_notice(const std::optional<std::string>& default_branch, const std::string& promoted) {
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
  QV_TRY(bool linked, repo.current_worktree().is_linked());
  return std::string(linked ? "@" : "^");
}

std::vector<fs::path> paths_of(const std::vector<git::WorktreeInfo>& worktrees) {
  std::vector<fs::path> out;
  for (const auto& w : worktrees) out.push_back(w.path);
  return out;
}

}  // namespace

Result<void> move_path(const fs::path& source, const fs::path& destination, bool is_dir, const fs::path& guard) {
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  if (ec)
    return utils::os_error(ec.value()).context("creating parent directory for " + shown(destination));
  int err = utils::rename_noreplace(source.c_str(), destination.c_str());
  if (err == 0) return ok();
  if (err != EXDEV)
    return utils::os_error(err).context(fmt::format("moving {} to {}", shown(source), shown(destination)));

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
    return utils::os_error(ec ? ec.value() : ENOENT).context("removing source file " + shown(source));
  }
  return ok();
}

Result<PromoteOutcome> handle_promote(const std::optional<std::string>& branch, cli::OutputFormat format) {
  (void)format;
  QV_TRY(git::Repository repo, git::Repository::current());
  QV_TRY(const std::vector<git::WorktreeInfo>* listed, repo.list_worktrees());
  if (listed->empty()) return Error::msg("No worktrees found");
  QV_TRY(auto bare, repo.config_value("core.bare"));
  if (bare && git::parse_bool(*bare)) return Error::msg("qv step promote is not supported in bare repositories");
  const git::WorktreeInfo& main_info = listed->front();
  if (!main_info.branch) return detached(main_info.path);
  QV_TRY(std::string argument, chosen_argument(repo, branch));
  QV_TRY(git::WorktreeAt resolved, repo.resolve_worktree_or_branch(argument));
  if (!resolved.second) return detached(resolved.first);
  const std::string& promoted = *resolved.second;
  if (promoted == *main_info.branch) return PromoteOutcome{PromoteOutcome::AlreadyInMain{promoted}};
  QV_TRY_VOID(refuse_duplicates(*listed, *main_info.branch, promoted));
  fs::path staging = repo.tool_dir() / "staging" / "promote";
  QV_TRY_VOID(refuse_leftover_staging(staging));
  Side main{main_info.path, *main_info.branch, {}}, target{resolved.first, promoted, {}};
  QV_TRY_VOID(git::WorkingTree(main.root, repo).ensure_clean("promote", main.branch, false));
  QV_TRY_VOID(git::WorkingTree(target.root, repo).ensure_clean("promote", target.branch, false));

  bool restoring = print_mismatch_notice(repo.default_branch(), promoted);
  std::vector<fs::path> all = paths_of(*listed);
  QV_TRY(main.entries, copy_ignored::list_ignored_files(main.root, main.branch, all, {}));
  QV_TRY(target.entries, copy_ignored::list_ignored_files(target.root, target.branch, all, {}));
  std::string recoverable = path::format_path_for_terminal(staging);
  uint64_t staged = 0;
  if (!main.entries.empty() || !target.entries.empty()) {
    QV_TRY(staged, stage_ignored(staging, main, target).with_context([&] {
      return "Failed to stage ignored files. Already-staged files may be recoverable from: " + recoverable;
    }));
  }
  QV_TRY_VOID(exchange_branches(repo, main, target));
  uint64_t swapped = 0;
  if (staged > 0) {
    QV_TRY(swapped, distribute_staged(staging, main, target).with_context([&] {
      return "Failed to distribute staged files. Staged files may be recoverable from: " + recoverable;
    }));
  }
  output::eprintln(styling::success_message(fmt::format("Promoted: main worktree now has {}; {} now has {}",
                                                        name(promoted), shown(target.root), name(main.branch))));
  if (swapped > 0)
    output::eprintln(
        styling::success_message(fmt::format("Swapped {} gitignored path{}", swapped, swapped == 1 ? "" : "s")));
  return PromoteOutcome{PromoteOutcome::Promoted{promoted, main.branch, swapped, !restoring}};
}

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
