#pragma once
// The agent tools the set-up offer knows: their executables, their documented commands (read
// from the commented user configuration) and the instructions file of Codex.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::llm::commit_generation {

enum class CodingTool { Claude, Codex, OpenCode };

struct ToolInfo {
  CodingTool tool;
  std::string_view executable;  // also the name the question shows
  std::string_view heading;     // its heading in the commented configuration
};

// In the order of detection.
inline constexpr std::array<ToolInfo, 3> kCodingTools{{
    {CodingTool::Claude, "claude", "Claude Code"},
    {CodingTool::Codex, "codex", "Codex"},
    {CodingTool::OpenCode, "opencode", "OpenCode"},
}};

// Heading to command, from a commented configuration text (LF or CRLF): a "# ### <heading>"
// line names the tool, and the next "# command = ..." line, read as TOML, is its command.
std::map<std::string, std::string> read_tool_commands(std::string_view template_text);
// The command documented for a tool in the built-in user configuration (read once).
std::optional<std::string> command_for_tool(CodingTool tool);

// Whether `name` is an executable on PATH.
bool find_on_path(std::string_view name);
// The first tool of `kCodingTools` found on PATH.
std::optional<ToolInfo> detect_tool();

// `<home>/.codex/quorvel-commit-instructions.txt`; none without a home directory.
std::optional<std::filesystem::path> codex_instructions_path();
// Creates the file with the content "." when nothing is there (true); keeps an existing
// non-empty file (false); refuses a link, a directory or an empty file.
Result<bool> prepare_codex_instructions(const std::filesystem::path& path);

}  // namespace qv::llm::commit_generation
