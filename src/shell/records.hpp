#pragma once
// The plans and results of installing and removing shell integration, shared by the file
// layer (configure.hpp), the commands, their reports and `config show`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace qv::shell {

namespace fs = std::filesystem;

// What install did or would do to one file.
enum class ConfigAction { Added, AlreadyExists, Created, WouldAdd, WouldCreate };

// "Added", "Already configured", "Created", "Will add", "Will create".
std::string_view action_label(ConfigAction action);

// "shell extension" for fish (its completions are a file of their own), else
// "shell extension & completions".
std::string_view integration_word(Shell shell);

struct ConfigureResult {
  fs::path path;
  std::string config_line;  // the shell's init line for the command name
  Shell shell = Shell::Bash;
  ConfigAction action = ConfigAction::WouldAdd;
};

struct CompletionResult {
  fs::path path;
  std::optional<std::string> previous_content;  // none: the file did not exist at planning
  Shell shell = Shell::Fish;
  ConfigAction action = ConfigAction::WouldCreate;
};

// A shell installed on the machine but left alone: its startup file (fish, nu: the
// directory of its wrapper file) was not found.
struct SkippedShell {
  Shell shell = Shell::Bash;
  fs::path path;
};

// A wrapper file at a location older versions used.
struct DeprecatedFile {
  Shell shell = Shell::Fish;
  fs::path path;
};

struct InstallResult {
  std::vector<ConfigureResult> configured;
  std::vector<CompletionResult> completion_results;
  std::vector<SkippedShell> skipped;
  std::vector<std::string> errors;
  std::vector<DeprecatedFile> deprecated;
  bool zsh_needs_compinit = false;
};

// One entry of an uninstall plan.
struct PlannedRemoval {
  enum class Kind { RemoveFile, RemoveLines };
  Kind kind = Kind::RemoveFile;
  std::string expected_content;     // RemoveFile: the whole text the scan read
  std::vector<std::string> lines;   // RemoveLines: as the file holds them, without endings
  fs::path path;
  std::vector<std::string> shown_lines;  // RemoveLines: trimmed; after applying, those removed
  std::optional<fs::path> superseded_by;  // a fish wrapper in the legacy conf.d directory
  Shell shell = Shell::Bash;
};

struct UninstallResult {
  std::vector<PlannedRemoval> removed;
  std::vector<PlannedRemoval> removed_completions;
  std::vector<std::pair<Shell, fs::path>> not_found;
  std::vector<std::pair<Shell, fs::path>> completions_not_found;
};

struct UninstallOutcome {
  std::vector<PlannedRemoval> applied;
  std::vector<std::pair<Shell, fs::path>> not_found;
};

}  // namespace qv::shell
