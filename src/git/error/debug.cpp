// The diagnostic form of a `GitError`: the variant's name and every field in declaration
// order, `DetachedHead { action: Some("…"), worktree: None }`.

#include "errors/debug_value.hpp"
#include "errors/overloaded.hpp"
#include "git/error.hpp"

namespace qv::git {

namespace {

using errors::DebugValue;
using errors::debug_of;

// Booleans go in as ready-made text, so a flag has the word true or false as its value, while the
// string fields are handed to debug_of.
DebugValue flag_of(bool value) { return DebugValue::raw(value ? "true" : "false"); }
// The uint64_t parameter lets a narrower unsigned count widen without loss before it becomes
// decimal text, so 42 gives 42. Zero is printed as 0 and is not treated as absent.
DebugValue number_of(uint64_t value) { return DebugValue::raw(std::to_string(value)); }

// Wraps an optional whose content needs a renderer of its own. The caller passes that renderer,
// and it runs only when a value is present, so it may assume one.
template <class T, class F>
DebugValue optional_of(const std::optional<T>& value, F&& render) {
  // Absence is a value of its own: the field stays in the record and reads None, and render is not
  // called.
  if (!value) return DebugValue::unit("None");
  return DebugValue::tuple("Some", {render(*value)});
}

// Renders the nested record that WorktreeCreationFailed carries. It takes a plain reference, so an
// absent command has to be handled by the caller, which does so through optional_of.
DebugValue failed_command_of(const errors::FailedCommand& c) {
  return DebugValue::record("FailedCommand").field("command", debug_of(c.command)).field("exit_info", debug_of(c.exit_info));
}

// Renders the context of WithSwitchSuggestion, the flags first and then the trailing arguments, as
// a record nested in that variant's ctx field.
DebugValue switch_context_of(const errors::SwitchSuggestionCtx& c) {
  return DebugValue::record("SwitchSuggestionCtx")
      .field("extra_flags", debug_of(c.extra_flags))
      .field("trailing_args", debug_of(c.trailing_args));
}

// Gives the bare name of an operation by using the enumerator's value as an index into a table.
DebugValue operation_of(OperationState s) {
  // The names must stand in the order of the OperationState enumerators, with values running from
  // 0 to 4. A value of 1 prints Rebase, for example, so reordering, inserting or adding an
  // enumerator means changing this table in the same step.
  static constexpr std::string_view kNames[] = {"Merge", "Rebase", "CherryPick", "Revert", "Bisect"};
  // The index is not checked, so the caller must pass one of the declared enumerators; any other
  // value would read outside the array.
  return DebugValue::unit(std::string(kNames[static_cast<int>(s)]));
}

// Turns an optional operation into one of two named forms: without one it reads StagedChanges, and
// with a revert under way it reads Operation(Revert).
DebugValue stale_work_of(const StaleWorktreeWork& w) {
  // This test must come first, because the line after it dereferences the optional.
  if (!w.operation) return DebugValue::unit("StagedChanges");
  return DebugValue::tuple("Operation", {operation_of(*w.operation)});
}

// Declared ahead because the two functions call each other: variant_of needs git_error_of for the
// error nested in WithSwitchSuggestion, and git_error_of is defined through variant_of.
DebugValue git_error_of(const GitError& error);

// Picks the handler for the alternative the variant holds and lets it build the whole value. Names
// and field labels are written out by hand, so renaming a variant or member in the header does not
// change the printed text until the string here is changed too.
DebugValue variant_of(const GitError::Variant& v) {
  using E = GitError;
  // Shortens the start of each record. Variants without fields call DebugValue::unit instead, so
  // they print as a bare name with no braces.
  auto rec = [](const char* name) { return DebugValue::record(name); };
  // std::visit needs a handler for every alternative, so a variant added to GitError without one
  // here stops the build. A new field gives no such signal: it must be added by hand to its
  // handler, or it is silently left out of the output.
  return std::visit(
      errors::overloaded{
          [&](const E::DetachedHead& e) {
            // The calls to field are chained in the order the output shows, so their sequence
            // matters, here and in the handlers below.
            return rec("DetachedHead").field("action", debug_of(e.action)).field("worktree", debug_of(e.worktree));
          },
          [&](const E::OperationInProgress& e) {
            return rec("OperationInProgress").field("action", debug_of(e.action)).field("branch", debug_of(e.branch));
          },
          [&](const E::UnmergedPaths& e) {
            return rec("UnmergedPaths").field("action", debug_of(e.action)).field("files", debug_of(e.files));
          },
          [&](const E::UncommittedChanges& e) {
            // The flag sits between branch and dirty_files because the output follows the struct.
            // Moving it beside other flags would change the printed form.
            return rec("UncommittedChanges")
                .field("action", debug_of(e.action))
                .field("branch", debug_of(e.branch))
                .field("force_hint", flag_of(e.force_hint))
                .field("dirty_files", debug_of(e.dirty_files));
          },
          [&](const E::BranchAlreadyExists& e) { return rec("BranchAlreadyExists").field("branch", debug_of(e.branch)); },
          [&](const E::BranchNotFound& e) {
            // The platform is an optional RefType, so it goes through optional_of. The small
            // lambda is needed because debug_of accepts many types and its bare name cannot be
            // deduced as a template argument.
            return rec("BranchNotFound")
                .field("branch", debug_of(e.branch))
                .field("show_create_hint", flag_of(e.show_create_hint))
                .field("last_fetch_ago", debug_of(e.last_fetch_ago))
                .field("pr_mr_platform", optional_of(e.pr_mr_platform, [](RefType t) { return debug_of(t); }));
          },
          [&](const E::InvalidBranchName& e) { return rec("InvalidBranchName").field("name", debug_of(e.name)); },
          [&](const E::ReferenceNotFound& e) {
            return rec("ReferenceNotFound").field("reference", debug_of(e.reference)).field("flag", debug_of(e.flag));
          },
          [&](const E::StaleDefaultBranch& e) { return rec("StaleDefaultBranch").field("branch", debug_of(e.branch)); },
          [&](const E::UnbornDefaultBranch& e) { return rec("UnbornDefaultBranch").field("branch", debug_of(e.branch)); },
          [&](const E::InteractivePickerRequiresTerminal&) { return DebugValue::unit("InteractivePickerRequiresTerminal"); },
          [&](const E::WorktreeMissing& e) {
            return rec("WorktreeMissing").field("branch", debug_of(e.branch)).field("repairable_at", debug_of(e.repairable_at));
          },
          [&](const E::StaleWorktreeHoldsWork& e) {
            // The work field is a type of this layer and is rendered by stale_work_of. During a
            // merge it prints work: Operation(Merge), and with no operation it prints work:
            // StagedChanges.
            return rec("StaleWorktreeHoldsWork")
                .field("branch", debug_of(e.branch))
                .field("path", debug_of(e.path))
                .field("directory_remains", flag_of(e.directory_remains))
                .field("work", stale_work_of(e.work));
          },
          [&](const E::BranchDeletionFailed& e) {
            return rec("BranchDeletionFailed")
                .field("branch", debug_of(e.branch))
                .field("removed_worktree", debug_of(e.removed_worktree))
                .field("error", debug_of(e.error));
          },
          [&](const E::RemoteOnlyBranch& e) {
            return rec("RemoteOnlyBranch").field("branch", debug_of(e.branch)).field("remote", debug_of(e.remote));
          },
          [&](const E::WorktreePathOccupied& e) {
            return rec("WorktreePathOccupied")
                .field("branch", debug_of(e.branch))
                .field("path", debug_of(e.path))
                .field("occupant", debug_of(e.occupant));
          },
          [&](const E::WorktreePathExists& e) {
            // Both flags are printed whether set or not, so a reader can tell a false flag from a
            // field that does not exist.
            return rec("WorktreePathExists")
                .field("branch", debug_of(e.branch))
                .field("path", debug_of(e.path))
                .field("create", flag_of(e.create))
                .field("from_path_flag", flag_of(e.from_path_flag));
          },
          [&](const E::WorktreeCreationFailed& e) {
            // The command is optional: None when absent, otherwise Some around a FailedCommand
            // record. failed_command_of can be passed by name, without a lambda, because it is a
            // single function.
            return rec("WorktreeCreationFailed")
                .field("branch", debug_of(e.branch))
                .field("base_branch", debug_of(e.base_branch))
                .field("error", debug_of(e.error))
                .field("command", optional_of(e.command, failed_command_of))
                .field("leftover_branch", flag_of(e.leftover_branch));
          },
          [&](const E::BranchNamespaceConflict& e) {
            return rec("BranchNamespaceConflict")
                .field("branch", debug_of(e.branch))
                .field("conflicting", debug_of(e.conflicting));
          },
          [&](const E::WorktreeRemovalFailed& e) {
            return rec("WorktreeRemovalFailed")
                .field("branch", debug_of(e.branch))
                .field("path", debug_of(e.path))
                .field("error", debug_of(e.error))
                .field("remaining_entries", debug_of(e.remaining_entries));
          },
          [&](const E::CannotRemoveMainWorktree&) { return DebugValue::unit("CannotRemoveMainWorktree"); },
          [&](const E::SubmoduleCommitsUnpushed& e) {
            return rec("SubmoduleCommitsUnpushed")
                .field("branch", debug_of(e.branch))
                .field("submodules", debug_of(e.submodules))
                .field("dirty", debug_of(e.dirty))
                .field("path", debug_of(e.path));
          },
          [&](const E::ContainsWorktree& e) {
            return rec("ContainsWorktree").field("path", debug_of(e.path)).field("nested", debug_of(e.nested));
          },
          [&](const E::HeadHoldsWork& e) {
            // The operation field goes to debug_of, not to operation_of, so a change to the table
            // of operation names above does not affect it.
            return rec("HeadHoldsWork")
                .field("name", debug_of(e.name))
                .field("path", debug_of(e.path))
                .field("operation", debug_of(e.operation))
                .field("head", debug_of(e.head));
          },
          [&](const E::CannotRemoveDefaultBranch& e) {
            return rec("CannotRemoveDefaultBranch").field("branch", debug_of(e.branch));
          },
          [&](const E::WorktreeLocked& e) {
            return rec("WorktreeLocked")
                .field("branch", debug_of(e.branch))
                .field("path", debug_of(e.path))
                .field("reason", debug_of(e.reason));
          },
          [&](const E::ConflictingChanges& e) {
            return rec("ConflictingChanges")
                .field("target_branch", debug_of(e.target_branch))
                .field("files", debug_of(e.files))
                .field("worktree_path", debug_of(e.worktree_path));
          },
          [&](const E::NotFastForward& e) {
            return rec("NotFastForward")
                .field("target_branch", debug_of(e.target_branch))
                .field("commits_formatted", debug_of(e.commits_formatted))
                .field("in_merge_context", flag_of(e.in_merge_context));
          },
          [&](const E::RebaseConflict& e) {
            return rec("RebaseConflict")
                .field("target_branch", debug_of(e.target_branch))
                .field("git_output", debug_of(e.git_output));
          },
          [&](const E::NotRebased& e) { return rec("NotRebased").field("target_branch", debug_of(e.target_branch)); },
          [&](const E::PushFailed& e) {
            return rec("PushFailed").field("target_branch", debug_of(e.target_branch)).field("error", debug_of(e.error));
          },
          [&](const E::MergeTargetDivergedFromUpstream& e) {
            // The two counts are printed as plain numbers. With 3 commits on one side and none on
            // the other, the end reads target_only: 3, upstream_only: 0.
            return rec("MergeTargetDivergedFromUpstream")
                .field("target_branch", debug_of(e.target_branch))
                .field("upstream", debug_of(e.upstream))
                .field("target_only", number_of(e.target_only))
                .field("upstream_only", number_of(e.upstream_only));
          },
          [&](const E::NotInteractive&) { return DebugValue::unit("NotInteractive"); },
          [&](const E::HookCommandNotFound& e) {
            return rec("HookCommandNotFound").field("name", debug_of(e.name)).field("available", debug_of(e.available));
          },
          [&](const E::HookSourceNotConfigured& e) {
            return rec("HookSourceNotConfigured")
                .field("source", debug_of(e.source))
                .field("hook_type", debug_of(e.hook_type))
                .field("other_source", debug_of(e.other_source));
          },
          [&](const E::ParseError& e) { return rec("ParseError").field("message", debug_of(e.message)); },
          [&](const E::LlmCommandFailed& e) {
            return rec("LlmCommandFailed")
                .field("command", debug_of(e.command))
                .field("error", debug_of(e.error))
                .field("reproduction_command", debug_of(e.reproduction_command));
          },
          [&](const E::ProjectConfigNotFound& e) {
            return rec("ProjectConfigNotFound").field("config_path", debug_of(e.config_path));
          },
          [&](const E::WorktreeNotFound& e) { return rec("WorktreeNotFound").field("branch", debug_of(e.branch)); },
          [&](const E::WorktreeSelectorNotFound& e) {
            return rec("WorktreeSelectorNotFound").field("selector", debug_of(e.selector));
          },
          [&](const E::WorktreeNotFoundAtPath& e) { return rec("WorktreeNotFoundAtPath").field("path", debug_of(e.path)); },
          [&](const E::WorktreePathNotOurs& e) {
            return rec("WorktreePathNotOurs")
                .field("path", debug_of(e.path))
                .field("occupant_registered_at", debug_of(e.occupant_registered_at));
          },
          [&](const E::RefCreateConflict& e) {
            // The number stands between ref_type and branch here, whereas BranchTracksDifferentRef
            // puts the branch first. Keep the two apart when editing them.
            return rec("RefCreateConflict")
                .field("ref_type", debug_of(e.ref_type))
                .field("number", number_of(e.number))
                .field("branch", debug_of(e.branch));
          },
          [&](const E::RefBaseConflict& e) {
            return rec("RefBaseConflict").field("ref_type", debug_of(e.ref_type)).field("number", number_of(e.number));
          },
          [&](const E::BranchTracksDifferentRef& e) {
            return rec("BranchTracksDifferentRef")
                .field("branch", debug_of(e.branch))
                .field("ref_type", debug_of(e.ref_type))
                .field("number", number_of(e.number));
          },
          [&](const E::NoRemoteForRepo& e) {
            return rec("NoRemoteForRepo")
                .field("owner", debug_of(e.owner))
                .field("repo", debug_of(e.repo))
                .field("suggested_url", debug_of(e.suggested_url));
          },
          [&](const E::CliApiError& e) {
            // The label differs from the member: it prints as stderr, while the member is
            // stderr_text, since stderr is a macro of the C standard library.
            return rec("CliApiError")
                .field("ref_type", debug_of(e.ref_type))
                .field("message", debug_of(e.message))
                .field("stderr", debug_of(e.stderr_text))
                .field("hint", debug_of(e.hint));
          },
          [&](const E::Other& e) { return rec("Other").field("message", debug_of(e.message)); },
          [&](const E::WithSwitchSuggestion& e) {
            // Recurses into the wrapped error, whose full form becomes the source field. A null
            // pointer prints None, but a present error is not wrapped in Some. The recursion ends
            // at the first error of another variant, or at a null source.
            return rec("WithSwitchSuggestion")
                .field("source", e.source ? git_error_of(*e.source) : DebugValue::unit("None"))
                .field("ctx", switch_context_of(e.ctx));
          },
      },
      v);
}

// Unwraps the error to its variant. It calls itself again, by way of variant_of, once for each
// level of WithSwitchSuggestion.
DebugValue git_error_of(const GitError& error) { return variant_of(error.variant()); }

}  // namespace

// The one entry point from outside; everything else sits in the unnamed namespace and can change
// without touching other files.
DebugValue GitError::debug() const { return git_error_of(*this); }

}  // namespace qv::git
