#include "main/startup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/global_values.hpp"
#include "cli/parser/help.hpp"
#include "cli/parser/parse.hpp"
#include "cli/program_name.hpp"
#include "command_log/command_log.hpp"
#include "commands/alias/aliases.hpp"
#include "config/records/user.hpp"
#include "config/loading/known_repositories.hpp"
#include "completion/completion.hpp"
#include "git/git.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/startup_batch.hpp"
#include "git/worktree_sync.hpp"
#include "log_pipeline/init.hpp"
#include "logging/logging.hpp"
#include "main/dispatch.hpp"
#include "main/error_exit.hpp"
#include "main/finish.hpp"
#include "main/global_options.hpp"
#include "output/stream.hpp"
#include "path/base_directory.hpp"
#include "path/path.hpp"
#include "platform/processes.hpp"
#include "shell_exec/startup.hpp"
#include "sync/pool_size.hpp"
#include "main/mock_stub.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::main {
namespace {

std::vector<std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// `qv --version` (or `-V`) alone: answered before any command tree is built.
bool answer_version_request(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[1] != "--version" && args[1] != "-V")) return false;
  output::print("qv " + cli::program_version_text() + "\n");
  return true;
}

bool is_switch_without_branch(const cli::Commands& c) {
  auto* s = std::get_if<cli::SwitchArgs>(&c.value);
  return s && !s->branch;
}

// The full parse. A run without a command is no parse error here: it gets the root help
// on stderr after the start-up checks. Only an empty command line meets the root's
// help-when-bare setting, so only that one reads a copy of the tree without it.
Result<cli::Cli> full_parse(const cli::Command& root, const std::vector<std::string>& words) {
  std::optional<cli::Command> bare;
  if (words.empty()) {
    bare.emplace(root);
    bare->arg_required_else_help = false;
  }
  return cli::parse_cli(bare ? *bare : root, words);
}

}  // namespace

GlobalOptions preparse_global_options(const cli::Command& root, const std::vector<std::string>& args) {
  GlobalOptions out;
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto scan = cli::parser::scan_words(root, words);
  auto values = cli::global_values(scan);
  out.directory = std::move(values.directory);
  out.config = std::move(values.config);
  out.config_set = std::move(values.config_set);
  if (!scan.words.empty()) out.subcommand = scan.words.front();
  out.command_path = std::move(scan.path);
  if (!out.subcommand) out.scope = help::AliasHelpScope::Top;
  else if (*out.subcommand == "step" && scan.words.size() == 1) out.scope = help::AliasHelpScope::Step;
  else out.scope = help::AliasHelpScope::Other;
  return out;
}

std::string command_line_text(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += utils::utf8_lossy(a);
  }
  return out;
}

std::optional<std::string> unsupported_git_message(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  if (major > 2 || (major == 2 && minor >= 43)) return std::nullopt;
  return fmt::format("Git {}.{}.{} is unsupported; Quorvel requires Git 2.43.0 or newer", major, minor, patch);
}

namespace {
// Fails when the installed git is older than 2.43.0 or could not be asked.
Result<void> require_supported(Result<git::GitVersion> found) {
  QV_TRY(auto version, std::move(found));
  if (auto message = unsupported_git_message(version.major, version.minor, version.patch))
    return Error::msg(*message);
  return ok();
}

// The detached children a removal leaves behind: their parent checked git's version.
bool is_internal_child(const cli::Commands& c) {
  return std::holds_alternative<cli::DrainTrashArgs>(c.value) || std::holds_alternative<cli::DeleteBranchIfSafeArgs>(c.value);
}

// Every command a person or an agent runs finishes the moves an interrupted qv left; the
// hidden children and the status line, which print for another program, do not.
bool finishes_interrupted_moves(const cli::Commands& c) {
  if (is_internal_child(c)) return false;
  if (const auto* list = std::get_if<cli::ListArgs>(&c.value)) return !list->command.has_value();
  return true;
}

// Adds the repository to the record of those the user works in, unless QUORVEL_NO_RECORD
// (true by git's truth words) or `[list] record-repositories = false` says not to. A failure
// is logged, never fatal.
void record_repository(const git::Repository& repo) {
  if (auto no_record = utils::env_text("QUORVEL_NO_RECORD"); no_record && git::parse_bool(*no_record)) return;
  // The project entries are matched only when one of them has a say: matching needs the
  // project's identity.
  const auto& user = git::user_config(repo);
  bool entries_decide = user.entries_set_record_repositories();
  auto setting = entries_decide ? git::resolved_project_settings(repo).list.record_repositories : user.list.record_repositories;
  if (!setting.value_or(true)) return;
  if (auto recorded = config::record_known_repository(repo.git_common_dir()); !recorded)
    logging::log(logging::Level::Warn, "quorvel::known_repositories", "Failed to record the repository: {}",
                 recorded.error().full_message());
}
}  // namespace

bool skips_git_version_check(const GlobalOptions& globals, const cli::Cli& cli) {
  if (!cli.command || is_internal_child(*cli.command)) return true;
  const auto& path = globals.command_path;
  return path.size() >= 2 && path[0] == "config" && path[1] == "shell";
}

bool quiets_config_warnings(const cli::Commands& command) {
  if (is_switch_without_branch(command) || std::holds_alternative<cli::SelectArgs>(command.value)) return true;
  if (auto* list = std::get_if<cli::ListArgs>(&command.value)) return list->command.has_value();
  if (auto* config = std::get_if<cli::ConfigCommand>(&command.value)) {
    if (std::holds_alternative<cli::ConfigUpdateArgs>(config->value)) return true;
    // config show reports the files' warnings itself.
    if (std::holds_alternative<cli::ConfigShowArgs>(config->value)) return true;
    if (auto* alias = std::get_if<cli::AliasCommand>(&config->value))
      return std::holds_alternative<cli::AliasShowArgs>(alias->value);
  }
  return false;
}

std::string binary_name() { return cli::binary_name(); }

int run(int argc, char** argv) {
  output::open_closed_standard_streams();
  auto args = collect_args(argc, argv);
  cli::record_program_args(args);
  output::ignore_sigpipe();

  main::mock_stub::run_if_configured(args);
  shell_exec::record_startup_current_dir();
  shell_exec::record_main_thread();
  platform::remember_invocation(argc > 0 ? argv[0] : nullptr);
  if (completion::handle_completion(args)) return 0;
  if (answer_version_request(args)) return 0;

  // One tree for the first parse, the help requests, the full parse and the errors.
  const cli::Command& root = cli::dispatch_root_command({args.begin() + (args.empty() ? 0 : 1), args.end()});
  auto globals = preparse_global_options(root, args);
  apply_global_options(globals.directory, globals.config, globals.config_set);
  auto help = help::handle_help_flags(globals.scope, globals.subcommand, args,
                                      [](const std::string& text, help::AliasHelpScope scope) {
                                        // The aliases need the repository's facts: one batch.
                                        git::prewarm();
                                        return commands::alias::render_alias_help(
                                            text, scope == help::AliasHelpScope::Step ? commands::alias::HelpLevel::Step
                                                                                      : commands::alias::HelpLevel::Root);
                                      });
  if (!help) exit_with_error(help.error(), 0, command_line_text(args));

  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto parsed = full_parse(root, words);
  if (!parsed) {
    if (const auto* pe = parsed.error().find<cli::parser::ParseError>()) exit_with_parse_error(*pe);
    exit_with_error(parsed.error(), 0, command_line_text(args));
  }
  cli::Cli cli = std::move(*parsed);

  std::uint8_t verbosity = std::max(cli.verbose, log_pipeline::verbosity_from_env());
  apply_global_options(cli.directory, cli.config, cli.config_override);
  if (cli.command && quiets_config_warnings(*cli.command)) suppress_config_warnings();

  {
    trace::emit::SpanGuard span("init_logging");
    std::optional<std::filesystem::path> logs_dir;
    if (verbosity >= 2)
      if (auto repo = git::Repository::current()) logs_dir = repo->logs_dir();
    log_pipeline::install_logging(verbosity, logs_dir, output::stderr_log_sink());
  }
  std::string command_line = command_line_text(args);

  // Start-up checks: the git version beside the prewarm, both done before dispatch. Their
  // git commands start together with those the command's row asks for early.
  {
    std::optional<Error> check_error;
    EarlyQueries early = cli.command ? early_queries(*cli.command) : EarlyQueries{};
    std::vector<git::StartupQuery>& beside = early.beside;
    // The version a run recorded for the same git program needs no `git --version`.
    git::RecordedGitVersion recorded;
    if (!skips_git_version_check(globals, cli)) {
      recorded = git::recorded_git_version();
      if (recorded.version) {
        if (auto r = require_supported(*recorded.version); !r) check_error = std::move(r).error();
      } else {
        beside.push_back({{"--version"}, std::nullopt, [&](Result<git::GitOutput> out) {
                            auto version = git::adopt_git_version(std::move(out));
                            if (version) git::record_git_version(recorded, *version);
                            if (auto r = require_supported(std::move(version)); !r) check_error = std::move(r).error();
                          }});
      }
    }
    if (early.prewarm) git::prewarm(std::move(beside), early.hooks);
    if (check_error) exit_with_error(*check_error, verbosity, command_line);
  }

  std::optional<git::Repository> located;  // none outside a repository (asked once: a miss is not cached)
  {
    trace::emit::SpanGuard span("init_command_log");
    if (auto repo = git::Repository::current()) {
      command_log::init(repo->logs_dir(), command_line);
      located = std::move(*repo);
    }
  }
  if (cli.command && finishes_interrupted_moves(*cli.command))
    if (auto repo = git::Repository::current()) git::worktree_sync::finish_interrupted(*repo);
  if (located && cli.command && !is_internal_child(*cli.command)) record_repository(*located);

  // Arguments but no command (`qv -v`): the short root help on stderr. A bare `qv` was
  // answered as a help request.
  if (!cli.command) {
    std::string help = cli::parser::render_help(cli::parser::CommandView{&root, {}, {}}, false);
    while (!help.empty() && help.back() == '\n') help.pop_back();
    output::eprintln(help);
    return 0;
  }

  DispatchContext context{cli.yes, cli.directory, verbosity, command_line};
  auto result = dispatch(std::move(*cli.command), context);
  if (!result) exit_with_error(result.error(), verbosity, command_line);
  int code = finish(verbosity, command_line, nullptr).value_or(0);
  // Work past a deadline may still run (perhaps in a hung git): end without tearing down
  // the statics it uses, and without waiting for it.
  if (sync::work_abandoned()) std::_Exit(code);
  return code;
}

}  // namespace qv::main
