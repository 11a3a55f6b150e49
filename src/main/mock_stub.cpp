/*
 * Lets the executable answer in place of another program, from a JSON file. The first argument and
 * the mock directory decide whether this run is a stub; if not, control returns to ordinary
 * start-up. A stub logs its call, decodes the file, picks a response by its leading arguments,
 * waits for a release file if asked, writes the response and ends the process. An unreadable or
 * malformed configuration ends it with status 1 and a message on stderr.
 */
#include "main/mock_stub.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "json/reader.hpp"
#include "path/path.hpp"
#include "utils/file.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::main::mock_stub {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigKeys[] = {"version", "commands"};
// Positions matter: decode_response fetches fields by their index in this list, so reordering it
// means renumbering those calls. The same holds for kConfigKeys and decode_config.
constexpr std::string_view kResponseKeys[] = {"file", "output", "stderr", "exit_code", "wait_for_file"};
constexpr int kReleaseChecks = 6000;  // every 10 ms: about a minute
constexpr auto kReleaseInterval = std::chrono::milliseconds(10);

template <class T, class F>
Result<std::optional<T>> opt(const json::Fields& f, size_t i, F&& read) {
  const json::Node* n = json::optional(f, i);
  // A field that is not found is no error and gives an empty optional; one that is found must pass
  // `read`.
  if (!n) return std::optional<T>();
  QV_TRY(T v, read(*n));
  return std::optional<T>(std::move(v));
}

Result<CommandResponse> decode_response(const json::Node& n) {
  QV_TRY(json::Fields f, json::record_fields(n, "CommandResponse", kResponseKeys));
  CommandResponse r;
  QV_TRY(auto file, opt<std::string>(f, 0, json::read_string));
  QV_TRY(r.output, opt<std::string>(f, 1, json::read_string));
  QV_TRY(r.stderr_text, opt<std::string>(f, 2, json::read_string));
  QV_TRY(auto code, opt<int32_t>(f, 3, json::read_i32));
  QV_TRY(auto wait, opt<std::string>(f, 4, json::read_string));
  if (file) r.file = fs::path(*file);
  if (wait) r.wait_for_file = fs::path(*wait);
  // A response that names no code succeeds, unlike the fallback for unmatched arguments, which
  // exits with 1.
  r.exit_code = code.value_or(0);
  return r;
}

// Writes all bytes to a standard stream; a failure ends the stub with a failure status.
void write_or_die(int fd, std::string_view bytes) {
  if (utils::write_all(fd, bytes) != 0) std::_Exit(1);
}

[[noreturn]] void fail(std::string message) {
  message += '\n';
  write_or_die(2, message);
  std::_Exit(1);
}

bool entry_exists(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

void log_call(const std::string& name, const std::vector<std::string>& args) {
  const auto& dir = utils::test_variables().mock_call_log_dir;
  if (!dir) return;
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    // Arguments are joined without quoting: "pr" and "list" log the same line as the single
    // argument "pr list".
    line += a;
  }
  line += '\n';
  int fd = ::open((fs::path(*dir) / (name + ".calls")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  // Logging is best effort: the stub still answers when the log cannot be opened.
  if (fd < 0) return;
  (void)utils::write_all(fd, line);  // one write, so concurrent calls keep whole lines
  ::close(fd);
}

}  // namespace

Result<Config> decode_config(std::string_view text) {
  QV_TRY(json::Node root, json::parse(text));
  QV_TRY(json::Fields f, json::record_fields(root, "Config", kConfigKeys));
  Config c;
  QV_TRY(c.version, opt<std::string>(f, 0, json::read_string));
  using Commands = std::map<std::string, CommandResponse>;
  QV_TRY(auto commands, opt<Commands>(f, 1, [](const json::Node& n) {
           return json::read_map<CommandResponse>(n, decode_response);
         }));
  if (commands) c.commands = std::move(*commands);
  return c;
}

std::vector<std::string> candidate_keys(const std::vector<std::string>& args) {
  std::vector<std::string> keys;
  // Longest key first, so the most specific entry wins: pr list --json x gives "pr list --json",
  // "pr list", "pr", "_default". Without arguments only "_default" is tried.
  for (size_t n = std::min<size_t>(args.size(), 3); n > 0; --n) {
    std::string key;
    for (size_t i = 0; i < n; ++i) {
      if (i) key += ' ';
      key += args[i];
    }
    keys.push_back(std::move(key));
  }
  keys.emplace_back("_default");
  return keys;
}

CommandResponse choose_response(const Config& config, const std::vector<std::string>& args) {
  for (const auto& key : candidate_keys(args))
    if (auto it = config.commands.find(key); it != config.commands.end()) return it->second;
  CommandResponse fallback;
  fallback.exit_code = 1;
  return fallback;
}

std::string program_name(std::string_view argv0) {
  return path::file_name_without_exe(fs::path(std::string(argv0))).value_or("");
}

std::optional<std::string> stubbed_name(std::string_view argv0, const char* mock_dir) {
  if (mock_dir == nullptr) return std::nullopt;
  std::string name = program_name(argv0);
  std::string lower = utils::ascii_lower(name);
  // Case is folded only for this comparison; the file lookup below keeps the name as it was typed.
  if (name.empty() || lower == "qv" || lower == "git-qv") return std::nullopt;
  if (!entry_exists(fs::path(mock_dir) / (name + ".json"))) return std::nullopt;
  return name;
}

void respond(const std::string& name, const fs::path& config_dir, const std::vector<std::string>& args) {
  fs::path config_path = config_dir / (name + ".json");
  // Logged before the configuration is read, so a call is recorded even when reading or parsing
  // then fails.
  log_call(name, args);
  int err = 0;
  auto text = utils::read_file(config_path, &err);
  if (!text) fail("mock: failed to read " + config_path.string() + ": " + std::strerror(err));
  auto config = decode_config(*text);
  if (!config) fail("mock: failed to parse " + config_path.string() + ": " + config.error().full_message());
  // Without a configured version, --version goes through the ordinary lookup and may be a key of
  // its own.
  if (!args.empty() && args[0] == "--version" && config->version) {
    write_or_die(1, *config->version + "\n");
    std::_Exit(0);
  }
  CommandResponse response = choose_response(*config, args);
  if (response.wait_for_file) {
    fs::path release = config_dir / *response.wait_for_file;
    int checks = 0;
    while (!entry_exists(release)) {
      // The check comes before the sleep, so a file already present costs no delay. The 6000th
      // miss fails, after 5999 sleeps of 10 ms.
      if (++checks >= kReleaseChecks) fail("mock: timed out waiting for release file " + release.string());
      std::this_thread::sleep_for(kReleaseInterval);
    }
  }
  if (response.file) {
    // An absolute path replaces config_dir here, as `/` on paths does; the release file above
    // follows the same rule.
    fs::path file = config_dir / *response.file;
    auto content = utils::read_file(file, &err);
    if (!content) fail("mock: failed to read " + file.string() + ": " + std::strerror(err));
    write_or_die(1, *content);
  } else if (response.output) {
    write_or_die(1, *response.output);
  }
  if (response.stderr_text) write_or_die(2, *response.stderr_text);
  // The parent sees only the low eight bits: 256 arrives as 0 and -1 as 255.
  std::_Exit(response.exit_code);
}

void run_if_configured(const std::vector<std::string>& args) {
  const auto& mock_dir = utils::test_variables().mock_config_dir;
  const char* dir = mock_dir ? mock_dir->c_str() : nullptr;
  if (args.empty()) return;
  auto name = stubbed_name(args[0], dir);
  if (!name) return;
  std::vector<std::string> rest;
  // The program's own path is left out, so keys start at the first real argument.
  for (size_t i = 1; i < args.size(); ++i) rest.push_back(utils::utf8_lossy(args[i]));
  // `dir` is not null here: stubbed_name answers none without a directory.
  respond(*name, fs::path(dir), rest);
}

}  // namespace qv::main::mock_stub
