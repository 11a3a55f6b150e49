#pragma once
// `qv hook show [type] [--expanded] [--format text|json]`: the configured hooks of the
// current repository, user then project, with the approval state of project commands.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/loading/project_identity.hpp"
#include "config/records/approvals.hpp"
#include "config/records/commands.hpp"
#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"
#include "hooks/context.hpp"

namespace qv::commands::hook_commands {

struct HookShowRow {
  std::optional<std::string> name;
  std::string template_;
  std::optional<std::string> expanded;  // with --expanded only
};

Result<void> handle_hook_show(const std::optional<std::string>& hook_type, bool expanded, bool json);

// The configured entries of a hook table in type order.
std::vector<std::pair<errors::HookType, qv::config::CommandConfig>> configured_hooks(const qv::config::HooksConfig& hooks);

// One row per command, in step and table order; with a context each also expanded as a
// manual run would expand it (a failed expansion is shown as a "# …" line above the template).
Result<std::vector<HookShowRow>> hook_show_rows(const qv::config::CommandConfig& commands,
                                                const hooks::CommitContext* ctx, errors::HookType hook_type,
                                                errors::HookSource source);

// What `hook show` needs to mark project commands.
struct ApprovalState {
  qv::config::Approvals approvals;
  std::optional<qv::config::ProjectIdentity> identity;
  bool needs_approval(errors::HookSource source, const std::string& template_text) const;
};

Result<void> render_hook_section(std::string& out, const std::vector<std::pair<errors::HookType, qv::config::CommandConfig>>& entries,
                         errors::HookSource source, const ApprovalState& approvals,
                         const std::optional<errors::HookType>& filter, const hooks::CommitContext* ctx);

Result<void> hook_json_records(nlohmann::ordered_json& records, errors::HookType hook_type, errors::HookSource source,
                               const qv::config::CommandConfig& commands, const ApprovalState& approvals,
                               const hooks::CommitContext* ctx);

}  // namespace qv::commands::hook_commands
