#pragma once
// `GitError`: every git-related failure a user must be told about, with its headline, its
// styled report (error line, details in the gutter, hints with suggested commands) and its
// diagnostic form. Also the queries over whole error chains that the error printer and the
// exit code rely on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "errors/debug_value.hpp"
#include "errors/error.hpp"
#include "errors/failed_command.hpp"
#include "errors/hook_kinds.hpp"
#include "git/repository/working_tree_state.hpp"
#include "path/command.hpp"

namespace qv::git {

namespace fs = std::filesystem;
using errors::FailedCommand;
using errors::SwitchSuggestionCtx;

// The kind of review reference a forge uses: GitHub, Gitea, Azure DevOps `Pr`; GitLab `Mr`.
enum class RefType { Pr, Mr };
std::string_view ref_label(RefType t);   // "PR" / "MR"
std::string_view ref_plural(RefType t);  // "PRs" / "MRs"
std::string_view ref_sigil(RefType t);   // "#" / "!"
std::string_view ref_prefix(RefType t);  // "pr:" / "mr:"
errors::DebugValue debug_of(RefType t);  // `Pr` / `Mr`

// What a stale worktree still holds: staged changes, or an operation in progress.
struct StaleWorktreeWork {
  std::optional<OperationState> operation;  // none: staged changes
  static StaleWorktreeWork staged_changes() { return {}; }
  static StaleWorktreeWork in_progress(OperationState s) { return {s}; }
};

// A new variant is its struct here, its place in `Variant`, and its one block in error.cpp
// (headline and report); its name is the struct's.
class GitError {
 public:
  struct DetachedHead {
    std::optional<std::string> action;
    std::optional<fs::path> worktree;
  };
  struct OperationInProgress {
    std::string action;
    std::optional<std::string> branch;
  };
  struct UnmergedPaths {
    std::string action;
    std::vector<std::string> files;
  };
  struct UncommittedChanges {
    std::optional<std::string> action;
    std::optional<std::string> branch;
    bool force_hint = false;
    std::vector<std::string> dirty_files;
  };
  struct BranchAlreadyExists {
    std::string branch;
  };
  struct BranchNotFound {
    std::string branch;
    bool show_create_hint = false;
    std::optional<std::string> last_fetch_ago;
    std::optional<RefType> pr_mr_platform;
  };
  struct InvalidBranchName {
    std::string name;
  };
  struct ReferenceNotFound {
    std::string reference;
    std::optional<std::string> flag;
  };
  struct StaleDefaultBranch {
    std::string branch;
  };
  struct UnbornDefaultBranch {
    std::string branch;
  };
  struct InteractivePickerRequiresTerminal {};
  struct WorktreeMissing {
    std::string branch;
    std::optional<fs::path> repairable_at;
  };
  struct StaleWorktreeHoldsWork {
    std::string branch;
    fs::path path;
    bool directory_remains = false;
    StaleWorktreeWork work;
  };
  struct BranchDeletionFailed {
    std::string branch;
    std::optional<fs::path> removed_worktree;
    Error error;
  };
  struct RemoteOnlyBranch {
    std::string branch;
    std::string remote;
  };
  struct WorktreePathOccupied {
    std::string branch;
    fs::path path;
    std::optional<std::string> occupant;
  };
  struct WorktreePathExists {
    std::string branch;
    fs::path path;
    bool create = false;
    bool from_path_flag = false;
  };
  struct WorktreeCreationFailed {
    std::string branch;
    std::optional<std::string> base_branch;
    std::string error;
    std::optional<FailedCommand> command;
    bool leftover_branch = false;
  };
  struct BranchNamespaceConflict {
    std::string branch;
    std::string conflicting;
  };
  struct WorktreeRemovalFailed {
    std::string branch;
    fs::path path;
    Error error;
    std::optional<std::vector<std::string>> remaining_entries;
  };
  struct CannotRemoveMainWorktree {};
  // Removing the worktree would delete submodule commits that no remote holds, or the
  // uncommitted changes of a submodule; --force does not override it.
  struct SubmoduleCommitsUnpushed {
    std::optional<std::string> branch;
    std::vector<std::string> submodules;  // with commits on no remote
    std::vector<std::string> dirty = {};  // with uncommitted changes
    std::optional<fs::path> path = {};    // the worktree, for the command that discards it
  };
  // Another worktree (or the repository itself) lies inside the one to remove.
  struct ContainsWorktree {
    fs::path path;
    fs::path nested;
  };
  // Only the worktree's HEAD holds commits: a detached HEAD on no branch, tag or
  // remote-tracking branch, or a git operation stopped half-way.
  struct HeadHoldsWork {
    std::string name;
    fs::path path;
    std::optional<std::string> operation;  // "rebase", "merge", …; none: detached HEAD
    std::string head;
  };
  struct CannotRemoveDefaultBranch {
    std::string branch;
  };
  struct WorktreeLocked {
    std::string branch;
    fs::path path;
    std::optional<std::string> reason;
  };
  struct ConflictingChanges {
    std::string target_branch;
    std::vector<std::string> files;
    fs::path worktree_path;
  };
  struct NotFastForward {
    std::string target_branch;
    std::string commits_formatted;
    bool in_merge_context = false;
  };
  struct RebaseConflict {
    std::string target_branch;
    std::string git_output;
  };
  struct NotRebased {
    std::string target_branch;
  };
  struct PushFailed {
    std::string target_branch;
    std::string error;
  };
  struct MergeTargetDivergedFromUpstream {
    std::string target_branch;
    std::string upstream;
    uint64_t target_only = 0;    // commits the local target has and its upstream lacks
    uint64_t upstream_only = 0;  // and the other way round
  };
  struct NotInteractive {};
  struct HookCommandNotFound {
    std::string name;
    std::vector<std::string> available;
  };
  struct HookSourceNotConfigured {
    std::string source;
    errors::HookType hook_type;
    std::optional<std::string> other_source;
  };
  struct ParseError {
    std::string message;
  };
  struct LlmCommandFailed {
    std::string command;
    std::string error;
    std::optional<std::string> reproduction_command;
  };
  struct ProjectConfigNotFound {
    fs::path config_path;
  };
  struct WorktreeNotFound {
    std::string branch;
  };
  struct WorktreeSelectorNotFound {
    std::string selector;
  };
  struct WorktreeNotFoundAtPath {
    fs::path path;
  };
  struct WorktreePathNotOurs {
    fs::path path;
    std::optional<fs::path> occupant_registered_at;
  };
  struct RefCreateConflict {
    RefType ref_type;
    uint32_t number = 0;
    std::string branch;
  };
  struct RefBaseConflict {
    RefType ref_type;
    uint32_t number = 0;
  };
  struct BranchTracksDifferentRef {
    std::string branch;
    RefType ref_type;
    uint32_t number = 0;
  };
  struct NoRemoteForRepo {
    std::string owner;
    std::string repo;
    std::string suggested_url;
  };
  struct CliApiError {
    RefType ref_type;
    std::string message;
    std::string stderr_text;
    std::optional<std::string> hint;
  };
  struct Other {
    std::string message;
  };
  struct WithSwitchSuggestion {
    std::shared_ptr<const GitError> source;
    SwitchSuggestionCtx ctx;
  };

  using Variant =
      std::variant<DetachedHead, OperationInProgress, UnmergedPaths, UncommittedChanges, BranchAlreadyExists,
                   BranchNotFound, InvalidBranchName, ReferenceNotFound, StaleDefaultBranch, UnbornDefaultBranch,
                   InteractivePickerRequiresTerminal, WorktreeMissing, StaleWorktreeHoldsWork, BranchDeletionFailed,
                   RemoteOnlyBranch, WorktreePathOccupied, WorktreePathExists, WorktreeCreationFailed,
                   BranchNamespaceConflict, WorktreeRemovalFailed, CannotRemoveMainWorktree, SubmoduleCommitsUnpushed,
                   ContainsWorktree, HeadHoldsWork, CannotRemoveDefaultBranch,
                   WorktreeLocked, ConflictingChanges, NotFastForward, RebaseConflict, NotRebased, PushFailed,
                   MergeTargetDivergedFromUpstream, NotInteractive, HookCommandNotFound, HookSourceNotConfigured,
                   ParseError, LlmCommandFailed, ProjectConfigNotFound, WorktreeNotFound, WorktreeSelectorNotFound,
                   WorktreeNotFoundAtPath, WorktreePathNotOurs, RefCreateConflict, RefBaseConflict,
                   BranchTracksDifferentRef, NoRemoteForRepo, CliApiError, Other, WithSwitchSuggestion>;

  GitError(Variant value) : v_(std::move(value)) {}  // NOLINT(implicit)
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, GitError> && !std::is_same_v<std::decay_t<T>, Variant> &&
             std::is_constructible_v<Variant, T &&>)
  GitError(T&& variant) : v_(std::forward<T>(variant)) {}  // NOLINT(implicit)

  // `WorktreeMissing` for a branch whose registered worktree at `path` is unusable;
  // repairable there when the directory still exists.
  static GitError for_branch_without_worktree(const fs::path& path, std::string branch);
  // Wraps `source` so that suggested `qv switch` commands repeat the user's arguments.
  static GitError with_switch_suggestion(GitError source, SwitchSuggestionCtx ctx);

  const Variant& variant() const { return v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  // One line, names in bold, no colour and no glyph.
  std::string headline() const;
  // The headline without escape sequences.
  std::string message() const;
  // The variant's name and its fields, `BranchNotFound { branch: "x", … }` (error/debug.cpp).
  errors::DebugValue debug() const;
  // Appends the styled report; `ctx` is the switch-suggestion context, if any.
  void render_styled(std::string& out, const SwitchSuggestionCtx* ctx = nullptr) const;
  std::string render() const {
    std::string out;
    render_styled(out);
    return out;
  }

 private:
  Variant v_;
};

}  // namespace qv::git

namespace qv::errors {
struct ChainLink;
}

namespace qv::git::error {

// The styled report of one link of a chain, for the types that have one.
std::optional<std::string> styled_message(const errors::ChainLink& link);
// The styled report of the first link of the chain that has one.
std::optional<std::string> first_in_chain(const Error& error);
// The display texts of the chain, outermost first, joined by ": ".
std::string format_error_chain(const Error& error);
// Adds to `command` the context's flags (before an existing "--") and its trailing
// arguments (after that "--", or after a new one).
void apply_switch_suggestion(path::ShellCommand& command, const SwitchSuggestionCtx& ctx);
// The hint for a branch name that is a number: how to switch to that PR or MR.
std::string pr_switch_suggestion(uint32_t number, std::optional<RefType> platform, const SwitchSuggestionCtx* ctx);
// "1 path with unresolved conflicts" / "{n} paths with unresolved conflicts".
std::string describe_unresolved_paths(size_t count);
// The text shown under a failed deletion or removal: a failed child's output, or the
// failure's outermost text when a link has a report of its own, else the whole chain.
std::string failure_detail(const Error& error);

}  // namespace qv::git::error

#include "shell_exec/command_error_report.hpp"
#include "shell_exec/exit_code.hpp"

namespace qv::git::error {
using errors::error_exit_code;
using errors::interrupt_exit_signal;
using errors::join_output;
}  // namespace qv::git::error
