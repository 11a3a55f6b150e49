#pragma once
// Stand-in for an external program in automated runs: the executable started under another
// program's name (a link named `gh`, `glab`, `tea`, `az`, an agent tool…) with
// QUORVEL_TEST_MOCK_CONFIG_DIR holding "<name>.json" answers from that file, appends its
// arguments to "<name>.calls" in QUORVEL_TEST_MOCK_CALL_LOG_DIR, and exits.
//
// The configuration ("version" printed for --version; "commands" keyed by the first three
// arguments, the first two, the first, or "_default", tried in that order):
//   {"version": "gh version 2.0", "commands": {"pr list": {"output": "[]"},
//    "_default": {"stderr": "unknown\n", "exit_code": 1}}}
// A response may name a `file` (relative to the directory) to print instead of `output`,
// and a `wait_for_file` that must exist before it answers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace qv::main::mock_stub {

struct CommandResponse {
  int32_t exit_code = 0;
  std::optional<std::filesystem::path> wait_for_file;
  std::optional<std::string> output;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> stderr_text;
  bool operator==(const CommandResponse&) const = default;
};

struct Config {
  std::optional<std::string> version;
  std::map<std::string, CommandResponse> commands;  // a key given twice takes the later value
  bool operator==(const Config&) const = default;
};

// The strict reading of a configuration file's text.
Result<Config> decode_config(std::string_view text);

// The keys tried for the arguments, in order.
std::vector<std::string> candidate_keys(const std::vector<std::string>& args);
// The response for the arguments: the first candidate key present, else exit 1 silently.
CommandResponse choose_response(const Config& config, const std::vector<std::string>& args);

// The program name of a first command-line word: its file name without a ".exe" ending
// (any letter case).
std::string program_name(std::string_view argv0);

// The name this invocation stands in for, or none when it is an ordinary run: the mock
// directory must be given, the name must not be qv or git-qv (ASCII case ignored), and
// something must exist at "<dir>/<name>.json".
std::optional<std::string> stubbed_name(std::string_view argv0, const char* mock_dir);

// Answers as the stub and ends the process; never returns.
[[noreturn]] void respond(const std::string& name, const std::filesystem::path& config_dir,
                          const std::vector<std::string>& args);

// Ends the process when this invocation is a stubbed external command; returns otherwise.
// `args` are the process arguments, the program's own path first.
void run_if_configured(const std::vector<std::string>& args);

}  // namespace qv::main::mock_stub
