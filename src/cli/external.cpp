/*
 * Resolves a command word that may be an alias or a separate `qv-<word>` program, and runs what it
 * finds. from_external offers the word to the alias callback first, so an alias shadows a program
 * of the same name; only then is PATH searched and the program run in the foreground. When neither
 * matches, the word is reported as unrecognized along with similar names from the command tree and
 * the aliases. A child's failure comes back as an error that carries its exit code and counts as
 * already displayed.
 */
#include "cli/external.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "cli/parser/help.hpp"
#include "cli/parser/text.hpp"
#include "utils/similarity.hpp"
#include "utils/text.hpp"
#include "cli/report.hpp"
#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/process.hpp"
#include "shell_exec/process_groups.hpp"
#include "trace/emit.hpp"
#include "errors/signal_exit.hpp"

namespace qv::cli {

namespace fs = std::filesystem;

// The first match in PATH order wins: `foo` gives the first regular, executable file called
// `qv-foo`. A slash would turn the word into a path below the directory, and a NUL would cut the
// name short in the C calls, so both are refused.
std::optional<fs::path> find_external_program(const std::string& word) {
  if (word.find('/') != std::string::npos || word.find('\0') != std::string::npos) return std::nullopt;
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string name = "qv-" + word;
  std::string_view rest(path_env);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry traditionally means the current directory. Skipping it along with
    // relative entries keeps the result independent of where qv is run.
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

// Names scoring above 0.7 are returned, best first. The stable sort keeps subcommands ahead of
// extras on equal scores, and a name present in both lists is returned once.
std::vector<std::string> suggest_subcommands(std::string_view word, const Command& command,
                                             const std::vector<std::string>& extra) {
  std::vector<std::string> candidates;
  for (const auto& c : command.subcommands)
    if (!c.hidden && c.name != "help") candidates.push_back(c.name);
  candidates.insert(candidates.end(), extra.begin(), extra.end());

  std::vector<std::pair<double, std::string>> scored;
  for (auto& c : candidates) {
    if (c == word) continue;
    double score = utils::jaro_winkler(word, c);
    if (score > 0.7) scored.emplace_back(score, std::move(c));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [score, name] : scored)
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  return out;
}

namespace {

Error unrecognized(const std::string& word, const AliasLookup& aliases) {
  const Command& root = shared_root_command();
  auto suggestions = suggest_subcommands(word, root, aliases.alias_names ? aliases.alias_names() : std::vector<std::string>{});
  auto err = parser::errors::unrecognized_subcommand(parser::CommandView{&root, {}, {}}, word, suggestions);
  print_parse_error(err);
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{2}});
}

}  // namespace

Result<void> from_external(const ExternalWords& words, const std::optional<fs::path>& directory, bool yes,
                           const AliasLookup& aliases) {
  if (words.words.empty()) return Error::msg("external subcommand invoked without a name");
  const std::string& word = words.words.front();
  std::vector<std::string> args(words.words.begin() + 1, words.words.end());
  if (!utils::is_valid_utf8(word))
    return Error::msg("subcommand name is not valid UTF-8: " + parser::lossy_utf8(word));

  if (aliases.try_alias) {
    QV_TRY(bool ran, aliases.try_alias(word, args, yes));
    if (ran) return ok();
  }

  auto program = find_external_program(word);
  if (!program) return unrecognized(word, aliases);

  shell_exec::ProcessBuilder builder;
  builder.program = program->string();
  builder.exec_path = program->string();
  builder.args = args;
  builder.cwd = directory;
  builder.remove_env("QUORVEL_DIRECTIVE_EXEC_FILE");
  builder.remove_env("QUORVEL_DIRECTIVE_FILE");

  auto record = trace::emit::CommandTrace::start_trace(std::nullopt, path::format_path_for_display(*program));
  shell_exec::ForegroundWait foreground;  // before the start: no keyboard signal ends qv first
  auto child = builder.spawn();
  if (!child) {
    Error err = shell_exec::spawn_error(builder, std::move(child).error());
    trace::emit::command_errored(record, err);
    return err;
  }
  auto status = foreground.wait(*child);
  if (!status) {
    // After a failed wait the child may still be running. Killing it first keeps the second wait,
    // which reaps it, from blocking for long.
    child->signal(SIGKILL);
    (void)child->wait();
    trace::emit::command_errored(record, status.error());
    return std::move(status).error().context("failed to execute " + program->string());
  }
  trace::emit::command_completed(record, status->success());
  if (status->success()) return ok();
  // An unsuccessful run must not end with exit code 0, so a code of 0 becomes 1.
  int code = errors::shell_exit_code(status->code, status->signal);
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{code == 0 ? 1 : code}});
}

}  // namespace qv::cli
