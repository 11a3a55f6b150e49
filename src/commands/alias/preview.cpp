/*
 * Shows alias definitions and previews what an alias would run, without running it. handle_show
 * prints the stored templates through the pager; handle_dry_run parses the arguments, builds the
 * hook context and expands the templates before printing. Both draw their output with
 * render_alias_block, user definition before project definition, and both end in
 * unrecognized_alias_error when the name has no definition.
 */
#include "commands/alias/preview.hpp"

#include <set>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/report.hpp"
#include "commands/alias/aliases.hpp"
#include "commands/alias/run.hpp"
#include "config_expansion/checks.hpp"
#include "config/loading/project_identity.hpp"
#include "config_expansion/forwarded_args.hpp"
#include "git/recover.hpp"
#include "git/repository/project_config.hpp"
#include "help/pager.hpp"
#include "hooks/context.hpp"
#include "commands/alias/suggest.hpp"
#include "app_error/app_error.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/abort.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::alias {

namespace aliases = commands::alias;
using qv::config::CommandConfig;

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The order, steps first and then the commands within each, has to match the walk in
// render_alias_block, which pairs texts with commands by position.
std::vector<std::string> templates_of(const CommandConfig& body) {
  std::vector<std::string> out;
  for (const auto& step : body.steps)
    for (const auto& command : step.commands()) out.push_back(command.template_);
  return out;
}

}  // namespace

// `texts` holds one entry per command, raw or expanded. `prefix` goes above the first command, and
// `verb` goes between the source and the colon, as in "would run:".
std::string render_alias_block(const std::string& name, const CommandConfig& body, errors::HookSource source,
                               const std::vector<std::string>& texts, const std::optional<std::string>& verb,
                               const std::optional<std::string>& prefix) {
  std::string text = prefix.value_or("");
  size_t index = 0;
  for (const auto& step : body.steps)
    for (const auto& command : step.commands()) {
      // Starts each command on its own line when the text before it lacks a final line feed; the
      // prefix from format_bound_args already ends in one.
      if (!text.empty() && text.back() != '\n') text += '\n';
      if (command.name) text += "# " + *command.name + "\n";
      if (index < texts.size()) text += texts[index];
      ++index;
    }
  std::string heading = fmt::format("Alias {} ({}){}", styling::bold(utils::escape_for_display(name)),
                                    errors::display_name(source), verb ? " " + *verb + ":" : std::string(":"));
  return styling::info_message(heading + "\n" + styling::format::format_bash_with_gutter(text));
}

// Builds shell comment lines, so the block still reads as a script. Binding `env` to `prod` and
// forwarding `x` gives `# bound: env=prod` and `# args: x`, with quoting where shell_quote adds
// it. Without either, the result is null and the block has no prefix.
std::optional<std::string> format_bound_args(const AliasInvocation& invocation) {
  std::string out;
  if (!invocation.vars.empty()) {
    std::string joined;
    for (const auto& [key, value] : invocation.vars)
      joined += (joined.empty() ? "" : ", ") + key + "=" + path::shell_quote(value);
    out += "# bound: " + joined + "\n";
  }
  if (!invocation.args.empty()) {
    std::string joined;
    for (const auto& arg : invocation.args) joined += (joined.empty() ? "" : " ") + path::shell_quote(arg);
    out += "# args: " + joined + "\n";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Looks at top-level commands only; an alias that shares its name with a step subcommand gets no
// warning here.
void warn_shadowed(const std::string& name) {
  if (!aliases::builtin_command_names().count(name)) return;
  output::eprintln(styling::warning_message(
      fmt::format("Alias {} is shadowed by built-in {}", styling::bold(name), styling::bold("qv " + name))));
}

Error unrecognized_alias_error(const std::string& name, const std::string& subcommand,
                               const std::vector<std::string>& known) {
  // The view supplies the usage context of the subcommand that was really typed. Its absence means
  // the command tree and the callers' literals disagree, which is a programming error and
  // therefore aborts.
  auto view = cli::parser::view_at(cli::shared_root_command(), {"config", "alias", subcommand});
  if (!view) utils::abort_with("`config alias " + subcommand + "` subcommand is defined in the CLI");
  // The set sorts the names and drops repeats; handle_show passes a name twice when both sources
  // define it.
  std::set<std::string> ordered(known.begin(), known.end());
  auto suggestions =
      suggest_subcommands(name, *view->cmd, std::vector<std::string>(ordered.begin(), ordered.end()));
  auto error = cli::parser::errors::unrecognized_subcommand(*view, name, suggestions);
  std::string text = cli::render_parse_error(error, true);
  // The parser's message speaks of subcommands, so its wording is adapted after rendering. The
  // plural has to go before the singular: the other way round, "similar subcommands" would become
  // "similar aliass".
  replace_all(text, "unrecognized subcommand", "unrecognized alias");
  replace_all(text, "similar subcommands", "similar aliases");
  replace_all(text, "similar subcommand", "similar alias");
  output::eprint(text);
  // The message is already on stderr, so the returned error only carries that fact and the code 2.
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{2}});
}

Result<void> handle_show(const std::optional<std::string>& name) {
  auto entries = aliases::list_alias_entries();
  if (name) {
    // Gathered before the filter below, which leaves nothing to suggest from when the name is
    // unknown.
    std::vector<std::string> known;
    for (const auto& e : entries) known.push_back(e.name);
    std::erase_if(entries, [&](const aliases::AliasShowEntry& e) { return e.name != *name; });
    if (entries.empty()) return unrecognized_alias_error(*name, "show", known);
  } else if (entries.empty()) {
    output::println(styling::info_message("No aliases configured"));
    return ok();
  }
  std::string report;
  const std::string* previous = nullptr;
  for (const auto& e : entries) {
    // Entries are sorted by name, so comparing with the previous one warns once for an alias
    // defined in both sources.
    if (previous == nullptr || *previous != e.name) warn_shadowed(e.name);
    previous = &e.name;
    report += render_alias_block(e.name, e.body, e.source, templates_of(e.body), std::nullopt, std::nullopt) + "\n";
  }
  return help::pager::show_in_pager(report, true);
}

Result<void> handle_dry_run(const std::string& name, const std::vector<std::string>& args) {
  QV_TRY(auto repo, git::recover::current_or_recovered());
  const auto& user = git::user_config(repo);
  QV_TRY(auto project, git::project_config(repo));
  std::optional<qv::config::ProjectIdentity> identity;
  // Failing to identify the project is not an error: the identity stays empty and the user's
  // aliases are resolved without it.
  if (auto id = repo.project_identifier()) identity = std::move(*id);

  // Both definitions are kept, user first, and each gets its own block.
  std::vector<std::pair<errors::HookSource, CommandConfig>> candidates;
  auto user_aliases = user.effective_aliases(identity);
  if (auto found = user_aliases.find(name); found != user_aliases.end())
    candidates.emplace_back(errors::HookSource::User, found->second);
  if (project)
    if (auto found = project->aliases.find(name); found != project->aliases.end())
      candidates.emplace_back(errors::HookSource::Project, found->second);
  if (candidates.empty()) {
    std::vector<std::string> known;
    for (const auto& [alias, entry] : aliases::load_aliases(&repo, user, project ? &*project : nullptr))
      known.push_back(alias);
    return unrecognized_alias_error(name, "dry-run", known);
  }

  // The arguments are parsed once for all candidates, so the set has to cover the variables of
  // each body.
  qv::config_expansion::NameSet referenced;
  for (const auto& [source, body] : candidates) {
    QV_TRY(auto names, qv::config_expansion::referenced_vars_of_alias_commands(body, name));
    referenced.insert(names.begin(), names.end());
  }
  // parse_alias_args takes the alias name as its first element and starts reading tokens after it.
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), args.begin(), args.end());
  QV_TRY(auto parsed, aliases::parse_alias_args(arguments, referenced));
  // Printed only once parsing has succeeded, so a rejected argument is reported without warnings
  // before it.
  warn_shadowed(name);
  for (const auto& w : parsed.warnings) output::eprintln(styling::warning_message(utils::escape_for_display(w)));

  auto worktree = repo.current_worktree();
  auto root = worktree.root_checked();
  if (!root) return std::move(root).error().context("Failed to get worktree root");
  hooks::CommitContext ctx{repo, worktree.branch(), *root, &user};
  QV_TRY(auto context, hooks::build_hook_context(ctx, parsed.invocation.vars));
  // Set after the context is built from the bound variables, so the forwarded arguments are what
  // this key holds during expansion.
  QV_TRY(context[std::string(qv::config_expansion::kArgsKey)], qv::config_expansion::encode_forwarded_args(parsed.invocation.args));

  auto prefix = format_bound_args(parsed.invocation);
  for (const auto& [source, body] : candidates) {
    std::vector<std::string> texts;
    // A body is printed only after all its templates have expanded. If one in the project body
    // fails, the user's block is already on the screen and the error is returned after it.
    for (const auto& t : templates_of(body)) {
      QV_TRY(auto expanded, hooks::expand_command_template(t, context, repo, name));
      texts.push_back(std::move(expanded));
    }
    output::println(render_alias_block(name, body, source, texts, std::string("would run"), prefix));
  }
  return ok();
}

}  // namespace qv::commands::config::alias
