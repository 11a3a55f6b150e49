#include "git/error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "errors/overloaded.hpp"
#include "errors/report/render_style.hpp"

namespace qv::git {

using errors::overloaded;
namespace style = errors::style;
using style::bold;
using style::underline;

std::string_view ref_label(RefType t) { return t == RefType::Pr ? "PR" : "MR"; }
std::string_view ref_plural(RefType t) { return t == RefType::Pr ? "PRs" : "MRs"; }
std::string_view ref_sigil(RefType t) { return t == RefType::Pr ? "#" : "!"; }
std::string_view ref_prefix(RefType t) { return t == RefType::Pr ? "pr:" : "mr:"; }

GitError GitError::for_branch_without_worktree(const fs::path& path, std::string branch) {
  std::error_code ec;
  bool dir = fs::is_directory(path, ec) && !ec;
  return GitError(WorktreeMissing{std::move(branch), dir ? std::optional<fs::path>(path) : std::nullopt});
}

GitError GitError::with_switch_suggestion(GitError source, SwitchSuggestionCtx ctx) {
  return GitError(WithSwitchSuggestion{std::make_shared<const GitError>(std::move(source)), std::move(ctx)});
}

namespace {

std::string path_shown(const fs::path& p) { return style::display_path(p); }

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// A branch name that reads as an unsigned 32-bit decimal number (optional leading "+").
std::optional<uint32_t> as_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// A branch a hint may propose to create; git refuses names that begin with "-".
bool creatable(std::string_view branch) { return !branch.empty() && branch.front() != '-'; }

std::string cmd(std::string_view sub, const std::vector<std::string>& flags, const std::vector<std::string>& args) {
  return style::suggest_command(sub, flags, args);
}
std::string with_ctx(std::string command, const SwitchSuggestionCtx* ctx) {
  return ctx ? error::apply_switch_suggestion(command, *ctx) : command;
}

}  // namespace

std::string_view GitError::name() const {
  static constexpr std::string_view names[] = {
      "DetachedHead", "OperationInProgress", "UnmergedPaths", "UncommittedChanges", "BranchAlreadyExists",
      "BranchNotFound", "InvalidBranchName", "ReferenceNotFound", "StaleDefaultBranch", "UnbornDefaultBranch",
      "InteractivePickerRequiresTerminal", "WorktreeMissing", "StaleWorktreeHoldsWork", "BranchDeletionFailed",
      "RemoteOnlyBranch", "WorktreePathOccupied", "WorktreePathExists", "WorktreeCreationFailed",
      "BranchNamespaceConflict", "WorktreeRemovalFailed", "CannotRemoveMainWorktree", "CannotRemoveDefaultBranch",
      "WorktreeLocked", "ConflictingChanges", "NotFastForward", "RebaseConflict", "NotRebased", "PushFailed",
      "MergeTargetDivergedFromUpstream", "NotInteractive", "HookCommandNotFound", "HookSourceNotConfigured",
      "ParseError", "LlmCommandFailed", "ProjectConfigNotFound", "WorktreeNotFound", "WorktreeSelectorNotFound",
      "WorktreeNotFoundAtPath", "WorktreePathNotOurs", "RefCreateConflict", "RefBaseConflict",
      "BranchTracksDifferentRef", "NoRemoteForRepo", "CliApiError", "Other", "WithSwitchSuggestion"};
  static_assert(std::size(names) == std::variant_size_v<Variant>);
  return names[v_.index()];
}

std::string GitError::headline() const {
  return std::visit(
      overloaded{
          [](const DetachedHead& e) {
            return e.action ? fmt::format("Cannot {}: not on a branch (detached HEAD)", *e.action)
                            : std::string("Not on a branch (detached HEAD)");
          },
          [](const OperationInProgress& e) {
            return e.branch ? fmt::format("Cannot {}: a git operation is already in progress in the {} worktree",
                                          e.action, bold(*e.branch))
                            : fmt::format("Cannot {}: a git operation is already in progress", e.action);
          },
          [](const UnmergedPaths& e) {
            return fmt::format("Cannot {}: {}", e.action, error::describe_unresolved_paths(e.files.size()));
          },
          [](const UncommittedChanges& e) {
            if (e.action && e.branch) return fmt::format("Cannot {}: {} has uncommitted changes", *e.action, bold(*e.branch));
            if (e.action) return fmt::format("Cannot {}: working tree has uncommitted changes", *e.action);
            if (e.branch) return fmt::format("{} has uncommitted changes", bold(*e.branch));
            return std::string("Working tree has uncommitted changes");
          },
          [](const BranchAlreadyExists& e) { return fmt::format("Branch {} already exists", bold(e.branch)); },
          [](const BranchNotFound& e) { return fmt::format("No branch named {}", bold(e.branch)); },
          [](const InvalidBranchName& e) { return fmt::format("Invalid branch name {}", bold(e.name)); },
          [](const ReferenceNotFound& e) {
            std::string out = fmt::format("No branch, tag, or commit named {}", bold(e.reference));
            if (e.flag) out += fmt::format(" ({})", bold(*e.flag));
            return out;
          },
          [](const StaleDefaultBranch& e) {
            return fmt::format("Default branch {} does not exist locally", bold(e.branch));
          },
          [](const UnbornDefaultBranch& e) { return fmt::format("Default branch {} has no commits yet", bold(e.branch)); },
          [](const InteractivePickerRequiresTerminal&) {
            return std::string("Interactive picker requires an interactive terminal");
          },
          [](const WorktreeMissing& e) {
            return fmt::format("Worktree for {} is stale; its directory or .git is gone", bold(e.branch));
          },
          [](const StaleWorktreeHoldsWork& e) {
            if (!e.work.operation) return fmt::format("Worktree for {} is stale but holds staged changes", bold(e.branch));
            return fmt::format("Worktree for {} is stale with a {} in progress", bold(e.branch),
                               operation_word(*e.work.operation));
          },
          [](const BranchDeletionFailed& e) {
            if (!e.removed_worktree) return fmt::format("Failed to delete branch {}", bold(e.branch));
            return fmt::format("Worktree removed @ {}; failed to delete branch {}", bold(path_shown(*e.removed_worktree)),
                               bold(e.branch));
          },
          [](const RemoteOnlyBranch& e) {
            return fmt::format("Branch {} exists only on remote ({}/{})", bold(e.branch), e.remote, e.branch);
          },
          [](const WorktreePathOccupied& e) {
            if (!e.occupant)
              return fmt::format("Cannot switch to {} — there's a detached worktree at the expected path {}", bold(e.branch),
                                 bold(path_shown(e.path)));
            return fmt::format("Cannot switch to {} — there's a worktree at the expected path {} on branch {}",
                               bold(e.branch), bold(path_shown(e.path)), bold(*e.occupant));
          },
          [](const WorktreePathExists& e) { return fmt::format("Directory already exists: {}", bold(path_shown(e.path))); },
          [](const WorktreeCreationFailed& e) {
            if (!e.base_branch) return fmt::format("Failed to create worktree for {}", bold(e.branch));
            return fmt::format("Failed to create worktree for {} from base {}", bold(e.branch), bold(*e.base_branch));
          },
          [](const BranchNamespaceConflict& e) {
            return fmt::format("Cannot create branch {} — it collides with existing branch {}", bold(e.branch),
                               bold(e.conflicting));
          },
          [](const WorktreeRemovalFailed& e) {
            return fmt::format("Failed to remove worktree for {} @ {}", bold(e.branch), bold(path_shown(e.path)));
          },
          [](const CannotRemoveMainWorktree&) { return std::string("The main worktree cannot be removed"); },
          [](const CannotRemoveDefaultBranch& e) {
            return fmt::format("Cannot remove the default branch {}", bold(e.branch));
          },
          [](const WorktreeLocked& e) {
            std::string out = fmt::format("Cannot remove {}, worktree is locked", bold(e.branch));
            if (e.reason && !e.reason->empty()) out += fmt::format(" ({})", *e.reason);
            return out;
          },
          [](const ConflictingChanges& e) {
            return fmt::format("Can't push to local {} branch: conflicting uncommitted changes", bold(e.target_branch));
          },
          [](const NotFastForward& e) {
            return fmt::format("Can't push to local {} branch: it has newer commits", bold(e.target_branch));
          },
          [](const RebaseConflict& e) { return fmt::format("Rebase onto {} incomplete", bold(e.target_branch)); },
          [](const NotRebased& e) { return fmt::format("Branch not rebased onto {}", bold(e.target_branch)); },
          [](const PushFailed& e) { return fmt::format("Can't push to local {} branch", bold(e.target_branch)); },
          [](const MergeTargetDivergedFromUpstream& e) {
            return fmt::format("Local {} has diverged from {} — can't fast-forward to a branch based on {}",
                               bold(e.target_branch), bold(e.upstream), bold(e.upstream));
          },
          [](const NotInteractive&) { return std::string("Cannot prompt for approval in non-interactive environment"); },
          [](const HookCommandNotFound& e) {
            if (e.available.empty())
              return fmt::format("No command named {} (hook has no named commands)", bold(e.name));
            std::vector<std::string> names;
            for (const auto& a : e.available) names.push_back(bold(a));
            return fmt::format("No command named {} (available: {})", bold(e.name), joined(names, ", "));
          },
          [](const HookSourceNotConfigured& e) {
            return fmt::format("No {} {} hooks configured", e.source, errors::display_name(e.hook_type));
          },
          [](const ParseError& e) { return e.message; },
          [](const LlmCommandFailed&) { return std::string("Commit generation command failed"); },
          [](const ProjectConfigNotFound&) { return std::string("No project configuration found"); },
          [](const WorktreeNotFound& e) { return fmt::format("Branch {} has no worktree", bold(e.branch)); },
          [](const WorktreeSelectorNotFound& e) {
            return fmt::format("No branch or worktree named {}", bold(e.selector));
          },
          [](const WorktreeNotFoundAtPath& e) { return fmt::format("No worktree @ {}", bold(path_shown(e.path))); },
          [](const WorktreePathNotOurs& e) {
            return fmt::format("Directory @ {} does not hold the worktree registered there", bold(path_shown(e.path)));
          },
          [](const RefCreateConflict& e) {
            return fmt::format("Cannot create branch for {} — {} already has branch {}",
                               bold(fmt::format("{}{}", ref_prefix(e.ref_type), e.number)), ref_label(e.ref_type),
                               bold(e.branch));
          },
          [](const RefBaseConflict& e) {
            return fmt::format("Cannot use {} with {}", bold("--base"),
                               bold(fmt::format("{}{}", ref_prefix(e.ref_type), e.number)));
          },
          [](const BranchTracksDifferentRef& e) {
            return fmt::format("Branch {} exists but doesn't track {} {}{}", bold(e.branch), ref_label(e.ref_type),
                               ref_sigil(e.ref_type), e.number);
          },
          [](const NoRemoteForRepo& e) {
            return fmt::format("No remote found for {}", bold(fmt::format("{}/{}", e.owner, e.repo)));
          },
          [](const CliApiError& e) { return e.message; },
          [](const Other& e) { return e.message; },
          [](const WithSwitchSuggestion& e) { return e.source->headline(); },
      },
      v_);
}

std::string GitError::message() const { return style::strip_ansi(headline()); }

void GitError::render_styled(std::string& out, const SwitchSuggestionCtx* ctx) const {
  if (auto* w = as<WithSwitchSuggestion>()) {
    w->source->render_styled(out, &w->ctx);
    return;
  }
  std::vector<std::string> parts{style::error_line(headline())};
  auto detail = [&](std::string_view text) {
    std::string t = errors::style::trim_unicode(text);
    if (!t.empty()) parts.back() += "\n" + style::gutter(t);
  };
  auto gutter_list = [&](const std::vector<std::string>& items) {
    if (!items.empty()) parts.push_back(style::gutter(joined(items, "\n")));
  };
  auto hint = [&](std::string text) { parts.push_back(style::hint_line(text)); };

  std::visit(
      overloaded{
          [&](const DetachedHead& e) {
            std::string c = e.worktree ? fmt::format("git -C {} switch <branch>", path_shown(*e.worktree))
                                       : std::string("git switch <branch>");
            hint(fmt::format("To switch to a branch, run {}", underline(c)));
          },
          [&](const OperationInProgress&) {},
          [&](const UnmergedPaths& e) { parts.push_back(style::gutter(joined(e.files, "\n"))); },
          [&](const UncommittedChanges& e) {
            gutter_list(e.dirty_files);
            bool untracked = false;
            for (const auto& f : e.dirty_files)
              if (f.size() >= 3 && f.compare(0, 3, "?? ") == 0) untracked = true;
            std::string base = untracked
                                   ? fmt::format("Commit or run {} in the dirty worktree first", underline("git stash -u"))
                                   : std::string("Commit or stash changes first");
            if (e.force_hint) {
              std::vector<std::string> args;
              if (e.branch) args.push_back(*e.branch);
              base += fmt::format(", or to lose uncommitted changes, run {}", underline(cmd("remove", {"--force"}, args)));
            }
            hint(base);
          },
          [&](const BranchAlreadyExists& e) {
            hint(fmt::format("To switch to the existing branch, run without {}: {}", underline("--create"),
                             underline(with_ctx(cmd("switch", {}, {e.branch}), ctx))));
          },
          [&](const BranchNotFound& e) {
            std::string list_cmd = underline(cmd("list", {"--branches", "--remotes"}, {}));
            if (!e.show_create_hint || !creatable(e.branch)) {
              hint(fmt::format("To list branches, run {}", list_cmd));
              return;
            }
            std::string fetch_note = e.last_fetch_ago ? fmt::format(" ({})", *e.last_fetch_ago) : std::string();
            std::string list_part = fmt::format("to list branches, run {}{}", list_cmd, fetch_note);
            std::string create_cmd = underline(with_ctx(cmd("switch", {"--create"}, {e.branch}), ctx));
            if (auto n = as_u32(e.branch)) {
              hint(fmt::format("{}; to create a new branch, run {}; {}",
                               error::pr_switch_suggestion(*n, e.pr_mr_platform, ctx), create_cmd, list_part));
            } else {
              hint(fmt::format("To create a new branch, run {}; {}", create_cmd, list_part));
            }
          },
          [&](const InvalidBranchName&) {},
          [&](const ReferenceNotFound&) {},
          [&](const StaleDefaultBranch&) {
            hint(fmt::format("Reset the cached value with {}, or set it explicitly with {}",
                             underline("qv config state default-branch clear"),
                             underline("qv config state default-branch set BRANCH")));
          },
          [&](const UnbornDefaultBranch& e) {
            hint(fmt::format("Make an initial commit on {} first, or pass an explicit target.", underline(e.branch)));
          },
          [&](const InteractivePickerRequiresTerminal&) {
            hint(fmt::format("To switch to a branch, run {}", underline("qv switch <branch>")));
          },
          [&](const WorktreeMissing& e) {
            if (!e.repairable_at)
              hint(fmt::format("To clean up, run {}", underline("git worktree prune")));
            else
              hint(fmt::format("To restore the worktree, run {}",
                               underline("git worktree repair " + path_shown(*e.repairable_at))));
          },
          [&](const StaleWorktreeHoldsWork& e) {
            std::string repair = underline("git worktree repair " + path_shown(e.path));
            std::string restore = e.directory_remains ? "run " + repair : "recreate its directory, then run " + repair;
            hint(fmt::format("To discard the stale worktree, run {}; to restore it, {}",
                             underline(cmd("remove", {"-f"}, {e.branch})), restore));
          },
          [&](const BranchDeletionFailed& e) { detail(error::failure_detail(e.error)); },
          [&](const RemoteOnlyBranch& e) {
            hint(fmt::format("To create a local worktree, run {}", underline(cmd("switch", {}, {e.branch}))));
          },
          [&](const WorktreePathOccupied& e) {
            std::string shown = path_shown(e.path);
            std::string command = fmt::format("cd {} && git switch {}", style::shell_quote(e.path.string()),
                                              style::shell_quote(e.branch));
            hint(fmt::format("To switch the worktree at {} to {}, run {}", underline(shown), underline(e.branch),
                             underline(command)));
          },
          [&](const WorktreePathExists& e) {
            std::string first = e.from_path_flag
                                    ? fmt::format("To place the worktree elsewhere, choose a different {}", underline("--path"))
                                    : fmt::format("To remove manually, run {}", underline("rm -rf " + path_shown(e.path)));
            std::vector<std::string> flags =
                e.create ? std::vector<std::string>{"--create", "--clobber"} : std::vector<std::string>{"--clobber"};
            hint(fmt::format("{}; to overwrite (with backup), run {}", first,
                             underline(with_ctx(cmd("switch", flags, {e.branch}), ctx))));
          },
          [&](const WorktreeCreationFailed& e) {
            detail(e.error);
            if (e.command) {
              hint(fmt::format("Failed command, {}:", underline(e.command->exit_info)));
              parts.push_back(style::bash_gutter(e.command->command));
            }
            if (e.leftover_branch) {
              hint(fmt::format(
                  "Branch {} was created before the failure, with no worktree; to delete it, run {}; to use it, run {}",
                  underline(e.branch), underline("git branch -d -- " + style::shell_quote(e.branch)),
                  underline(cmd("switch", {}, {e.branch}))));
            }
          },
          [&](const BranchNamespaceConflict& e) {
            hint(fmt::format("Git stores branches as file paths, so {} and {} can't both exist. Pick a different name, "
                             "or rename the existing branch.",
                             underline(e.branch), underline(e.conflicting)));
          },
          [&](const WorktreeRemovalFailed& e) {
            std::string d = error::failure_detail(e.error);
            detail(d);
            if (e.remaining_entries) {
              const auto& entries = *e.remaining_entries;
              std::string listed;
              if (entries.size() <= 10) {
                listed = joined(entries, ", ");
              } else {
                listed = joined(std::vector<std::string>(entries.begin(), entries.begin() + 10), ", ") +
                         fmt::format(", and {} more", entries.size() - 10);
              }
              hint(fmt::format("Remaining in directory: {}", underline(listed)));
            }
            if (d.find("not empty") != std::string::npos)
              hint(fmt::format("A background process may be writing files; try {} (without --foreground)",
                               underline("qv remove")));
          },
          [&](const CannotRemoveMainWorktree&) {},
          [&](const CannotRemoveDefaultBranch&) {},
          [&](const WorktreeLocked& e) {
            hint(fmt::format("To unlock, run {}", underline("git worktree unlock " + path_shown(e.path))));
          },
          [&](const ConflictingChanges& e) {
            gutter_list(e.files);
            hint(fmt::format("Commit or stash these changes in {} first", underline(path_shown(e.worktree_path))));
          },
          [&](const NotFastForward& e) {
            if (!e.commits_formatted.empty()) parts.push_back(style::gutter(e.commits_formatted));
            if (e.in_merge_context)
              hint(fmt::format("To incorporate these changes, run {} again",
                               underline(cmd("merge", {}, {e.target_branch}))));
            else
              hint(fmt::format("To rebase onto {}, run {}", underline(e.target_branch),
                               underline(cmd("step", {}, {"rebase", e.target_branch}))));
          },
          [&](const RebaseConflict& e) {
            if (!e.git_output.empty()) parts.push_back(style::gutter(e.git_output));
          },
          [&](const NotRebased& e) {
            hint(fmt::format("To rebase first, run {}; or remove {}",
                             underline(cmd("step", {}, {"rebase", e.target_branch})), underline("--no-rebase")));
          },
          [&](const PushFailed& e) { detail(e.error); },
          [&](const MergeTargetDivergedFromUpstream& e) {
            hint(fmt::format("Reconcile {} with {} (rebase or merge its local commits), or specify a different target",
                             underline(e.target_branch), underline(e.upstream)));
          },
          [&](const NotInteractive&) {
            hint(fmt::format("To skip prompts in CI/CD, add {}; to pre-approve commands, run {}", underline("--yes"),
                             underline(cmd("config approvals add", {"--yes"}, {}))));
          },
          [&](const HookCommandNotFound&) {},
          [&](const HookSourceNotConfigured& e) {
            if (e.other_source)
              hint(fmt::format("To run the {} hooks, run {}", *e.other_source,
                               underline(fmt::format("qv hook {} {}:", errors::display_name(e.hook_type), *e.other_source))));
          },
          [&](const ParseError&) {},
          [&](const LlmCommandFailed& e) {
            detail(e.error);
            parts.push_back(style::info_line("Ran command:"));
            parts.push_back(style::gutter(e.reproduction_command ? *e.reproduction_command : e.command));
          },
          [&](const ProjectConfigNotFound& e) {
            hint(fmt::format("Create a config file at: {}", underline(path_shown(e.config_path))));
          },
          [&](const WorktreeNotFound& e) {
            hint(fmt::format("To create a worktree, run {}", underline(cmd("switch", {}, {e.branch}))));
          },
          [&](const WorktreeSelectorNotFound&) {
            hint(fmt::format("To see branches and worktree paths, run {}", underline("qv list --branches")));
          },
          [&](const WorktreeNotFoundAtPath&) {
            hint(fmt::format("The directory exists but is not a worktree; to list worktrees, run {}",
                             underline(cmd("list", {}, {}))));
          },
          [&](const WorktreePathNotOurs& e) {
            std::string prune = underline("git worktree prune");
            if (!e.occupant_registered_at)
              hint(fmt::format("Removing it could destroy unrelated data; move the directory aside, then run {}", prune));
            else
              hint(fmt::format("Removing it could destroy the worktree registered @ {}; move the directory back there, "
                               "then run {}",
                               underline(path_shown(*e.occupant_registered_at)), prune));
          },
          [&](const RefCreateConflict& e) {
            hint(fmt::format("To switch to the existing branch, run {}",
                             underline(fmt::format("qv switch {}{}", ref_prefix(e.ref_type), e.number))));
          },
          [&](const RefBaseConflict& e) {
            hint(fmt::format("{} already have a base; remove {}", ref_plural(e.ref_type), underline("--base")));
          },
          [&](const BranchTracksDifferentRef& e) {
            hint(fmt::format("To free the name, run {}",
                             underline(fmt::format("git branch -m -- {} {}", style::shell_quote(e.branch),
                                                   style::shell_quote(e.branch + "-old")))));
          },
          [&](const NoRemoteForRepo& e) {
            hint(fmt::format("Add the remote: {}", underline("git remote add upstream " + e.suggested_url)));
          },
          [&](const CliApiError& e) {
            detail(e.stderr_text);
            if (e.hint) hint(*e.hint);
          },
          [&](const Other&) {},
          [&](const WithSwitchSuggestion&) {},
      },
      v_);
  out += joined(parts, "\n");
}

using errors::debug_of;
using errors::DebugValue;

DebugValue debug_of(const StaleWorktreeWork& w) {
  if (!w.operation) return DebugValue::unit("StagedChanges");
  return DebugValue::tuple("Operation", {DebugValue::unit(std::string(operation_name(*w.operation)))});
}
DebugValue debug_of(RefType t) { return DebugValue::unit(t == RefType::Pr ? "Pr" : "Mr"); }

errors::DebugValue GitError::debug_value() const {
  using errors::debug_of;
  auto rec = [this] { return DebugValue::record(std::string(name()), {}); };
#define QV_F(f) .field(#f, debug_of(e.f))
  return std::visit(
      overloaded{
          [&](const DetachedHead& e) { return rec() QV_F(action) QV_F(worktree); },
          [&](const OperationInProgress& e) { return rec() QV_F(action) QV_F(branch); },
          [&](const UnmergedPaths& e) { return rec() QV_F(action) QV_F(files); },
          [&](const UncommittedChanges& e) { return rec() QV_F(action) QV_F(branch) QV_F(force_hint) QV_F(dirty_files); },
          [&](const BranchAlreadyExists& e) { return rec() QV_F(branch); },
          [&](const BranchNotFound& e) {
            return rec() QV_F(branch) QV_F(show_create_hint) QV_F(last_fetch_ago) QV_F(pr_mr_platform);
          },
          [&](const InvalidBranchName& e) { return rec() QV_F(name); },
          [&](const ReferenceNotFound& e) { return rec() QV_F(reference) QV_F(flag); },
          [&](const StaleDefaultBranch& e) { return rec() QV_F(branch); },
          [&](const UnbornDefaultBranch& e) { return rec() QV_F(branch); },
          [&](const InteractivePickerRequiresTerminal&) { return rec(); },
          [&](const WorktreeMissing& e) { return rec() QV_F(branch) QV_F(repairable_at); },
          [&](const StaleWorktreeHoldsWork& e) { return rec() QV_F(branch) QV_F(path) QV_F(directory_remains) QV_F(work); },
          [&](const BranchDeletionFailed& e) { return rec() QV_F(branch) QV_F(removed_worktree) QV_F(error); },
          [&](const RemoteOnlyBranch& e) { return rec() QV_F(branch) QV_F(remote); },
          [&](const WorktreePathOccupied& e) { return rec() QV_F(branch) QV_F(path) QV_F(occupant); },
          [&](const WorktreePathExists& e) { return rec() QV_F(branch) QV_F(path) QV_F(create) QV_F(from_path_flag); },
          [&](const WorktreeCreationFailed& e) {
            return rec() QV_F(branch) QV_F(base_branch) QV_F(error) QV_F(command) QV_F(leftover_branch);
          },
          [&](const BranchNamespaceConflict& e) { return rec() QV_F(branch) QV_F(conflicting); },
          [&](const WorktreeRemovalFailed& e) { return rec() QV_F(branch) QV_F(path) QV_F(error) QV_F(remaining_entries); },
          [&](const CannotRemoveMainWorktree&) { return rec(); },
          [&](const CannotRemoveDefaultBranch& e) { return rec() QV_F(branch); },
          [&](const WorktreeLocked& e) { return rec() QV_F(branch) QV_F(path) QV_F(reason); },
          [&](const ConflictingChanges& e) { return rec() QV_F(target_branch) QV_F(files) QV_F(worktree_path); },
          [&](const NotFastForward& e) { return rec() QV_F(target_branch) QV_F(commits_formatted) QV_F(in_merge_context); },
          [&](const RebaseConflict& e) { return rec() QV_F(target_branch) QV_F(git_output); },
          [&](const NotRebased& e) { return rec() QV_F(target_branch); },
          [&](const PushFailed& e) { return rec() QV_F(target_branch) QV_F(error); },
          [&](const MergeTargetDivergedFromUpstream& e) { return rec() QV_F(target_branch) QV_F(upstream); },
          [&](const NotInteractive&) { return rec(); },
          [&](const HookCommandNotFound& e) { return rec() QV_F(name) QV_F(available); },
          [&](const HookSourceNotConfigured& e) { return rec() QV_F(source) QV_F(hook_type) QV_F(other_source); },
          [&](const ParseError& e) { return rec() QV_F(message); },
          [&](const LlmCommandFailed& e) { return rec() QV_F(command) QV_F(error) QV_F(reproduction_command); },
          [&](const ProjectConfigNotFound& e) { return rec() QV_F(config_path); },
          [&](const WorktreeNotFound& e) { return rec() QV_F(branch); },
          [&](const WorktreeSelectorNotFound& e) { return rec() QV_F(selector); },
          [&](const WorktreeNotFoundAtPath& e) { return rec() QV_F(path); },
          [&](const WorktreePathNotOurs& e) { return rec() QV_F(path) QV_F(occupant_registered_at); },
          [&](const RefCreateConflict& e) { return rec() QV_F(ref_type) QV_F(number) QV_F(branch); },
          [&](const RefBaseConflict& e) { return rec() QV_F(ref_type) QV_F(number); },
          [&](const BranchTracksDifferentRef& e) { return rec() QV_F(branch) QV_F(ref_type) QV_F(number); },
          [&](const NoRemoteForRepo& e) { return rec() QV_F(owner) QV_F(repo) QV_F(suggested_url); },
          [&](const CliApiError& e) {
            return rec() QV_F(ref_type) QV_F(message).field("stderr", debug_of(e.stderr_text)) QV_F(hint);
          },
          [&](const Other& e) { return rec() QV_F(message); },
          [&](const WithSwitchSuggestion& e) { return rec().field("source", e.source->debug_value()) QV_F(ctx); },
      },
      v_);
#undef QV_F
}

}  // namespace qv::git
