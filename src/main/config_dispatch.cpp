#include "main/config_dispatch.hpp"

#include "cli/parser/help.hpp"
#include "cli/program_name.hpp"
#include "commands/alias/preview.hpp"
#include "commands/config/shell/shell.hpp"
#include "commands/config/show/show.hpp"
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

// The answer of a state row, after its checks, while its handler is not part of this build.
Result<void> state_row(const std::string& words) { return not_available("config state " + words); }

// A row with the format check: the conflict error, or the row.
Result<void> checked(const std::string& group, const std::string& action, const cli::GlobalFormatFlag& format) {
  if (auto err = format_conflict_error(action, format.given)) return std::move(*err);
  return state_row(group + " " + action);
}

// The word of a stored-branch action; "get" when the group was given alone.
template <class C>
std::string branch_action_word(const std::optional<C>& action) {
  if (!action) return "get";
  return std::visit(overloaded{[](const typename C::Get&) { return "get"; },
                               [](const typename C::Set&) { return "set"; },
                               [](const typename C::Clear&) { return "clear"; }},
                    action->value);
}

Result<void> handle_vars(const cli::VarsCommand& vars) {
  return std::visit(overloaded{[](const cli::VarsGet&) { return state_row("vars get"); },
                               [](const cli::VarsList&) { return state_row("vars list"); },
                               [](const cli::VarsSet&) { return state_row("vars set"); },
                               [](const cli::VarsClear&) { return state_row("vars clear"); }},
                    vars.value);
}

Result<void> handle_state(const cli::StateCommand& state) {
  return std::visit(
      overloaded{
          [](const cli::StateGet&) { return state_row("get"); },
          [](const cli::StateClear&) { return state_row("clear"); },
          [](const cli::StateCache& s) -> Result<void> {
            if (s.action && std::holds_alternative<cli::CacheClear>(s.action->value))
              return checked("cache", "clear", s.format_flag);
            return state_row("cache get");
          },
          [](const cli::StateDefaultBranch& s) -> Result<void> {
            return state_row("default-branch " + branch_action_word(s.action));
          },
          [](const cli::StatePreviousBranch& s) -> Result<void> {
            warn_deprecated_state_command("previous-branch");
            return state_row("previous-branch " + branch_action_word(s.action));
          },
          [](const cli::StateLogs& s) -> Result<void> {
            if (!s.action) return state_row("logs get");
            return std::visit(
                overloaded{[](const cli::LogsGet&) { return state_row("logs get"); },
                           [](const cli::LogsProfile&) { return state_row("logs profile"); },
                           [&](const cli::LogsClear&) { return checked("logs", "clear", s.format_flag); }},
                s.action->value);
          },
          [](const cli::StateHints& s) -> Result<void> {
            warn_deprecated_state_command("hints");
            if (s.action && std::holds_alternative<cli::HintsClear>(s.action->value))
              return checked("hints", "clear", s.format_flag);
            return state_row("hints get");
          },
          [](const cli::StateCiStatus& s) -> Result<void> {
            warn_deprecated_state_command("ci-status");
            if (s.action && std::holds_alternative<cli::CiStatusClear>(s.action->value))
              return checked("ci-status", "clear", s.format_flag);
            return state_row("ci-status get");
          },
          [](const cli::StateMarker& s) -> Result<void> {
            if (!s.action) return state_row("marker get");
            return std::visit(
                overloaded{[](const cli::MarkerGet&) { return state_row("marker get"); },
                           [&](const cli::MarkerSet&) { return checked("marker", "set", s.format_flag); },
                           [&](const cli::MarkerClear&) { return checked("marker", "clear", s.format_flag); }},
                s.action->value);
          },
          [](const cli::StateVars& s) { return handle_vars(s.action); },
      },
      state.value);
}

Result<void> handle_shell(const cli::ShellCommand& shell, bool yes) {
  namespace cs = commands::config::shell;
  return std::visit(
      overloaded{
          [](const cli::ShellInit& a) { return cs::handle_init(a.shell, a.cmd ? *a.cmd : cli::binary_name()); },
          [&](const cli::ShellInstall& a) -> Result<void> {
            std::string cmd = a.cmd ? *a.cmd : cli::binary_name();
            QV_TRY(auto result, cs::handle_install(a.shell, yes, a.dry_run, cmd));
            if (result.configured.empty()) {
              qv::shell::print_skipped_shells(result.skipped);
              if (!result.errors.empty()) return Error::msg(utils::join(result.errors, "\n"));
              return Error::msg("No shell config files found");
            }
            if (!a.dry_run) qv::shell::print_install_report(result, cmd);
            for (const auto& e : result.errors) output::eprintln(styling::warning_message(e));
            if (!result.errors.empty())
              return Error::msg("Could not configure " + std::to_string(result.errors.size()) + " shell(s)");
            return ok();
          },
          [&](const cli::ShellUninstall& a) -> Result<void> {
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

Result<void> handle_approvals(const cli::ApprovalsCommand& approvals) {
  return std::visit(overloaded{
                        [](const cli::ApprovalsList&) -> Result<void> { return not_available("config approvals list"); },
                        [](const cli::ApprovalsAdd&) -> Result<void> { return not_available("config approvals add"); },
                        [](const cli::ApprovalsClear&) -> Result<void> { return not_available("config approvals clear"); },
                    },
                    approvals.value);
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

std::optional<Error> format_conflict_error(const std::string& word, bool given) {
  if (!given) return std::nullopt;
  cli::parser::Command root = cli::root_command();
  cli::parser::CommandView view{&root, {}, {}};
  return print_parse_error(cli::parser::errors::conflict(view, "--format <FORMAT>", {word}));
}

Result<void> handle_config_command(const cli::ConfigCommand& config, bool yes) {
  // `yes` is handed to the update, approvals and plug-in handlers once they exist.
  return std::visit(overloaded{
                        [&](const cli::ShellCommand& s) { return handle_shell(s, yes); },
                        [](const cli::ConfigCreateArgs&) -> Result<void> { return not_available("config create"); },
                        [](const cli::ConfigShowArgs& a) {
                          return commands::config::show::handle_config_show(a.full, a.format == cli::OutputFormat::Json);
                        },
                        [](const cli::ConfigUpdateArgs&) -> Result<void> { return not_available("config update"); },
                        [](const cli::ApprovalsCommand& a) { return handle_approvals(a); },
                        [](const cli::AliasCommand& a) { return handle_alias(a); },
                        [](const cli::PluginsCommand& p) -> Result<void> {
                          return not_available("config plugins " + p.words());
                        },
                        [](const cli::StateCommand& s) { return handle_state(s); },
                    },
                    config.value);
}

}  // namespace qv::main
