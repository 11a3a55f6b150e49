/*
 * Decides which hook commands prune's removals may run and words the closing notes about those it
 * left out. settle_prune_hooks works in a fixed order: load approvals, list the unapproved project
 * commands, collect the commands for the candidate worktrees, then filter the collection. The
 * resulting PruneHooks is later read by approval_required_for, which compares project files, and
 * by build_hook_notes, which turns the lists and the skipped worktrees into text.
 */
#include "commands/step/prune/approval.hpp"

#include <algorithm>

#include "commands/step/prune/hint.hpp"
#include "config/loading/locations.hpp"
#include "config/records/approvals.hpp"
#include "config/records/user.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/approval.hpp"
#include "path/canonical.hpp"
#include "path/command.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;
using errors::HookType;

namespace {

// Called only without `yes`. With it the three lists stay empty, so removal_needs_approval is
// false and no candidate is held back.
void fill_unapproved(PruneHooks& out, const qv::hooks::CollectedHooks& collected,
                     const std::optional<config::Approvals>& approvals) {
  out.unapproved_pre_remove = qv::hooks::unapproved_project_commands(collected, HookType::PreRemove, approvals);
  out.unapproved_post_remove = qv::hooks::unapproved_project_commands(collected, HookType::PostRemove, approvals);
  out.unapproved_post_switch = qv::hooks::unapproved_project_commands(collected, HookType::PostSwitch, approvals);
}

const std::vector<std::string>& unapproved_of(const PruneHooks& hooks, HookType type) {
  // The result is a reference, so the empty list for other hook types has to outlive the call;
  // hence the static.
  static const std::vector<std::string> none;
  switch (type) {
    case HookType::PreRemove: return hooks.unapproved_pre_remove;
    case HookType::PostRemove: return hooks.unapproved_post_remove;
    case HookType::PostSwitch: return hooks.unapproved_post_switch;
    default: return none;
  }
}

// A missing path, a failed read and a file in any state but Read all give no text. The text serves
// comparison only, so such a failure does not stop the prune.
std::optional<std::string> project_config_text(const git::Repository& repo) {
  auto path = git::project_config_path(repo);
  if (!path || !*path) return std::nullopt;
  auto file = git::read_project_config_file(**path);
  if (!file || file->state != git::ProjectFileText::State::Read) return std::nullopt;
  return std::move(file->text);
}

}  // namespace

Result<PruneHooks> settle_prune_hooks(const git::Repository& repo, const config::UserConfig& config,
                                      const std::vector<PruneCandidate>& candidates,
                                      const std::vector<git::WorktreeInfo>& worktrees, const fs::path& current_root,
                                      bool yes) {
  PruneHooks out;
  QV_TRY(qv::hooks::CollectedHooks collected, qv::hooks::CollectedHooks::for_repository(repo, config));
  std::optional<config::Approvals> approvals;
  if (!yes) {
    if (auto path = config::approvals::approvals_path()) {
      auto loaded = config::Approvals::load_from(*path);
      // An approvals file that exists but cannot be loaded ends the settling with an error instead
      // of being treated as a file without approvals.
      if (!loaded) return std::move(loaded).error().context("Failed to load approvals");
      approvals = std::move(*loaded);
    }
    fill_unapproved(out, collected, approvals);
  }

  bool current_is_candidate = false;
  for (const auto& candidate : candidates) {
    // Branch-only and stale entries have no worktree to run removal hooks in, so they add no
    // commands.
    if (candidate.kind != PruneCandidateKind::Worktree || !candidate.worktree_index) continue;
    // The index is used without a range check: candidates and worktrees must come from the same
    // listing.
    const fs::path& path = worktrees[*candidate.worktree_index].path;
    qv::hooks::collect_hook_commands(collected, path, {HookType::PreRemove, HookType::PostRemove});
    // The candidate's path is resolved first, so a worktree reached through a symbolic link is
    // still recognized as the current one.
    if (path::same_path(path::canonicalize(path).value_or(path), current_root)) current_is_candidate = true;
  }
  if (current_is_candidate) {
    // When the current worktree may go, the post-switch commands are taken from the primary
    // worktree, since the current one will not be there to switch to.
    QV_TRY(fs::path primary, git::primary_worktree_or_root(repo));
    qv::hooks::collect_hook_commands(collected, primary, {HookType::PostSwitch});
  }

  if (yes) {
    // The final true passes the consent given by `yes`. A result without entries becomes an empty
    // list, so no hooks run in that case.
    QV_TRY(auto approved, qv::hooks::approve_hooks(std::move(collected.entries), collected.project_identity, true));
    collected.entries = approved ? std::move(*approved) : std::vector<qv::hooks::CollectedHookEntry>{};
  } else {
    // Filters after collecting, so the commands gathered for worktrees and for the post-switch are
    // covered too.
    qv::hooks::retain_approved_commands(collected, approvals);
  }
  out.project_config_text = project_config_text(repo);
  // Prune's removals run side by side: their pre-remove commands get no terminal input.
  out.hooks = removal::RemovalHooks{std::move(collected), qv::hooks::StdinMode::Empty, yes, false};
  return out;
}

ApprovalRequired approval_required_for(const fs::path& path, const PruneHooks& hooks) {
  ApprovalRequired out{path, true};
  std::optional<std::string> text;
  // Opened at the skipped worktree so that its own project file is read, which may be from another
  // branch. A worktree that cannot be opened simply yields no text.
  if (auto repo = git::Repository::at(path)) text = project_config_text(*repo);
  if (hooks.project_config_text && text) {
    // Compares the raw text, so even a changed comment or space counts as a difference.
    out.different_hooks = *text != *hooks.project_config_text;
  } else {
    out.different_hooks = hooks.project_config_text.has_value();
  }
  return out;
}

// Produces up to two notes, approval first. One unapproved pre-remove command and one skipped
// worktree give two notes, the second starting with "Or"; with skipped worktrees alone the single
// note starts with "Remove".
std::vector<std::pair<std::string, std::string>> build_hook_notes(const PruneHooks& hooks,
                                                                  const std::vector<ApprovalRequired>& skipped,
                                                                  const std::optional<fs::path>& elsewhere) {
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::string> lines;
  for (HookType type : {HookType::PreRemove, HookType::PostRemove, HookType::PostSwitch})
    for (const auto& command : unapproved_of(hooks, type))
      lines.push_back(std::string(errors::display_name(type)) + ": " + utils::escape_for_display(command));
  if (!lines.empty())
    notes.emplace_back("Pre-approve hooks for the current worktree with " +
                           styling::underline(path::ShellCommand::qv(elsewhere).args({"config", "approvals", "add"})) + ":",
                       utils::join(lines, "\n"));
  if (!skipped.empty()) {
    // A skipped worktree for which no removal command can be worded is left out of the list, so
    // this can hold fewer lines than there are skipped worktrees.
    std::vector<std::string> removals;
    for (const auto& s : skipped)
      if (auto hint = remove_command_hint(s.path, s.different_hooks)) removals.push_back(*hint);
    notes.emplace_back(notes.empty() ? "Remove specific worktrees individually:"
                                     : "Or remove specific worktrees individually:",
                       utils::join(removals, "\n"));
  }
  return notes;
}

}  // namespace qv::commands::step::prune
