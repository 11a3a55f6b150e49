#pragma once
// The coding agents `qv config show` reports on: whether each is present, Claude Code's
// configuration directory and status line, and the six agent sections (CLAUDE CODE, CODEX,
// OPENCODE, OH-MY-PI, PI, GEMINI CLI), each only for an agent that is present.
//
// Presence: QUORVEL_TEST_<AGENT>_INSTALLED, when set to valid UTF-8, decides alone ("1" is
// present, anything else absent); otherwise the agent's program is looked up on PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::commands::config::show {

bool claude_cli_available();
bool codex_cli_available();
bool opencode_cli_available();
bool omp_installed();
bool pi_installed();
bool gemini_cli_available();

// CLAUDE_CONFIG_DIR when set and not empty ("~" and "~/…" under the home directory), else
// ~/.claude; none when the home directory is needed and unknown.
std::optional<std::filesystem::path> claude_config_dir();
// settings.json holds an object `statusLine` whose string `command` has the words "list"
// "statusline" one after the other. False on every failure.
bool claude_statusline_configured();

// The heading and the state of a plug-in that is one file: installed when current, outdated
// when it exists, else not installed, with the command that installs or updates it.
std::string plugin_section(std::string_view label, std::string_view command, bool current, bool exists);

Result<void> render_codex(std::string& out);
Result<void> render_gemini_extension(std::string& out);
// Every section of an agent that is present, each after one empty line.
Result<void> render_agent_sections(std::string& out);

}  // namespace qv::commands::config::show
