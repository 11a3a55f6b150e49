#pragma once
// Text forms of records shared with other subsystems, as messages, prompts and logs show
// them. The records belong to their subsystems; these functions fix only the texts.

#include <optional>
#include <string>
#include <string_view>

namespace qv::output::display {

// ProjectCommandKind: a hook type writes its own name ("post-start"); the other kinds:
inline constexpr std::string_view kAliasKind = "alias";
inline constexpr std::string_view kCommitTemplateAppendKind = "commit-template-append";

// The heading of a project command in approval prompts and listings: "kind:" or
// "kind \x1b[1mname\x1b[22m:", the name (from the project's configuration) escaped for display.
std::string project_command_heading(std::string_view kind, const std::optional<std::string>& name);

}  // namespace qv::output::display
