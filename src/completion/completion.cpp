/*
 * Answers a shell's completion request in place of a normal run. A request without words gets a
 * registration script; one with words goes to answer_candidates. That function reads the words
 * before the cursor for global options and the hook type, stores the thread's context and applies
 * the options, and then loads the aliases and builds the command tree, which depend on them. An
 * external subcommand may answer for itself; otherwise the engine's candidates are formatted for
 * the asking shell and printed.
 */
#include "completion/completion.hpp"

#include <cstdlib>
#include <filesystem>

#include "cli/cli.hpp"
#include "cli/global_values.hpp"
#include "cli/parser/parse.hpp"
#include "cli/program_name.hpp"
#include "completion/context.hpp"
#include "completion/engine.hpp"
#include "completion/tree.hpp"
#include "config/loading/global_options.hpp"
#include "errors/hook_kinds.hpp"
#include "git/repository/repository.hpp"
#include "log_pipeline/init.hpp"
#include "output/stream.hpp"
#include "shell/scripts.hpp"
#include "shell/shell.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "utils/text.hpp"

namespace qv::completion {
namespace {

using utils::env_text;

// What the words before the cursor say: the global options, the hook type, an external word.
struct CompletionArgs {
  // Position of a top-level external subcommand in the full request words, the command's own name
  // included.
  std::optional<size_t> external_at;
  std::optional<std::filesystem::path> directory, config;
  std::vector<std::string> config_set;
  std::optional<errors::HookType> hook_type;
};

CompletionArgs parse_completion_args(const cli::parser::Command& root, const std::vector<std::string>& before) {
  CompletionArgs out;
  // The first word is the command's own name and is not scanned. The check for an empty list keeps
  // the start iterator in range when the cursor is at 0.
  std::vector<std::string> words(before.begin() + (before.empty() ? 0 : 1), before.end());
  auto scan = cli::parser::scan_words(root, words);
  auto values = cli::global_values(scan);
  out.directory = std::move(values.directory);
  out.config = std::move(values.config);
  out.config_set = std::move(values.config_set);
  // The count leaves out the command's own name, so it serves directly as an index into the full
  // words: for "qv foo" a count of 1 points at foo.
  if (scan.external && scan.path.empty() && scan.read > 0) out.external_at = scan.read;
  // The type is accepted in both forms the scan can report: as a second path element below hook,
  // or as an external word after it.
  if (scan.path.size() >= 2 && scan.path[0] == "hook") out.hook_type = errors::hook_type_named(scan.path[1]);
  else if (scan.path.size() == 1 && scan.path[0] == "hook" && scan.external) out.hook_type = errors::hook_type_named(*scan.external);
  return out;
}

// The answer of `qv-<word>` for the words from its position on, if it gives one.
std::optional<std::string> delegated_answer(const std::string& word, const std::vector<std::string>& words, size_t at,
                                            std::optional<size_t> cursor, const std::string& complete,
                                            const std::optional<std::filesystem::path>& directory) {
  auto program = shell_exec::find_executable("qv-" + word);
  if (!program) return std::nullopt;
  shell_exec::Cmd cmd(program->string());
  // Builds the form that request_words expects: the words follow "--", and the first of them is
  // the program's own name.
  cmd.arg("--").arg("qv-" + word);
  for (size_t i = at + 1; i < words.size(); ++i) cmd.arg(words[i]);
  cmd.env("COMPLETE", complete);
  // The separator in force is passed on because the caller prints the answer unchanged, and the
  // shell splits it by that separator.
  cmd.env(std::string(shell::kCompleteIfsVar), env_text(shell::kCompleteIfsVar.data()).value_or("\n"));
  // The cursor shifts with the words: position 5 with the external word at 3 becomes 2, and a
  // cursor at or before that word becomes 0. Without a usable cursor the variable is removed, so
  // that the program does not inherit an unreadable value.
  if (cursor) cmd.env(std::string(shell::kCompleteIndexVar), std::to_string(*cursor > at ? *cursor - at : 0));
  else cmd.env_remove(std::string(shell::kCompleteIndexVar));
  cmd.env_remove("QUORVEL_VERBOSE").env_remove("QUORVEL_DIRECTIVE_FILE");
  if (directory) cmd.current_dir(*directory);
  auto output = cmd.run();
  // A program that cannot run, exits with an error or prints invalid UTF-8 gives no answer, and
  // the caller goes on with its own candidates.
  if (!output || !output->status.success() || !utils::is_valid_utf8(output->stdout_bytes)) return std::nullopt;
  return output->stdout_bytes;
}

// Options with one dash and with two are offered together for a lone "-".
std::vector<Candidate> candidates_for(const cli::parser::Command& tree, std::vector<std::string> words, size_t cursor,
                                      const std::optional<std::filesystem::path>& directory) {
  auto out = complete(tree, words, cursor, directory);
  // The list of words is a copy, so the dash can be rewritten for a second pass. Candidates the
  // first pass already gave are not added again.
  if (cursor < words.size() && words[cursor] == "-") {
    words[cursor] = "--";
    for (auto& c : complete(tree, words, cursor, directory))
      if (std::none_of(out.begin(), out.end(), [&](const Candidate& o) { return o.value == c.value; }))
        out.push_back(std::move(c));
  }
  return out;
}

void answer_candidates(const std::string& complete_value, const std::vector<std::string>& words) {
  auto received_cursor = cursor_from(std::getenv(shell::kCompleteIndexVar.data()));
  // Without a usable cursor the last word is the one being completed. The subtraction relies on
  // handle_completion never passing an empty list.
  size_t cursor = received_cursor.value_or(words.size() - 1);
  // The cursor may lie past the last word, hence the min.
  std::vector<std::string> before(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, words.size())));
  // The plain tree is enough to read the global options, and the full one cannot come first: its
  // aliases are loaded from the configuration and repository those options select.
  cli::parser::Command base = cli::help_command();
  CompletionArgs parsed = parse_completion_args(base, before);
  // All words are stored, not just those before the cursor, so that a creation flag further right
  // still silences the branch completer.
  set_completion_context(words, parsed.hook_type);
  config::apply_global_options(parsed.directory, parsed.config, parsed.config_set);
  // No completer writes a message: whatever the shell shows would land in the command line.
  config::suppress_config_warnings();
  // Logging as a normal run has it: lines on stderr, never in the answer; from level 2 also
  // the trace files in the log directory of the repository the request is about.
  if (auto verbosity = log_pipeline::verbosity_from_env(); verbosity != 0) {
    std::optional<std::filesystem::path> logs_dir;
    if (verbosity >= 2)
      if (auto repo = git::Repository::current()) logs_dir = repo->logs_dir();
    log_pipeline::install_logging(verbosity, logs_dir, output::stderr_log_sink());
  }
  git::prewarm();

  // Base for directory candidates and working directory of a delegated program. It stays unset if
  // no directory was given and the current one cannot be read.
  std::optional<std::filesystem::path> directory = parsed.directory;
  if (!directory) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) directory = cwd;
  }
  cli::parser::Command tree = completion_tree(load_completion_context());
  if (parsed.external_at) {
    const std::string& word = words[*parsed.external_at];
    // A word the tree already knows is not delegated. The early return has to clear the context as
    // the normal path does.
    if (!tree.find_subcommand(word))
      if (auto answer = delegated_answer(word, words, *parsed.external_at, received_cursor, complete_value, directory)) {
        output::print(*answer);
        take_completion_context();
        return;
      }
  }
  // Added after the delegation check, because a name already in the tree would make
  // find_subcommand succeed and keep the external program from being asked.
  add_custom_commands(tree, custom_command_names(env_text("PATH").value_or("")));

  auto candidates = candidates_for(tree, words, cursor, directory);
  // For these two shells the list is narrowed here, since completers may return names that do not
  // begin with the typed word.
  if (complete_value == "bash" || complete_value == "powershell") {
    std::string current = cursor < words.size() ? words[cursor] : "";
    std::erase_if(candidates, [&](const Candidate& c) { return c.value.rfind(current, 0) != 0; });
  }
  std::string separator = env_text(shell::kCompleteIfsVar.data()).value_or("\n");
  output::print(format_candidates(complete_value, candidates, separator));
  take_completion_context();
}

}  // namespace

bool is_completion_request(const char* complete) {
  return complete != nullptr && *complete != '\0' && std::string_view(complete) != "0";
}

std::vector<std::string> request_words(const std::vector<std::string>& args) {
  // The search starts at 1 because args[0] is the program path. A "--" in last place gives an
  // empty list, which handle_completion treats as a request for the registration script.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--") return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
  return {};
}

std::optional<size_t> cursor_from(const char* value) {
  if (value == nullptr) return std::nullopt;
  auto n = utils::parse_unsigned(value);
  if (!n) return std::nullopt;
  return static_cast<size_t>(*n);
}

std::string registration_name(const char* requested, const std::string& invoked) {
  if (requested != nullptr && utils::is_valid_utf8(requested) && shell::validate_command_name(requested))
    return requested;
  if (shell::validate_command_name(invoked)) return invoked;
  return "qv";
}

std::optional<std::string> registration_script(std::string_view complete, std::string_view name) {
  // The stem drops directory and extension, so /usr/bin/zsh and zsh.exe both give zsh.
  std::string stem = std::filesystem::path(std::string(complete)).stem().string();
  if (stem == "bash") return shell::completion_registration(shell::Shell::Bash, name);
  if (stem == "elvish") return shell::elvish_completion_registration(name);
  if (stem == "fish") return shell::completion_registration(shell::Shell::Fish, name);
  if (stem == "pwsh" || stem == "powershell" || stem == "powershell_ise")
    return shell::completion_registration(shell::Shell::Powershell, name);
  if (stem == "zsh") return shell::completion_registration(shell::Shell::Zsh, name);
  return std::nullopt;
}

std::string format_candidates(std::string_view shell, const std::vector<Candidate>& candidates,
                              std::string_view separator) {
  bool zsh = shell == "zsh";
  // Shells other than these two and zsh receive the values alone, without help.
  bool tab_help = shell == "fish" || shell == "nu";
  std::string out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i) out += separator;
    const auto& c = candidates[i];
    std::string value = utils::utf8_lossy(c.value);
    // A colon separates value and help for zsh, so colons and backslashes inside the value are
    // escaped: user:lint is written as user\:lint.
    if (zsh) {
      std::string escaped;
      for (char ch : value) {
        if (ch == '\\' || ch == ':') escaped += '\\';
        escaped += ch;
      }
      out += escaped;
      if (!c.help.empty()) {
        std::string help;
        // Here just backslashes are doubled; a colon in the help comes after the separator and can
        // stay as it is.
        for (char ch : c.help) help += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        out += ":" + help;
      }
    } else {
      out += value;
      if (tab_help && !c.help.empty()) out += "\t" + c.help;
    }
  }
  return out;
}

bool handle_completion(const std::vector<std::string>& args) {
  const char* complete = std::getenv("COMPLETE");
  if (!is_completion_request(complete)) return false;
  // A copy is needed because the pointer leads into the environment, which unsetenv changes below.
  std::string complete_value = utils::utf8_lossy(complete);
  auto words = request_words(args);
  if (words.empty()) {
    std::string name = registration_name(std::getenv("QUORVEL_COMPLETE_NAME"), cli::binary_name());
    ::unsetenv("COMPLETE");
    // An unknown shell name prints nothing, yet the run still counts as a handled completion
    // request.
    if (auto script = registration_script(complete_value, name)) output::print(*script);
    return true;
  }
  answer_candidates(complete_value, words);
  return true;
}

}  // namespace qv::completion
