#include "hooks/approval.hpp"

namespace qv::hooks {

namespace {
Error not_built() { return Error::msg("command approval is not built yet"); }
}  // namespace

CommandPhase command_phase_of(HookType hook_type) { return static_cast<CommandPhase>(static_cast<int>(hook_type)); }
std::string_view command_phase_name(CommandPhase) { return "alias"; }
std::string project_display_name(const config::ProjectIdentity& identity) { return identity.identifier; }
std::vector<ApprovalItem> filter_unapproved(const std::vector<ApprovalItem>& items, const config::Approvals&,
                                            const config::ProjectIdentity&) {
  return items;
}
std::vector<std::string> approval_templates(const std::vector<ApprovalItem>&) { return {}; }
Result<bool> ask_approval(const std::vector<ApprovalItem>&, std::string_view) { return not_built(); }
Result<bool> prompt_approval(const std::vector<ApprovalItem>&, const config::ProjectIdentity&, bool) {
  return not_built();
}
Result<std::optional<std::vector<CollectedHookEntry>>> approve_hooks(std::vector<CollectedHookEntry>,
                                                                     const std::optional<config::ProjectIdentity>&,
                                                                     bool) {
  return not_built();
}
Result<bool> approve_hook_type(const CommitContext&, const std::vector<HookType>&, const std::vector<NameFilter>&) {
  return not_built();
}
Result<bool> approve_commit_hooks(const CommitContext&, std::string_view) { return not_built(); }
Result<bool> alias_approve(const config::CommandConfig&, std::string_view, const config::ProjectIdentity&, bool) {
  return not_built();
}
Result<std::optional<std::string>> approve_commit_guidance(const CommitContext&) { return not_built(); }
Result<std::optional<std::string>> project_commit_guidance(const CommitContext&, const std::optional<std::string>&,
                                                           bool) {
  return not_built();
}
void print_approvals_add_list(const std::vector<ApprovalItem>&, std::string_view) {}
Result<bool> ask_approvals_add(const std::vector<ApprovalItem>&, std::string_view) { return not_built(); }

}  // namespace qv::hooks
