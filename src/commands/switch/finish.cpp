/*
 * Reports a switch that has been carried out and starts what follows it. finish_switch hands the
 * outcome and the shell queries to the output handler, may then offer shell integration, and opens
 * a fresh handle on the destination for the background hooks and the execute program. The paths
 * the handler returns feed both of these, so the output comes first. Hooks and program share one
 * set of variables built from the context, and the hooks are started before the program is
 * expanded.
 */
#include "commands/switch/finish.hpp"

#include <cstdlib>

#include "cli/program_name.hpp"
#include "commands/switch/execute.hpp"
#include "config/loading/project_match.hpp"
#include "git/recover.hpp"
#include "git/repository/tool_state.hpp"
#include "shell_exec/exit_code.hpp"
#include "errors/overloaded.hpp"
#include "hooks/background.hpp"
#include "hooks/context.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "shell/integration.hpp"
#include "shell_exec/shell.hpp"
#include "styling/message.hpp"
#include "utils/test_variables.hpp"

namespace qv::commands::switch_ {
namespace {

using errors::overloaded;
using qv::hooks::HookType;
namespace fs = std::filesystem;

constexpr std::string_view kWorktreePathHint = "worktree-path";

bool custom_worktree_location(const config::UserConfig& config, const git::Repository& repo) {
  if (config.worktree_path) return true;
  // A project that cannot be identified counts as having no override, so the answer is then no
  // unless the user-wide path has already settled it.
  auto identity = repo.project_identifier();
  if (!identity) return false;
  for (const auto* entry : config::user::project_match::matching_overrides(config.projects, *identity))
    if (entry->worktree_path) return true;
  return false;
}

// The variables the hooks and `--execute` see: where the switch went and where it came from.
qv::hooks::ExtraVars switch_vars(const SwitchFinishContext& ctx) {
  qv::hooks::ExtraVars::SwitchOutcome outcome;
  outcome.worktree_path = ctx.result.path();
  // Only a created worktree has a base to report; for the other outcomes those fields keep their
  // defaults.
  if (const auto* created = std::get_if<SwitchResult::Created>(&ctx.result.value)) {
    outcome.created = true;
    outcome.base_branch = created->base_branch;
    if (created->base_worktree_path) outcome.base_worktree_path = fs::path(*created->base_worktree_path);
  }
  auto vars = qv::hooks::ExtraVars::for_switch(outcome, ctx.result.branch(), ctx.source_branch, ctx.source_worktree_path);
  if (ctx.pr) vars = std::move(vars).with_pr(ctx.pr->pr_number, ctx.pr->pr_url);
  return vars;
}

// Renders the hooks of each type before the one pipeline is spawned, so a template that fails to
// render stops them all. Post-switch comes first; post-start joins only for a created worktree.
// Types without approved commands are skipped, and if nothing is left no pipeline is started.
Result<void> start_background_hooks(const SwitchFinishContext& ctx, const git::Repository& repo,
                                    const qv::hooks::VarPairs& vars, const std::optional<fs::path>& display_dir) {
  const fs::path& path = ctx.result.path();
  qv::hooks::CommitContext hook_ctx{.repo = repo, .branch = ctx.result.branch(), .worktree_path = path,
                                    .config = &ctx.config};
  hook_ctx.yes = ctx.options.yes;
  std::vector<HookType> types = {HookType::PostSwitch};
  if (std::holds_alternative<SwitchResult::Created>(ctx.result.value)) types.push_back(HookType::PostStart);
  std::vector<qv::hooks::HookGroup> groups;
  for (HookType type : types) {
    const auto* entry = hooks::collected_commands_for(ctx.approved_hooks, path, type);
    if (!entry || entry->commands.empty()) continue;
    auto prepared = qv::hooks::prepare_hook_commands(entry->commands, hook_ctx, vars, type);
    if (!prepared) return std::move(prepared).error().context("failed to render planned hooks");
    qv::hooks::group_hook_commands(groups, std::move(*prepared), hook_ctx, type, display_dir);
  }
  if (groups.empty()) return ok();
  return qv::hooks::spawn_hook_pipeline(repo, std::move(groups), {}, false);
}

}  // namespace

output::handlers::SwitchOutcome switch_outcome(const SwitchResult& result) {
  using O = output::handlers::SwitchOutcome;
  // The visit needs a case for each outcome type, so a new one does not compile until it is mapped
  // here.
  return std::visit(overloaded{
                        [](const SwitchResult::AlreadyAt& r) { return O{O::AlreadyAt{r.path}}; },
                        [](const SwitchResult::Existing& r) { return O{O::Existing{r.path}}; },
                        [](const SwitchResult::Created& r) {
                          return O{O::Created{r.path, r.created_branch, r.base_branch, r.from_remote}};
                        },
                    },
                    result.value);
}

// The answers are given as functions, so each question is worked out only when the function is
// called.
output::handlers::ShellIntegration shell_integration() {
  output::handlers::ShellIntegration s;
  // The callers answer "ran git qv" themselves before asking.
  s.invoked_name_hint = [] { return shell::invoked_name_hint(); };
  s.is_installed = [] { return shell::is_shell_integration_configured(); };
  s.invoked_by_path = [] { return cli::invoked_with_path(); };
  s.binary_name = [] { return cli::binary_name(); };
  return s;
}

// Takes no arguments because it is passed on as a callback, and so opens its own handle and loads
// the configuration again. A configuration that fails to load does not hold the hint back; a
// custom location or an earlier showing does.
void print_worktree_path_hint() {
  auto repo = git::recover::current_or_recovered();
  if (!repo) return;
  auto config = config::UserConfig::load();
  if (config && custom_worktree_location(*config, *repo)) return;
  if (git::has_shown_hint(*repo, kWorktreePathHint)) return;
  output::eprintln(styling::hint_message("To customize worktree locations, run " + styling::underline("qv config create")));
  (void)git::record_hint_shown(*repo, kWorktreePathHint);
}

Result<void> finish_switch(const SwitchFinishContext& ctx) {
  if (utils::test_variables().first_output) return ok();

  QV_TRY(fs::path root, ctx.repository.worktree_root());
  fs::path user_dir = shell_exec::shell_cwd().value_or(root);
  std::optional<fs::path> current_root;
  // When the starting directory is gone, current_root stays empty. Otherwise the root of the
  // current worktree replaces the repository's answer if it can be read.
  if (!ctx.cwd_removed) {
    current_root = root;
    if (auto here = ctx.repository.current_worktree().root_checked()) current_root = *here;
  }

  output::handlers::SwitchOutputServices services;
  services.shell = shell_integration();
  services.worktree_path_hint = print_worktree_path_hint;
  QV_TRY(auto shown, output::handlers::handle_switch_output(switch_outcome(ctx.result), ctx.result.branch(),
                                                            ctx.options.change_dir, current_root, user_dir, services));

  if (ctx.options.invoked_as && ctx.options.change_dir && !output::global::is_shell_integration_active()) {
    // A refusal is written to the configuration file; this run's copy stays as loaded.
    config::UserConfig config = ctx.config;
    auto offered =
        shell::prompt_shell_integration(ctx.repository, config, *ctx.options.invoked_as, ctx.options.execute.has_value());
    // Only an interruption ends the switch here; any other failure of the prompt is passed over.
    if (!offered && errors::interrupt_exit_signal(offered.error())) return offered;
  }

  // Approval with an empty list counts as no hooks, and with no program either the handle on the
  // destination is not opened.
  bool hooks = ctx.hooks_approved && !ctx.approved_hooks.entries.empty();
  if (!hooks && !ctx.options.execute) return ok();
  // The handle of the switch read its facts before the worktree existed; the hooks and the
  // program see the repository from the new worktree.
  QV_TRY(git::Repository target, git::Repository::at(ctx.result.path()));
  qv::hooks::VarPairs vars = switch_vars(ctx).to_pairs();
  if (hooks) QV_TRY_VOID(start_background_hooks(ctx, target, vars, shown.shown_path));

  if (ctx.options.execute) {
    // An expansion error is returned after the hooks have been started, and does not call them
    // back.
    QV_TRY(auto line, expand_execute(target, ctx.config, ctx.result.branch(), ctx.result.path(), ctx.options.yes,
                                     vars, *ctx.options.execute, ctx.options.execute_args));
    QV_TRY_VOID(output::handlers::print_execute_header(line, shown.manual_cd_path, shown.cd_target, ctx.options.json));
  }
  return ok();
}

}  // namespace qv::commands::switch_
