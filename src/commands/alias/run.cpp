/*
 * Runs a configured alias, reached either as a bare external word or as a word after `step`. Both
 * entry points load the repository's alias table, look the word up and pass a hit to `run_found`,
 * which works out the referenced variables, serves help, binds the arguments and calls
 * `run_alias`. There a project body must be approved before one set of template variables is built
 * and the bodies become hook execution steps. Each step carries a failure mapper that decides how
 * a failed command ends the run. On a miss, `try_alias` reports no alias to its caller, while
 * `handle_alias` prints a parser error with suggestions.
 */
#include "commands/alias/run.hpp"

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/report.hpp"
#include "commands/alias/suggest.hpp"
#include "config_expansion/forwarded_args.hpp"
#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/repository/project_config.hpp"
#include "hooks/approval.hpp"
#include "hooks/background.hpp"
#include "hooks/context.hpp"
#include "hooks/executor.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "trace/emit.hpp"
#include "utils/abort.hpp"
#include "utils/text.hpp"

namespace qv::commands::alias {

using qv::config_expansion::NameSet;

namespace {

// Escaping has to come before the styling, or it would also hit the bold codes.
std::string shown(const std::string& name) { return styling::bold(utils::escape_for_display(name)); }

// The table of a repository whose shared facts hold both configurations.
Result<AliasTable> repository_aliases(const git::Repository& repo) {
  // A repository without a project configuration passes null here, which leaves the user's aliases
  // as the source.
  QV_TRY(auto project, git::project_config(repo));
  return load_aliases(&repo, git::user_config(repo), project ? &*project : nullptr);
}

// `word` outside a repository: whether the global user aliases have it, and what to say.
Result<AliasOutcome> outside_repository(const std::string& word, Error repo_error) {
  auto user = qv::config::UserConfig::load();
  // A user configuration that fails to load counts as no alias, so the word goes back to the
  // caller instead of ending in a configuration error.
  if (!user || !user->aliases.count(word)) return AliasOutcome::NoAlias;
  const auto* failed = repo_error.find<errors::CommandError>();
  // Git exits with 128 on fatal errors, among them running outside a repository. Another failure
  // says nothing about the location, so it is returned unchanged.
  if (failed == nullptr || failed->exit_code != 128) return repo_error;
  output::eprintln(styling::error_message(
      fmt::format("{} is an alias, but aliases only run inside a git repository", shown(word))));
  std::string output = git::error::join_output(*failed);
  if (!output.empty()) output::eprintln(styling::format::format_with_gutter(output));
  output::eprintln(styling::hint_message("Run qv inside a repository, or to target one, run " +
                                         styling::underline(path::ShellCommand::qv().arg("-C").literal("<path>").arg(word))));
  // The explanation is printed already; the error only carries exit code 1.
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{1}});
}

// Names of the named commands per step, user steps first.
std::vector<std::vector<std::optional<std::string>>> step_names(const AliasEntry& entry) {
  std::vector<std::vector<std::optional<std::string>>> out;
  // The order has to match `prepare_steps`, or the announced names would not follow the order of
  // the run.
  for (const auto* body : {entry.user ? &*entry.user : nullptr, entry.project ? &*entry.project : nullptr}) {
    if (body == nullptr) continue;
    for (const auto& step : body->steps) {
      std::vector<std::optional<std::string>> names;
      // An unnamed command keeps its place as an empty optional: a step with `build` and one
      // unnamed command gives {"build", nullopt}.
      for (const auto& command : step.commands())
        names.push_back(command.name ? std::optional(utils::escape_for_display(*command.name)) : std::nullopt);
      out.push_back(std::move(names));
    }
  }
  return out;
}

hooks::PreparedCommand prepare(const qv::config::CommandEntry& command, const hooks::HookContext& context,
                               const std::string& name) {
  return hooks::PreparedCommand{command.name, command.template_, context, name, name};
}

std::vector<hooks::ExecutionStep> prepare_steps(const AliasEntry& entry, const hooks::HookContext& context,
                                                const std::string& name) {
  std::vector<hooks::ExecutionStep> out;
  // Read once, so that the steps of one run share the same directive file.
  auto directive = hooks::directive_file_from_env();
  // The name is captured by value because the mapper is stored in the returned steps and called
  // after this function has ended.
  auto mapper = [name](const hooks::PreparedCommand& command, Error error) {
    return map_alias_failure(name, command, std::move(error));
  };
  for (auto source : {errors::HookSource::User, errors::HookSource::Project}) {
    const auto& body = source == errors::HookSource::User ? entry.user : entry.project;
    if (!body) continue;
    for (const auto& step : body->steps) {
      hooks::PipelineStep prepared;
      // A concurrent step becomes one group holding all its commands. Otherwise only the first
      // command is taken, which requires the step to have one.
      if (step.is_concurrent()) {
        hooks::PipelineStep::Concurrent group;
        for (const auto& command : step.commands()) group.commands.push_back(prepare(command, context, name));
        prepared.step = std::move(group);
      } else {
        prepared.step = hooks::PipelineStep::Single{prepare(step.commands().front(), context, name)};
      }
      hooks::ExecutionStep exec;
      exec.step = std::move(prepared);
      exec.directive_file = directive;
      exec.failure_mapper = mapper;
      exec.source = source;
      out.push_back(std::move(exec));
    }
  }
  return out;
}

// From the referenced variables on: help, arguments, the run.
Result<void> run_found(const std::string& word, const std::vector<std::string>& tokens, const git::Repository& repo,
                       const AliasEntry& entry, bool yes, bool traced) {
  // The optional guard lets `reset` close one span before the next phase opens; an early return
  // closes it through its destructor. Without `traced` it stays empty and `reset` does nothing.
  std::optional<trace::emit::SpanGuard> span;
  if (traced) span.emplace("referenced_vars");
  QV_TRY(auto referenced, referenced_vars(word, entry));
  span.reset();
  // Help comes before the parsing and the approval, so asking for it succeeds even with arguments
  // that would not bind.
  if (intercept_help(word, tokens, referenced)) return ok();
  // The parser takes the alias name as the first element: `qv deploy a b` becomes {"deploy", "a",
  // "b"}.
  std::vector<std::string> arguments{word};
  arguments.insert(arguments.end(), tokens.begin(), tokens.end());
  if (traced) span.emplace("parse_alias_args");
  QV_TRY(auto parsed, parse_alias_args(arguments, referenced));
  span.reset();
  return run_alias(parsed.invocation, parsed.warnings, repo, git::user_config(repo), entry, referenced, yes);
}

}  // namespace

Error map_alias_failure(const std::string& alias, const hooks::PreparedCommand& command, Error error) {
  // The signal is looked at first, so a killed child ends as an interruption even when the error
  // would also yield an exit code.
  if (const auto* app = error.find<app_error::AppError>())
    if (const auto* exited = app->as<app_error::AppError::ChildProcessExited>(); exited && exited->physical_signal)
      return Error::of(app_error::AppError{app_error::AppError::Interrupted{*exited->physical_signal, std::nullopt}});
  // Here the code is all that is kept: a command that exits with 3 makes the run end with 3, and
  // no alias context is added.
  if (auto code = git::error::error_exit_code(error))
    return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{*code}});
  if (command.name)
    return std::move(error).context(fmt::format("Failed to run alias '{}' command '{}'", alias, *command.name));
  return std::move(error).context(fmt::format("Failed to run alias '{}'", alias));
}

Result<AliasOutcome> try_alias(const std::string& word, const std::vector<std::string>& tokens, bool yes) {
  trace::emit::SpanGuard span("try_alias:" + word);
  auto repo = git::recover::current_or_recovered();
  // Without a repository there is no table to search, so the word is judged by the user
  // configuration alone.
  if (!repo) return outside_repository(word, std::move(repo).error());
  std::optional<trace::emit::SpanGuard> load_span;
  load_span.emplace("load_aliases");
  QV_TRY(auto table, repository_aliases(*repo));
  load_span.reset();
  auto found = table.find(word);
  if (found == table.end()) return AliasOutcome::NoAlias;
  // Checked only after the lookup has succeeded, so raw bytes after a word that is no alias remain
  // the caller's matter. A single invalid token stops the alias before help or parsing.
  for (const auto& token : tokens)
    if (!utils::is_valid_utf8(token))
      return Error::msg(fmt::format("Alias {} requires UTF-8 arguments", shown(word)));
  QV_TRY_VOID(run_found(word, tokens, *repo, found->second, yes, true));
  return AliasOutcome::Handled;
}

Result<void> handle_alias(const std::vector<std::string>& arguments, bool yes) {
  QV_TRY(auto repo, git::recover::current_or_recovered());
  QV_TRY(auto table, repository_aliases(repo));
  // Repository and configuration errors come before this one, since both are loaded first.
  if (arguments.empty()) return Error::msg("Missing alias name");
  const std::string& word = arguments.front();
  if (auto found = table.find(word); found != table.end())
    return run_found(word, std::vector<std::string>(arguments.begin() + 1, arguments.end()), repo, found->second,
                     yes, false);
  // The view supplies the built-in `step` subcommands for the suggestions and the report. Its
  // absence would be a mistake in the program, not in the input, hence the abort.
  auto view = cli::parser::view_at(cli::shared_root_command(), {"step"});
  if (!view) utils::abort_with("`step` subcommand is defined in the CLI");
  auto suggestions = suggest_subcommands(word, *view->cmd, step_alias_names(table));
  // Printing yields the exit code, which the returned error passes on without a second message.
  int code = cli::print_parse_error(cli::parser::errors::unrecognized_subcommand(*view, word, suggestions));
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{code}});
}

Result<void> run_alias(const AliasInvocation& invocation, const std::vector<std::string>& warnings,
                       const git::Repository& repo, const qv::config::UserConfig& user, const AliasEntry& entry,
                       const NameSet& referenced, bool yes) {
  const std::string& name = invocation.name;
  trace::emit::SpanGuard span("run_alias:" + name);
  for (const auto& w : warnings) output::eprintln(styling::warning_message(utils::escape_for_display(w)));

  // An alias with only a user body skips approval. With a project body the answer covers the whole
  // run: after a refusal the user's steps do not run either, and the result is still a success.
  if (entry.project) {
    trace::emit::SpanGuard approve_span("alias_approve");
    auto identity = repo.project_identifier();
    if (!identity)
      return std::move(identity).error().context("Cannot determine project identifier for alias approval");
    QV_TRY(bool approved, hooks::alias_approve(*entry.project, name, *identity, yes));
    if (!approved) return ok();
  }

  auto worktree = repo.current_worktree();
  auto root = worktree.root_checked();
  if (!root) return std::move(root).error().context("Failed to get worktree root");
  auto branch = worktree.branch();

  // The same widened set drives both the building of the context and the verbose listing, so the
  // two agree on the names.
  NameSet extended = qv::config_expansion::referenced_vars_for_alias(referenced);
  hooks::CommitContext ctx{repo, branch, *root, &user};
  std::optional<trace::emit::SpanGuard> context_span;
  context_span.emplace("build_hook_context");
  QV_TRY(auto context, hooks::build_hook_context(ctx, invocation.vars, extended));
  context_span.reset();
  // Stored after the context is built, so this invocation's arguments replace a value already
  // under that key, and before `prepare_steps`, which hands the context to the commands.
  QV_TRY(context[std::string(qv::config_expansion::kArgsKey)], qv::config_expansion::encode_forwarded_args(invocation.args));

  if (logging::verbosity() >= 1) {
    output::eprintln(styling::info_message(fmt::format("{} template variables:", shown(name))));
    qv::config_expansion::TemplateContext vars(context.begin(), context.end());
    output::eprintln(
        styling::format::format_with_gutter(qv::config_expansion::format_alias_template_vars(vars, extended)));
  }

  // When no names come back, the run is announced only at verbosity 1 or higher.
  std::string names = hooks::format_step_names(step_names(entry));
  if (!names.empty())
    output::eprintln(styling::progress_message(fmt::format("Running alias {}: {}", shown(name), names)));
  else if (logging::verbosity() >= 1)
    output::eprintln(styling::progress_message(fmt::format("Running alias {}", shown(name))));

  // Declared outside the block so that the preparation span closes before the commands start.
  std::vector<hooks::ExecutionStep> steps;
  {
    trace::emit::SpanGuard prepare_span("prepare_steps:" + name);
    steps = prepare_steps(entry, context, name);
  }
  return hooks::execute_commands(steps, repo, *root, false);
}

}  // namespace qv::commands::alias
