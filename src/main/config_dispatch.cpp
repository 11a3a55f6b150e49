/*
 * Routes a parsed `config` command to the handler that does the work. handle_config_command visits
 * the command's variant to find the group, and the groups with subcommands (shell, approvals,
 * alias, plugins, state) have a helper here that visits again to find the action. The `yes` flag
 * is passed down only where a handler takes it. In the state group, actions that have no use for
 * `--format` are refused through format_conflict_error before their handler runs, so a refused
 * command has changed nothing. Deprecated state words print their notice first and then behave as
 * before.
 */
#include "main/config_dispatch.hpp"

#include "cli/parser/help.hpp"
#include "cli/program_name.hpp"
#include "commands/alias/preview.hpp"
#include "commands/config/approvals/approvals.hpp"
#include "commands/config/create/create.hpp"
#include "commands/config/update/update.hpp"
#include "commands/config/hints/hints.hpp"
#include "commands/config/plugins/claude.hpp"
#include "commands/config/plugins/codex.hpp"
#include "commands/config/plugins/hook.hpp"
#include "commands/config/plugins/opencode.hpp"
#include "commands/config/plugins/pi.hpp"
#include "commands/config/shell/shell.hpp"
#include "commands/config/show/show.hpp"
#include "commands/config/state/caches.hpp"
#include "commands/config/state/keys.hpp"
#include "commands/config/state/logs.hpp"
#include "commands/config/state/overview.hpp"
#include "commands/config/state/repositories.hpp"
#include "commands/config/state/vars.hpp"
#include "errors/overloaded.hpp"
#include "main/dispatch.hpp"
#include "main/error_exit.hpp"
#include "output/stream.hpp"
#include "shell/integration.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::main {
namespace {

using errors::overloaded;

namespace st = commands::config::state;

// Looks at the format's value and not at `given`, which tells whether the user typed the flag. The
// handlers that produce output need the first, and the refusals below need the second.
bool json_of(const cli::GlobalFormatFlag& f) { return f.format == cli::OutputFormat::Json; }

// The stored-branch groups: get without a subcommand.
template <class C>
Result<void> handle_branch_key(const std::string& key, const std::optional<C>& action) {
  // The missing action has to be settled here, because the visit below dereferences `action`. It
  // makes the same call as an explicit Get: no branch and no JSON.
  if (!action) return st::handle_state_key_get(key, std::nullopt, false);
  // `C` brings its own Get, Set and Clear types, so one template serves several state keys, and
  // `key` alone tells the state handlers which one is meant. A command type with a further
  // alternative would not compile until it has a lambda here.
  return std::visit(overloaded{[&](const typename C::Get&) { return st::handle_state_key_get(key, std::nullopt, false); },
                               [&](const typename C::Set& a) { return st::handle_state_key_set(key, a.branch, std::nullopt); },
                               [&](const typename C::Clear&) { return st::handle_state_key_clear(key, std::nullopt, false); }},
                    action->value);
}

// Only the list arm has a format to pass on. The other arms hand over their parsed fields as they
// stand, so checks on keys and values are left to the handlers.
Result<void> handle_vars(const cli::VarsCommand& vars) {
  return std::visit(
      overloaded{[](const cli::VarsGet& a) { return st::handle_vars_get(a.key, a.branch); },
                 [](const cli::VarsList& a) { return st::handle_vars_list(a.branch, a.format == cli::OutputFormat::Json); },
                 [](const cli::VarsSet& a) { return st::handle_vars_set(a.assignment.first, a.assignment.second, a.branch); },
                 [](const cli::VarsClear& a) { return st::handle_vars_clear(a.key, a.all, a.branch); }},
      vars.value);
}

// `yes` reaches only the top-level clear. The clears of a single kind of state further down are
// called without it.
Result<void> handle_state(const cli::StateCommand& state, bool yes) {
  // std::visit wants one return type from every lambda. Those that return both an Error and a
  // handler's result therefore spell out `-> Result<void>`, while those with a single handler call
  // can leave it to deduction.
  return std::visit(
      overloaded{
          [](const cli::StateGet& s) { return st::handle_state_get(s.format); },
          [&](const cli::StateClear&) { return st::handle_state_clear(yes); },
          [](const cli::StateCache& s) -> Result<void> {
            // Only an explicit clear empties the caches. A missing action and any other action
            // both fall through to the show call below.
            if (s.action && std::holds_alternative<cli::CacheClear>(s.action->value)) {
              // The test uses `given` and not the format's value, so `--format` is refused even
              // when the value typed equals the default. It has to come before the clear, since
              // the returned error must mean that nothing was removed.
              if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
              return st::handle_cache_clear();
            }
            return st::handle_cache_show(json_of(s.format_flag));
          },
          [](const cli::StateDefaultBranch& s) { return handle_branch_key("default-branch", s.action); },
          [](const cli::StatePreviousBranch& s) -> Result<void> {
            // The notice comes before the dispatch, so it appears whether or not the handler then
            // succeeds. Apart from it, this word takes the same path as default-branch.
            warn_deprecated_state_command("previous-branch");
            return handle_branch_key("previous-branch", s.action);
          },
          [](const cli::StateLogs& s) -> Result<void> {
            // Covers the missing action before the visit dereferences it, with the same call as
            // LogsGet.
            if (!s.action) return st::handle_logs_get(json_of(s.format_flag));
            return std::visit(
                overloaded{[&](const cli::LogsGet&) { return st::handle_logs_get(json_of(s.format_flag)); },
                           [&](const cli::LogsProfile& p) { return st::logs_profile(p.file, json_of(s.format_flag)); },
                           [&](const cli::LogsClear&) -> Result<void> {
                             if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
                             // Logs have no clear handler of their own here. They go through the
                             // general key route, with no branch and with the `all` argument
                             // false.
                             return st::handle_state_key_clear("logs", std::nullopt, false);
                           }},
                s.action->value);
          },
          [](const cli::StateHints& s) -> Result<void> {
            // Printed ahead of the format check, so `hints clear` with `--format` shows the notice
            // first and the conflict second.
            warn_deprecated_state_command("hints");
            if (s.action) {
              // get_if gives null for any other action, which then falls through to the list
              // below, as a missing action does.
              if (const auto* clear = std::get_if<cli::HintsClear>(&s.action->value)) {
                if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
                return commands::config::hints::handle_hints_clear(clear->name);
              }
            }
            return commands::config::hints::handle_hints_list(json_of(s.format_flag));
          },
          [](const cli::StateCiStatus& s) -> Result<void> {
            warn_deprecated_state_command("ci-status");
            if (s.action) {
              // The clear is handled and returned here, which leaves only the reading case for the
              // lines after this block.
              if (const auto* clear = std::get_if<cli::CiStatusClear>(&s.action->value)) {
                if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
                return st::handle_state_key_clear("ci-status", clear->branch, clear->all);
              }
            }
            std::optional<std::string> branch;
            // std::get throws when the variant holds another type. That cannot happen while
            // CiStatusClear, which has returned above, is the only other alternative; a new action
            // needs its own branch before this line. Without an action, `branch` stays empty.
            if (s.action) branch = std::get<cli::CiStatusGet>(s.action->value).branch;
            return st::handle_state_key_get("ci-status", branch, json_of(s.format_flag));
          },
          [](const cli::StateMarker& s) -> Result<void> {
            if (!s.action) return st::handle_state_key_get("marker", std::nullopt, json_of(s.format_flag));
            // The inner lambdas capture by reference to reach `s.format_flag`. They run inside
            // this visit, so `s` outlives them.
            return std::visit(
                overloaded{[&](const cli::MarkerGet& a) { return st::handle_state_key_get("marker", a.branch, json_of(s.format_flag)); },
                           [&](const cli::MarkerSet& a) -> Result<void> {
                             if (auto err = format_conflict_error("set", s.format_flag.given)) return std::move(*err);
                             // The second argument is the value to store and the third the branch
                             // it is stored for. handle_branch_key passes a branch name as the
                             // value and leaves the third empty.
                             return st::handle_state_key_set("marker", a.value, a.branch);
                           },
                           [&](const cli::MarkerClear& a) -> Result<void> {
                             if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
                             return st::handle_state_key_clear("marker", a.branch, a.all);
                           }},
                s.action->value);
          },
          [](const cli::StateVars& s) { return handle_vars(s.action); },
          [](const cli::StateRepositories& s) -> Result<void> {
            // As with logs, no action means get, and forget and clear refuse `--format` before
            // they touch the list.
            if (!s.action) return st::handle_repositories_get(json_of(s.format_flag));
            return std::visit(
                overloaded{[&](const cli::RepositoriesGet&) { return st::handle_repositories_get(json_of(s.format_flag)); },
                           [&](const cli::RepositoriesForget& a) -> Result<void> {
                             if (auto err = format_conflict_error("forget", s.format_flag.given)) return std::move(*err);
                             return st::handle_repositories_forget(*a.path);
                           },
                           [&](const cli::RepositoriesClear&) -> Result<void> {
                             if (auto err = format_conflict_error("clear", s.format_flag.given)) return std::move(*err);
                             return st::handle_repositories_clear();
                           }},
                s.action->value);
          },
      },
      state.value);
}

Result<void> handle_shell(const cli::ShellCommand& shell, bool yes) {
  namespace cs = commands::config::shell;
  return std::visit(
      overloaded{
          [](const cli::ShellInit& a) { return cs::handle_init(a.shell, a.cmd ? *a.cmd : cli::binary_name()); },
          [&](const cli::ShellInstall& a) -> Result<void> {
            // Init and install share this fallback: an explicit `cmd` wins, otherwise the
            // program's own name is used. The same string goes to the installer and to the report,
            // so both speak of one command.
            std::string cmd = a.cmd ? *a.cmd : cli::binary_name();
            QV_TRY(auto result, cs::handle_install(a.shell, yes, a.dry_run, cmd));
            // Configuring nothing counts as a failure, even when no error was recorded. The
            // skipped shells are listed first; then the errors become the message, so "a" and "b"
            // give "a" and "b" on two lines, and with no errors the fixed text is used.
            if (result.configured.empty()) {
              qv::shell::print_skipped_shells(result.skipped);
              if (!result.errors.empty()) return Error::msg(utils::join(result.errors, "\n"));
              return Error::msg("No shell config files found");
            }
            if (!a.dry_run) qv::shell::print_install_report(result, cmd);
            // Partial success still ends in an error. With one shell configured and two errors,
            // the report is printed, then two warnings, and the command fails with "Could not
            // configure 2 shell(s)". A dry run skips the report but not this.
            for (const auto& e : result.errors) output::eprintln(styling::warning_message(e));
            if (!result.errors.empty())
              return Error::msg("Could not configure " + std::to_string(result.errors.size()) + " shell(s)");
            return ok();
          },
          [&](const cli::ShellUninstall& a) -> Result<void> {
            // Only an error from handle_uninstall itself fails the command. Unlike install, the
            // contents of the result are not examined here, just reported, and a dry run leaves
            // the report out.
            QV_TRY(auto result, cs::handle_uninstall(a.shell, yes, a.dry_run));
            if (!a.dry_run) qv::shell::print_uninstall_report(result, a.shell);
            return ok();
          },
          [](const cli::ShellShowTheme&) -> Result<void> {
            cs::show_theme();
            return ok();
          },
          [](const cli::ShellCompletions& a) { return cs::handle_completions_command(a.shell); },
      },
      shell.value);
}

// Also reached from the deprecated `qv hook approvals`, which dispatch.cpp wraps in a
// ConfigCommand, so a change here affects both spellings. Only add receives `yes`.
Result<void> handle_approvals(const cli::ApprovalsCommand& approvals, bool yes) {
  namespace ca = commands::config::approvals;
  return std::visit(overloaded{
                        [](const cli::ApprovalsList& a) {
                          return ca::handle_approvals_list(a.format == cli::OutputFormat::Json);
                        },
                        [&](const cli::ApprovalsAdd& a) { return ca::handle_approvals_add(a.all, yes); },
                        [](const cli::ApprovalsClear& a) { return ca::handle_approvals_clear(a.global, a.stale); },
                    },
                    approvals.value);
}

Result<void> handle_plugins(const cli::PluginsCommand& plugins, bool yes) {
  namespace pl = commands::config::plugins;
  namespace pi = commands::config::pi;
  namespace codex = commands::config::codex;
  return std::visit(
      overloaded{
          [&](const cli::PluginsClaude& p) -> Result<void> {
            // There is no default label, so a compiler that warns about unhandled enumerators can
            // point out a new action. A value that matches no case leaves the switch and reaches
            // the ok() below.
            switch (p.action) {
              case cli::ClaudeCommand::Install: return pl::handle_claude_install(yes);
              case cli::ClaudeCommand::Uninstall: return pl::handle_claude_uninstall(yes);
              case cli::ClaudeCommand::InstallStatusline: return pl::handle_claude_install_statusline(yes);
              case cli::ClaudeCommand::Hook: return pl::handle_claude_hook();
              case cli::ClaudeCommand::ApproveEnterWorktree: return pl::handle_approve_enter_worktree();
            }
            return ok();
          },
          [&](const cli::PluginsCodex& p) {
            // Whatever is not Install is sent to uninstall. This holds for the three plugins below
            // as well, so a third action added to one of these enums would run the uninstall until
            // it gets its own case.
            return p.action == cli::CodexCommand::Install ? codex::handle_codex_install(yes)
                                                          : codex::handle_codex_uninstall(yes);
          },
          [&](const cli::PluginsOmp& p) {
            // The omp handlers live in the same namespace as the pi ones.
            return p.action == cli::OmpCommand::Install ? pi::handle_omp_install(yes) : pi::handle_omp_uninstall(yes);
          },
          [&](const cli::PluginsOpencode& p) {
            return p.action == cli::OpencodeCommand::Install ? pl::handle_opencode_install(yes)
                                                             : pl::handle_opencode_uninstall(yes);
          },
          [&](const cli::PluginsPi& p) {
            return p.action == cli::PiCommand::Install ? pi::handle_pi_install(yes) : pi::handle_pi_uninstall(yes);
          },
      },
      plugins.value);
}

Result<void> handle_alias(const cli::AliasCommand& alias) {
  return std::visit(overloaded{
                        [](const cli::AliasShowArgs& a) -> Result<void> {
                          return commands::config::alias::handle_show(a.name);
                        },
                        [](const cli::AliasDryRunArgs& a) -> Result<void> {
                          return commands::config::alias::handle_dry_run(a.name, a.args);
                        },
                    },
                    alias.value);
}

}  // namespace

// An empty result is the go-ahead, which lets callers write the check as one `if` that returns the
// error when there is one.
std::optional<Error> format_conflict_error(const std::string& word, bool given) {
  if (!given) return std::nullopt;
  // The view names just the shared root command, which is why the usage line shown is the root's
  // and not that of the subcommand in use.
  cli::parser::CommandView view{&cli::shared_root_command(), {}, {}};
  // The message is printed here, so callers must pass the returned error up and not print it a
  // second time.
  return print_parse_error(cli::parser::errors::conflict(view, "--format <FORMAT>", {word}));
}

// The command is taken by const reference, so the caller keeps it and may also pass a temporary,
// as the hook dispatcher does. A new alternative in the variant does not compile until it has a
// lambda here.
Result<void> handle_config_command(const cli::ConfigCommand& config, bool yes) {
  return std::visit(overloaded{
                        [&](const cli::ShellCommand& s) { return handle_shell(s, yes); },
                        [](const cli::ConfigCreateArgs& a) { return commands::config::create::handle_config_create(a.project); },
                        [](const cli::ConfigShowArgs& a) {
                          return commands::config::show::handle_config_show(a.full, a.format == cli::OutputFormat::Json);
                        },
                        [&](const cli::ConfigUpdateArgs& a) { return commands::config::update::handle_config_update(yes, a.output); },
                        [&](const cli::ApprovalsCommand& a) { return handle_approvals(a, yes); },
                        [](const cli::AliasCommand& a) { return handle_alias(a); },
                        [&](const cli::PluginsCommand& p) { return handle_plugins(p, yes); },
                        [&](const cli::StateCommand& s) { return handle_state(s, yes); },
                    },
                    config.value);
}

}  // namespace qv::main
