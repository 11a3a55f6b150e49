/*
 * Runs or previews the configured commands of one hook type on request. handle_hook asks for
 * approval unless it is a dry run, loads the user and project entries, and selects the commands a
 * first time only to learn which variables their templates read. That decides which shorthands
 * become variables and which join the forwarded words. The finished variables then go with the
 * same entries and filters to the preview, the run of a pre hook or run_post_hooks, where the
 * selection is made anew.
 */
#include "commands/hook/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config_expansion/checks.hpp"
#include "config_expansion/forwarded_args.hpp"
#include "git/recover.hpp"
#include "git/repository/project_config.hpp"
#include "hooks/approval.hpp"
#include "hooks/background.hpp"
#include "hooks/foreground.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::hook_commands {

using errors::HookType;
using hooks::HookSelection;

namespace {

// The result points into `selection`, which has to outlive it and stay unmodified; callers
// therefore keep the selection in a named variable or parameter.
std::vector<const hooks::PreparedCommand*> commands_of(const HookSelection& selection) {
  std::vector<const hooks::PreparedCommand*> out;
  for (const auto& [step, source] : selection) append_step_commands(out, step);
  return out;
}

// The top-level variables the selected commands read; a template that does not parse fails.
Result<qv::config_expansion::NameSet> referenced_by(const HookSelection& selection) {
  qv::config_expansion::NameSet out;
  for (const auto* command : commands_of(selection)) {
    // Both checks cover the whole selection before handle_hook starts any command, so one bad
    // template stops the run with nothing executed.
    QV_TRY_VOID(qv::config_expansion::check_template_syntax(command->template_, command->template_name));
    QV_TRY_VOID(qv::config_expansion::check_shell_quoting(command->template_, command->template_name));
    auto names = qv::config_expansion::referenced_vars(command->template_);
    out.insert(names.begin(), names.end());
  }
  return out;
}

Result<void> preview(const hooks::CommitContext& ctx, const std::optional<qv::config::CommandConfig>& user,
                     const std::optional<qv::config::CommandConfig>& project, HookType type, const hooks::VarPairs& extra,
                     const std::vector<std::string>& filters) {
  QV_TRY(auto selection, hooks::select_hook_commands(ctx, user, project, type, extra, filters));
  for (const auto* command : commands_of(selection)) {
    // A failing expansion ends the preview at that command; the previews of earlier ones have
    // already been printed.
    QV_TRY(auto expanded,
           hooks::expand_command_template(command->template_, command->context, ctx.repo, command->template_name));
    std::string label = styling::bold(utils::escape_for_display(command->label));
    std::string heading = command->name
                              ? fmt::format("{} {} would run:", errors::display_name(type), label)
                              : fmt::format("{} {} hook would run:", errors::display_name(type), label);
    output::println(styling::info_message(heading + "\n" + styling::format::format_bash_with_gutter(expanded)));
  }
  return ok();
}

}  // namespace

void append_step_commands(std::vector<const hooks::PreparedCommand*>& out, const hooks::PipelineStep& step) {
  // A step that is not Single must be Concurrent, or std::get throws; a new kind of step needs its
  // own branch here. The pointers refer into `step`, so it has to outlive `out`.
  if (const auto* single = std::get_if<hooks::PipelineStep::Single>(&step.step))
    out.push_back(&single->command);
  else
    for (const auto& member : std::get<hooks::PipelineStep::Concurrent>(step.step).commands) out.push_back(&member);
}

Result<hooks::CommitContext> current_worktree_context(const git::Repository& repo, bool yes) {
  auto worktree = repo.current_worktree();
  QV_TRY(auto root, worktree.root_checked());
  // The context stores the address of the user configuration, not a copy, and can be used only
  // while that object lives.
  hooks::CommitContext ctx{repo, worktree.branch(), root, &git::user_config(repo)};
  ctx.yes = yes;
  return ctx;
}

hooks::ExtraVars manual_run_vars(const hooks::CommitContext& ctx, HookType type) {
  // By hand, both sides of the operation are the current worktree; a target that has no
  // worktree (the commit hooks') is the default branch.
  const auto vars_of_type = errors::hook_row(type).vars;
  // Having TargetWorktreePath among its variables is what marks a type whose target is a worktree.
  // It is looked up before the loop because Target may come earlier in the list and already needs
  // the answer.
  const bool target_is_worktree =
      std::find(vars_of_type.begin(), vars_of_type.end(), errors::OperationVar::TargetWorktreePath) != vars_of_type.end();
  std::string path = path::to_posix_path(ctx.worktree_path.string());
  hooks::ExtraVars vars;
  for (auto var : vars_of_type) {
    switch (var) {
      case errors::OperationVar::Base: vars.base = ctx.branch; break;
      case errors::OperationVar::BaseWorktreePath: vars.base_worktree_path = path; break;
      case errors::OperationVar::Target: vars.target = target_is_worktree ? ctx.branch : ctx.repo.default_branch(); break;
      case errors::OperationVar::TargetWorktreePath: vars.target_worktree_path = path; break;
      case errors::OperationVar::PrNumber:
      case errors::OperationVar::PrUrl: break;  // no pull request behind a run by hand
    }
  }
  return vars;
}

Result<void> run_post_hooks(const hooks::CommitContext& ctx, const std::optional<qv::config::CommandConfig>& user,
                            const std::optional<qv::config::CommandConfig>& project, HookType type,
                            const hooks::VarPairs& extra, const std::vector<std::string>& filters, bool foreground) {
  if (foreground) {
    // Only the last argument differs from the call handle_hook makes for pre hooks, which passes
    // false.
    QV_TRY_VOID(hooks::run_hook_commands(ctx, user, project, type, extra, filters, true));
    return ok();
  }
  QV_TRY(auto selection, hooks::select_hook_commands(ctx, user, project, type, extra, filters));
  std::vector<hooks::HookGroup> groups;
  // The selection is moved into the groups and the groups into the pipeline, so neither can be
  // used afterwards.
  hooks::group_hook_commands(groups, std::move(selection), ctx, type, std::nullopt);
  if (groups.empty()) return ok();
  return hooks::spawn_hook_pipeline(ctx.repo, std::move(groups), {}, false);
}

Result<void> handle_hook(const HookRunArgs& args) {
  QV_TRY(auto repo, git::recover::current_or_recovered());
  QV_TRY(auto ctx, current_worktree_context(repo, args.yes));
  // The loaded value is not used; the call makes an unreadable project configuration fail before
  // approval is asked for.
  QV_TRY_VOID(git::project_config(repo));
  const HookType type = args.hook_type;

  // A dry run executes no hook command and so skips approval. Declining counts as a normal end: a
  // message is printed and the result is ok.
  if (!args.dry_run) {
    QV_TRY(bool approved, hooks::approve_hook_type(ctx, {type}, hooks::parse_name_filters(args.name_filters)));
    if (!approved) {
      output::eprintln(styling::info_message("Commands declined"));
      return ok();
    }
  }

  QV_TRY(auto entries, hooks::load_hook_entries(ctx, type));
  if (!entries.user && !entries.project) {
    output::eprintln(styling::warning_message(fmt::format("No {} hooks configured", errors::display_name(type))));
    return ok();
  }

  // Which variables the selected commands read decides which shorthands bind.
  QV_TRY(auto probe, hooks::select_hook_commands(ctx, entries.user, entries.project, type, {}, args.name_filters));
  // The probe was selected with no variables, as the real ones are not known yet; it serves only
  // for its templates and is never run.
  QV_TRY(auto referenced, referenced_by(probe));

  std::vector<std::string> forwarded;
  QV_TRY(auto bound, bind_shorthands(args.shorthands, referenced, forwarded));
  // Unbound shorthands come before the words after `--`: with `foo` read by no template, `--foo=1
  // -- bar` forwards `--foo=1` and then `bar`.
  forwarded.insert(forwarded.end(), args.forwarded.begin(), args.forwarded.end());
  if (!args.var_pairs.empty()) {
    output::eprintln(styling::warning_message(
        "--var is deprecated; use --KEY=VALUE shorthand (binds automatically when a selected hook template "
        "references KEY)"));
    // Pairs from `--var` skip the test the shorthands go through and are added even when no
    // selected template reads them.
    bound.insert(bound.end(), args.var_pairs.begin(), args.var_pairs.end());
  }
  QV_TRY(auto encoded, qv::config_expansion::encode_forwarded_args(forwarded));

  // Operation variables come first, then the typed pairs, then the encoded words. Duplicates are
  // not removed, so a typed name equal to an operation variable is in the list twice, the typed
  // one later.
  hooks::VarPairs extra = manual_run_vars(ctx, type).to_pairs();
  extra.insert(extra.end(), bound.begin(), bound.end());
  extra.emplace_back(std::string(qv::config_expansion::kArgsKey), std::move(encoded));

  if (args.dry_run) return preview(ctx, entries.user, entries.project, type, extra, args.name_filters);
  // For pre hooks `--foreground` is not consulted; it matters only to the other types.
  if (errors::is_pre(type)) {
    QV_TRY_VOID(hooks::run_hook_commands(ctx, entries.user, entries.project, type, extra, args.name_filters, false));
    return ok();
  }
  return run_post_hooks(ctx, entries.user, entries.project, type, extra, args.name_filters, args.foreground);
}

}  // namespace qv::commands::hook_commands
