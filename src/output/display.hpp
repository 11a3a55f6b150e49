#pragma once
// Text forms of records shared with other subsystems, as messages, prompts and logs show
// them. The records belong to their subsystems; these functions fix only the texts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/parse_error.hpp"

namespace qv::output::display {

// ProjectCommandKind: a hook type writes its own name ("post-start"); the other kinds:
inline constexpr std::string_view kAliasKind = "alias";
inline constexpr std::string_view kCommitTemplateAppendKind = "commit-template-append";

// The heading of a project command in approval prompts and listings: "kind:" or
// "kind \x1b[1mname\x1b[22m:", the name (from the project's configuration) escaped for display.
std::string project_command_heading(std::string_view kind, const std::optional<std::string>& name);

// The source of a configuration file; config::kind_word names it ("User config", …).
using ConfigSource = config::ConfigKind;
// "User config @ ~/.config/quorvel/config.toml failed to parse" (config::ConfigParseError::message).
std::string config_parse_failure(ConfigSource source, const std::filesystem::path& path);

// What a JSON decoding error says was expected of a Gitea record: "struct GiteaPr".
std::string gitea_expectation(std::string_view record_name);

}  // namespace qv::output::display
