#pragma once
// Approval of the commands a project's checked-in configuration asks to run (project hooks,
// project aliases, the commit-message guidance). An approval covers one exact, unexpanded
// template text for one project identifier and is remembered in approvals.toml; --yes
// approves for the run and records nothing. Declining never fails: the caller goes on
// without the refused commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loading/project_identity.hpp"
#include "config/records/approvals.hpp"
#include "config/records/commands.hpp"
#include "config/records/project.hpp"
#include "errors/error.hpp"
#include "hooks/context.hpp"
#include "hooks/foreground.hpp"
#include "hooks/hook_type.hpp"

namespace qv::hooks {

// The hook types (a hook type's phase has its `HookType` value), then alias, then the commit
// guidance.
enum class CommandPhase {
  Alias = static_cast<int>(errors::kHookTypeCount),
  CommitTemplateAppend,
};
constexpr CommandPhase command_phase_of(HookType hook_type) { return static_cast<CommandPhase>(hook_type); }
// The hook type's name, "alias" or "commit-template-append".
std::string_view command_phase_name(CommandPhase phase);

// One project command shown for approval.
struct ApprovalItem {
  std::string template_;  // unexpanded
  std::optional<std::string> name;
  CommandPhase phase = CommandPhase::Alias;
  bool operator==(const ApprovalItem&) const = default;
};

// Every command of a project configuration that runs only once approved: the hooks in
// hook-type order (each step's commands in order), then the aliases by name (named by their
// own name, else the alias's), then the commit guidance when it is not blank (trimmed).
std::vector<ApprovalItem> collect_project_commands(const config::ProjectConfig& project);

// The identifier's last path component when it has a UTF-8 one, else the identifier.
std::string project_display_name(const config::ProjectIdentity& identity);

// The items whose template no matching approvals entry lists (deprecated variable names
// compared in their current spelling).
std::vector<ApprovalItem> filter_unapproved(const std::vector<ApprovalItem>& items, const config::Approvals& approvals,
                                            const config::ProjectIdentity& identity);
// The items' templates, in order.
std::vector<std::string> approval_templates(const std::vector<ApprovalItem>& items);

// Prints the heading and the items, then asks "Allow and remember? [y/N]" on stderr; only a
// trimmed "y"/"Y" is yes. Without a terminal on stdin the list is printed and the answer is
// the error "Cannot prompt for approval in non-interactive environment".
Result<bool> ask_approval(const std::vector<ApprovalItem>& items, std::string_view heading);

// True when the commands may run (approved before, approved now, or `yes`); false when the
// user declined. A failure to record the approval is a warning, not an error.
Result<bool> prompt_approval(const std::vector<ApprovalItem>& items, const config::ProjectIdentity& identity, bool yes);

// The collection when its project commands may run (each distinct template asked once),
// none when declined.
Result<std::optional<std::vector<CollectedHookEntry>>> approve_hooks(
    std::vector<CollectedHookEntry> entries, const std::optional<config::ProjectIdentity>& identity, bool yes);

// The project commands of `type` in `collected` that `approvals` do not cover for the
// project (none covers anything without a project identifier), each once, in configured order.
std::vector<std::string> unapproved_project_commands(const CollectedHooks& collected, HookType type,
                                                     const std::optional<config::Approvals>& approvals);

// Keeps of `collected` what may run without asking: every user command, and a project hook
// table only when `approvals` cover each of its commands for the project; hook types left
// without commands go. For runs that never ask (`step prune`, the picker's removals).
void retain_approved_commands(CollectedHooks& collected, const std::optional<config::Approvals>& approvals);

// Whether the project's commands of these types (narrowed by the filters) may run.
Result<bool> approve_hook_type(const CommitContext& ctx, const std::vector<HookType>& hook_types,
                               const std::vector<NameFilter>& filters);

// The project's pre-commit and post-commit commands; on refusal prints `declined_message` as
// an info line.
Result<bool> approve_commit_hooks(const CommitContext& ctx, std::string_view declined_message);

// Every command of a project alias, named by its own name or else the alias's.
Result<bool> alias_approve(const config::CommandConfig& commands, std::string_view alias_name,
                           const config::ProjectIdentity& identity, bool yes);

// The project's commit guidance (`template-append`, trimmed) when there is one and it is
// approved; none otherwise.
Result<std::optional<std::string>> approve_commit_guidance(const CommitContext& ctx);
// With `ask` and a non-blank LLM command, `approve_commit_guidance`; else the same text read
// without asking.
Result<std::optional<std::string>> project_commit_guidance(const CommitContext& ctx,
                                                           const std::optional<std::string>& llm_command, bool ask);

// For `qv config approvals add`: the list under "Approving N commands for <name> (--yes):",
// or under "Review N commands for <name>:" followed by the question and its answer.
void print_approvals_add_list(const std::vector<ApprovalItem>& items, std::string_view identifier);
Result<bool> ask_approvals_add(const std::vector<ApprovalItem>& items, std::string_view identifier);

}  // namespace qv::hooks
