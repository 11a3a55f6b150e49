#pragma once
// The commit step that `step commit`, `merge` and `step squash` share: staging, the
// pre-commit hooks, the guidance approval, the commit with a generated message, and the
// post-commit hooks planned for the end of the command.
//
//   DeferredHooks deferred(ctx.repo);
//   auto made = commit_with_hooks({.guidance = GuidanceChoice::undecided(), .context = ctx,
//                                  .hook_mode = HookMode::Run, .stage_mode = StageMode::All}, deferred);
//   if (made.ok()) QV_TRY_VOID(deferred.start());

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/step_result.hpp"
#include "config/records/sections.hpp"
#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "git/repository/working_tree.hpp"
#include "hooks/background.hpp"
#include "hooks/context.hpp"
#include "styling/style.hpp"

namespace qv::commands::commit {

// The background hooks a command collects while it runs, started only after its own work
// succeeded; on failure the command takes them out unstarted.
using DeferredHooks = qv::hooks::PendingHooks;

enum class HookMode {
  Run,            // hooks run
  SkippedByFlag,  // --no-hooks: a note when a pre-commit hook would have run
  Declined,       // the approval was refused: hooks are skipped silently
};

// The project's commit-message guidance as the commit step receives it.
struct GuidanceChoice {
  enum class Kind { Undecided, None, Some };
  Kind kind = Kind::Undecided;
  std::string text;  // Some

  static GuidanceChoice undecided() { return {}; }
  static GuidanceChoice none() { return {Kind::None, {}}; }
  static GuidanceChoice some(std::string text) { return {Kind::Some, std::move(text)}; }
  // None for an absent text.
  static GuidanceChoice settled(const std::optional<std::string>& text) { return text ? some(*text) : none(); }
  std::optional<std::string> settled_text() const {
    return kind == Kind::Some ? std::optional<std::string>(text) : std::nullopt;
  }
};

struct CommitOutcome {
  std::string commit;  // the new HEAD's full id
  std::string message;
  qv::config::StageMode stage_mode = qv::config::StageMode::All;
  bool operator==(const CommitOutcome&) const = default;
};

// A commit's result; its error may carry the commit that was made before a later step failed.
using CommitResult = StepResult<CommitOutcome>;

struct CommitOptions {
  GuidanceChoice guidance;
  const qv::hooks::CommitContext& context;
  std::optional<std::string> target{};  // the hooks' `target` variable
  bool no_squash_note = false;          // "no squashing needed" in the progress line
  HookMode hook_mode = HookMode::Run;
  qv::config::StageMode stage_mode = qv::config::StageMode::All;
};

// After a success the deferred hooks start (a failure to start them becomes the error, what
// was made is kept); after a failure they are dropped unstarted.
template <class T>
void start_or_drop(DeferredHooks& deferred, StepResult<T>& result) {
  if (!result.ok()) {
    (void)deferred.take();
    return;
  }
  if (auto started = deferred.start(); !started) result.error = std::move(started).error();
}

// Stages, runs the pre-commit hooks (then stages again), settles the guidance, commits, and
// appends the post-commit groups to `deferred`.
CommitResult commit_with_hooks(const CommitOptions& options, DeferredHooks& deferred);

// "Nothing to commit" when nothing is staged; else the progress line (when asked), the
// message, `git commit` and "Committed changes @ <short>".
CommitResult commit_changes(const qv::config::CommitGenerationConfig& settings, const std::optional<std::string>& guidance,
                            const git::WorkingTree& worktree, bool show_progress, bool no_squash_note,
                            qv::config::StageMode stage_mode);

// The hint that the built-in message is used, when no generation command is configured.
void warn_fallback_message(const qv::config::CommitGenerationConfig& settings);

// The first line in bold, the rest unchanged; "" for "".
std::string format_message_for_display(std::string_view message);
// A generated message under its progress line: escaped (it is agent output), first line
// bold, in the gutter.
void print_message(std::string_view message);

// " (2 files, +26)" with the parenthesised part in bright black, the colour of the
// surrounding text (`resume`, when it has one) restored after it; "" for no parts.
std::string stat_parts_suffix(const std::vector<std::string>& parts, std::optional<styling::Color> resume = std::nullopt);

// "all", "tracked", "none".
std::string stage_mode_word(qv::config::StageMode mode);

// Whether a pre-commit hook is configured for the context's project (user or project file).
Result<bool> has_pre_commit_hook(const qv::hooks::CommitContext& ctx);
// "Skipping pre-commit hooks (--no-hooks)" when there is one to skip.
Result<void> note_skipped_pre_commit(const qv::hooks::CommitContext& ctx);

// The post-commit groups for `ctx`'s worktree, appended to `deferred`.
Result<void> plan_post_commit(const qv::hooks::CommitContext& ctx, const qv::hooks::VarPairs& vars,
                              DeferredHooks& deferred);

}  // namespace qv::commands::commit
