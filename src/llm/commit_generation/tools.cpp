/*
 * Finds an installed agent tool, looks up its documented command and prepares the instructions
 * file that Codex needs. The tool table links the parts: its executable name drives the PATH
 * search and its heading is the key into the commands parsed from the commented configuration
 * template. Those commands are parsed on first use and then shared by later lookups.
 */
#include "llm/commit_generation/tools.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "config/templates.hpp"
#include "path/path.hpp"
#include "shell_exec/shell.hpp"
#include "toml/document.hpp"
#include "utils/fs.hpp"
#include "utils/text.hpp"

namespace qv::llm::commit_generation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeadingPrefix = "# ### ";
constexpr std::string_view kCommandPrefix = "# command = ";

std::optional<std::string> command_of_line(std::string_view line) {
  // Dropping the two bytes of "# " leaves a one-line TOML document, so the parser handles quoting
  // and escapes. The caller has already matched the command prefix, which guarantees the line is
  // long enough. A value that is not a string gives no command.
  auto doc = toml::parse(std::string(line.substr(2)));
  if (!doc) return std::nullopt;
  const toml::Value* value = doc->root().get("command");
  if (!value || !value->as_string()) return std::nullopt;
  return *value->as_string();
}

std::string path_shown(const fs::path& path) { return path::format_path_for_display(path); }

}  // namespace

std::map<std::string, std::string> read_tool_commands(std::string_view template_text) {
  std::map<std::string, std::string> commands;
  std::optional<std::string> heading;
  for (std::string_view line : utils::split(template_text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kHeadingPrefix)) {
      heading = std::string(utils::trim(line.substr(kHeadingPrefix.size())));
    } else if (line.starts_with(kCommandPrefix) && heading) {
      // The heading is used up by the first command line below it, even one that fails to parse,
      // so later examples under the same heading are ignored. "# ### Codex" followed by two
      // command lines yields only the first. If a heading appears twice, its later command
      // replaces the earlier one.
      if (auto command = command_of_line(line)) commands[*heading] = std::move(*command);
      heading.reset();
    }
  }
  return commands;
}

std::optional<std::string> command_for_tool(CodingTool tool) {
  static const std::map<std::string, std::string> commands = read_tool_commands(config::USER_CONFIG_TEMPLATE);
  // The heading in the table must equal the template's heading exactly, including case; renaming
  // one without the other makes the lookup return nothing.
  for (const auto& info : kCodingTools)
    if (info.tool == tool)
      if (auto it = commands.find(std::string(info.heading)); it != commands.end()) return it->second;
  return std::nullopt;
}

bool find_on_path(std::string_view name) { return shell_exec::find_executable(name).has_value(); }

// Table order sets the preference: with both claude and codex installed, claude is chosen.
std::optional<ToolInfo> detect_tool() {
  for (const auto& info : kCodingTools)
    if (find_on_path(info.executable)) return info;
  return std::nullopt;
}

std::optional<fs::path> codex_instructions_path() {
  auto home = path::home_dir();
  if (!home) return std::nullopt;
  return *home / ".codex" / "quorvel-commit-instructions.txt";
}

Result<bool> prepare_codex_instructions(const fs::path& path) {
  struct stat st {};
  // lstat examines the entry itself, so a symbolic link, even a dangling one, counts as present
  // and is refused by the regular file check below.
  if (::lstat(path.c_str(), &st) != 0) {
    fs::path parent = path.parent_path();
    // A bare file name has an empty parent and is rejected before any directory is created.
    if (parent.empty()) return Error::msg("Codex instructions path has no parent directory");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::msg(ec.message()).context(fmt::format("Failed to create {}", path_shown(parent)));
    // The single character makes the file nonempty, as the size check below requires; an empty
    // file would be refused on the next call.
    auto written = utils::write_atomic(path, ".", utils::AtLink::FollowToRegularFile);
    if (!written) return std::move(written).error().context(fmt::format("Failed to write {}", path_shown(path)));
    return true;
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0)
    return Error::msg(fmt::format("Codex instructions file must be a nonempty file: {}", path_shown(path)));
  return false;
}

}  // namespace qv::llm::commit_generation
