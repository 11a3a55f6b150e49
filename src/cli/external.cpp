#include "cli/external.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/parser/help.hpp"
#include "cli/parser/text.hpp"
#include "cli/report.hpp"

extern char** environ;

namespace qv::cli {

namespace fs = std::filesystem;

AliasLookup no_aliases() {
  AliasLookup l;
  l.try_alias = [](const std::string&, const std::vector<std::string>&, bool) -> Result<bool> { return false; };
  l.alias_names = [] { return std::vector<std::string>{}; };
  return l;
}

std::optional<fs::path> find_external_program(const std::string& word) {
  if (word.find('/') != std::string::npos || word.find('\0') != std::string::npos) return std::nullopt;
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string name = "qv-" + word;
  std::string_view rest(path_env);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(std::string(dir)) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

bool dropped_variable(const char* entry) {
  static constexpr std::string_view kDropped[] = {"QUORVEL_DIRECTIVE_FILE=", "QUORVEL_DIRECTIVE_EXEC_FILE="};
  std::string_view e(entry);
  for (auto d : kDropped)
    if (e.substr(0, d.size()) == d) return true;
  return false;
}

Error unrecognized(const std::string& word, const AliasLookup& aliases, const ExternalOptions& options) {
  Command root = root_command();
  std::vector<std::string> candidates;
  for (const auto& c : root.subcommands)
    if (!c.hidden) candidates.push_back(c.name);
  if (aliases.alias_names)
    for (auto& a : aliases.alias_names()) candidates.push_back(std::move(a));
  auto suggestions = parser::similar_ascending(word, candidates);
  auto err = parser::errors::unrecognized_subcommand(parser::CommandView{&root, {}, {}}, word, suggestions);
  print_parse_error(err, options.color);
  return Error::of(AlreadyDisplayed{2});
}

std::string start_failure_text(const fs::path& program, const std::optional<fs::path>& directory) {
  std::string text = "Failed to execute " + program.string();
  if (directory) text += " @ " + directory->string();
  return text;
}

}  // namespace

Result<void> from_external(const ExternalWords& words, const std::optional<fs::path>& directory, bool yes,
                           const AliasLookup& aliases, const ExternalOptions& options) {
  if (words.words.empty()) return Error::msg("external subcommand invoked without a name");
  const std::string& word = words.words.front();
  std::vector<std::string> args(words.words.begin() + 1, words.words.end());
  if (!parser::is_valid_utf8(word))
    return Error::msg("subcommand name is not valid UTF-8: " + parser::lossy_utf8(word));

  if (aliases.try_alias) {
    QV_TRY(bool ran, aliases.try_alias(word, args, yes));
    if (ran) return ok();
  }

  auto program = find_external_program(word);
  if (!program) return unrecognized(word, aliases, options);

  std::vector<std::string> argv_store;
  argv_store.push_back(program->string());
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (!dropped_variable(*e)) envp.push_back(*e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (directory) posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return Error::msg(std::strerror(rc)).context(start_failure_text(*program, directory));

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    int wait_errno = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return Error::msg(std::strerror(wait_errno)).context("failed to execute " + program->string());
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  if (code == 0) return ok();
  return Error::of(AlreadyDisplayed{code});
}

}  // namespace qv::cli
