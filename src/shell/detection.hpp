#pragma once
// Recognising init lines in startup files, in the current form and the older ones, and the
// scan of every startup and wrapper file that `config show` reports.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "shell/shell.hpp"

namespace qv::shell::detection {

namespace fs = std::filesystem;

// Stands for the command name inside the templates of `parse_init_line`.
inline constexpr std::string_view kCommandPlaceholder = "QUORVEL_COMMAND";

struct InitLineMatch {
  std::string command;  // as written in the line (may be "git qv")
  Shell shell = Shell::Bash;
  bool current = true;  // false only for a PowerShell line without " | Out-String"
};

struct ScanLine {
  std::string text;
  size_t line_number = 0;
};

// An alias that runs the program directly instead of through the shell function.
struct BypassAlias {
  std::string name;
  std::string target;
  std::string line;
  size_t line_number = 0;
};

struct ConfigFileScan {
  fs::path path;
  std::vector<ScanLine> init_lines;
  std::vector<ScanLine> mentions;
  std::vector<BypassAlias> aliases;
};

std::optional<InitLineMatch> parse_init_line(std::string_view line);
// The command name when `line` is `tmpl` with its placeholders replaced by one valid name.
std::optional<std::string> match_line_template(std::string_view line, std::string_view tmpl);
// The shell of a current init line for `cmd` (git-qv also matches "git qv"; ".exe" ignored).
std::optional<Shell> match_init_line(std::string_view line, std::string_view cmd);
// Whether `cmd` occurs in `line` as a word (no letter, digit, "_" or "-" on either side).
bool mentions_word(std::string_view line, std::string_view cmd);
// The bypassing alias a line defines, if any.
std::optional<BypassAlias> bypass_alias(std::string_view trimmed, std::string_view raw, size_t line_number,
                                        std::string_view cmd);

// Every startup and wrapper file with a finding, in candidate order.
Result<std::vector<ConfigFileScan>> scan_shell_configs(std::string_view cmd);

}  // namespace qv::shell::detection
