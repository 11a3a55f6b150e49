#pragma once
// The pieces the approvals listings and messages are drawn with.

#include <string>
#include <string_view>
#include <vector>

#include "config/records/approvals.hpp"
#include "config/loading/project_identity.hpp"
#include "errors/error.hpp"
#include "hooks/approval.hpp"

namespace qv::commands::config::approvals {

// A command as highlighted shell text in the gutter, escaped for the terminal, ending in a
// line feed.
std::string shell_gutter(std::string_view command);

// The title in cyan, then per command the symbol, its label and the command in the gutter,
// or "(none)" as a hint when there are none.
void render_command_section(std::string& page, std::string_view title, std::string_view symbol,
                            const std::vector<hooks::ApprovalItem>& commands);

// The hint that approvals under `*` pattern entries matching the project still apply (and
// where to change them); nothing when none matches.
Result<void> print_pattern_note(const qv::config::Approvals& approvals, const qv::config::ProjectIdentity& identity);

}  // namespace qv::commands::config::approvals
