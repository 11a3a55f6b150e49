/*
 * Runs a parsed command through one table, kCommandRows, which pairs each argument type with its
 * handler and, for some, with a function that prepares early work. early_queries visits the
 * command and lets its row queue queries and hooks for start-up, while dispatch visits it and
 * calls the handler. Both find the row through row_of, by type alone. Some hooks keep a reference
 * to the arguments, so the command given to early_queries must stay alive and in place for as long
 * as those hooks can run. The step and hook rows fan out once more through visits of their own.
 */
#include "main/dispatch.hpp"

#include <tuple>

#include <fmt/format.h>

#include "cli/external.hpp"
#include "commands/alias/run.hpp"
#include "commands/removal/delete_branch/delete_branch.hpp"
#include "commands/hook/run.hpp"
#include "commands/picker/picker.hpp"
#include "commands/hook/show.hpp"
#include "commands/list/all_repos/all_repos.hpp"
#include "commands/list/list.hpp"
#include "commands/remove/remove.hpp"
#include "commands/merge/merge.hpp"
#include "commands/statusline/statusline.hpp"
#include "commands/step/commit/commit.hpp"
#include "commands/step/commit/preview.hpp"
#include "commands/step/copy_ignored/copy_ignored.hpp"
#include "commands/step/diff/diff.hpp"
#include "commands/step/eval/eval.hpp"
#include "commands/step/for_each/for_each.hpp"
#include "commands/step/promote/promote.hpp"
#include "commands/step/prune/all_repos.hpp"
#include "commands/step/prune/gather.hpp"
#include "commands/step/prune/prune.hpp"
#include "commands/step/rebase/rebase.hpp"
#include "commands/step/relocate/relocate.hpp"
#include "commands/step/squash/preview.hpp"
#include "commands/step/squash/squash.hpp"
#include "commands/step/tether/tether.hpp"
#include "commands/step/push/push.hpp"
#include "commands/switch/switch.hpp"
#include "errors/overloaded.hpp"
#include "git/recover.hpp"
#include "git/remove.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktree_listing.hpp"
#include "hooks/runner.hpp"
#include "main/config_dispatch.hpp"
#include "main/deferred_hooks.hpp"
#include "main/error_exit.hpp"
#include "main/global_options.hpp"
#include "main/startup.hpp"
#include "output/stream.hpp"
#include "output/json.hpp"
#include "path/base_directory.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::main {
namespace {

using errors::overloaded;

void warn(const std::string& text) { output::eprintln(styling::warning_message(text)); }

// Shared by commit and squash, so that both refuse the combination in the same words.
Error json_combination_error() { return Error::msg("--show-prompt / --dry-run cannot be combined with --format=json"); }

bool is_json(cli::OutputFormat format) { return format == cli::OutputFormat::Json; }

// `step squash` after its checks: the squash, its deferred hooks, then the outcome's text or JSON.
Result<void> run_squash(const cli::SquashArgs& a, bool run_hooks, bool yes) {
  // The repository comes first because the deferred hooks are tied to it. If it can't be found,
  // the function leaves before anything is squashed.
  QV_TRY(auto repo, git::recover::current_or_recovered());
  hooks::PendingHooks deferred(repo);
  using commands::commit::HookMode;
  // The caller has already reduced the hook flags to one bool. A false one is passed on as
  // SkippedByFlag, so the squash knows that the hooks were turned off by a flag.
  commands::step::squash::SquashOptions options{.target = a.target,
                                                .yes = yes,
                                                .hook_mode = run_hooks ? HookMode::Run : HookMode::SkippedByFlag,
                                                .stage = a.stage};
  // handle_squash runs first, as the argument, and collects hooks in `deferred`.
  // spawn_deferred_hooks then starts them, or drops them if the squash failed. `deferred` must
  // outlive both calls.
  auto squashed = spawn_deferred_hooks(deferred, commands::step::squash::handle_squash(options, deferred));
  // The outcome is tested, not the status: when the squash worked but its hooks could not start,
  // both an outcome and an error are present, and the outcome is still announced.
  if (squashed.outcome && !is_json(a.format)) commands::step::squash::announce_outcome(*squashed.outcome);
  // Stays empty when there is no outcome, which keeps a failed squash apart from one that ended
  // without a commit.
  std::optional<output::json::SquashJson> report;
  if (const auto& o = squashed.outcome) {
    report = output::json::SquashJson{};
    report->outcome = std::string(commands::step::squash::outcome_word(o->kind));
    // Not every outcome carries a commit. Without one, the commit, message and stage mode keep
    // their defaults, and only the outcome word and the target are filled in.
    if (o->commit) {
      report->commit = o->commit->commit;
      report->message = o->commit->message;
      report->stage_mode = commands::commit::stage_mode_word(o->commit->stage_mode);
    }
    report->target = o->target;
  }
  // Called for both formats, with or without a report. This is the only place where the squash's
  // status is passed on, so leaving the call out for text output would lose the error.
  return output::json::print_squash_result(report, is_json(a.format), squashed.status());
}

Result<void> run_promote(const cli::PromoteArgs& a) {
  QV_TRY(auto outcome, commands::step::promote::handle_promote(a.branch, a.format));
  // JSON covers every outcome and returns here, so the message below belongs to text output only.
  if (is_json(a.format)) return output::json::print_json(commands::step::promote::outcome_json(outcome));
  // Of the outcomes, only this one gets a line here; for the others, text mode adds nothing at
  // this point. The branch name is escaped before it is made bold, since escaping afterwards would
  // also hit the styling's own codes.
  if (const auto* in_main = std::get_if<commands::step::promote::PromoteOutcome::AlreadyInMain>(&outcome.value))
    output::eprintln(styling::info_message(fmt::format("Branch {} is already in main worktree",
                                                       styling::bold(utils::escape_for_display(in_main->branch)))));
  return ok();
}

// How the external-word arm reaches the aliases.
cli::AliasLookup alias_lookup() {
  cli::AliasLookup lookup;
  // Narrows the alias outcome to a bool: Handled gives true and any other outcome false. An error
  // stays an error and does not become false, so an alias that failed is not mistaken for a word
  // that names no alias.
  lookup.try_alias = [](const std::string& word, const std::vector<std::string>& args, bool yes) -> Result<bool> {
    QV_TRY(auto outcome, commands::alias::try_alias(word, args, yes));
    return outcome == commands::alias::AliasOutcome::Handled;
  };
  lookup.alias_names = commands::alias::alias_names;
  return lookup;
}

Result<void> dispatch_step(cli::StepCommand step, const DispatchContext& context) {
  // The lambdas take const references, so the handlers read the arguments out of `step`, which
  // this function owns until the visit is over.
  return std::visit(
      overloaded{
          [&](const cli::CommitArgs& a) -> Result<void> {
            // Resolved before the checks although the preview does not use the value. The call is
            // given print_warning, so moving it down would lose its warnings for previews and for
            // refused combinations.
            bool run_hooks = a.hook_flags.run_hooks(print_warning);
            // Comes before both paths: `--format=json --dry-run` ends here, with neither a preview
            // nor a commit.
            if (a.format == cli::OutputFormat::Json && (a.show_prompt || a.dry_run)) return json_combination_error();
            // Either flag leads to the preview, but only dry_run is handed over. A preview with
            // dry_run false therefore means that `--show-prompt` alone was given.
            if (a.show_prompt || a.dry_run)
              return commands::step::commit::handle_commit_preview(
                  {.branch = a.branch, .stage = a.stage, .dry_run = a.dry_run, .yes = context.yes});
            // The JSON choice goes down into the handler. Squash differs: its result is printed
            // here, by run_squash.
            return commands::step::commit::handle_commit({.branch = a.branch,
                                                          .yes = context.yes,
                                                          .run_hooks = run_hooks,
                                                          .stage = a.stage,
                                                          .json = is_json(a.format)});
          },
          [&](const cli::SquashArgs& a) -> Result<void> {
            // Keeps the order used for commit: flags first, then the refused combination, then the
            // preview, and only then the real squash.
            bool run_hooks = a.hook_flags.run_hooks(print_warning);
            if (a.format == cli::OutputFormat::Json && (a.show_prompt || a.dry_run)) return json_combination_error();
            if (a.show_prompt || a.dry_run)
              return commands::step::squash::handle_squash_show_prompt(
                  {.target = a.target, .stage = a.stage, .dry_run = a.dry_run, .yes = context.yes});
            return run_squash(a, run_hooks, context.yes);
          },
          [](const cli::RebaseArgs& a) -> Result<void> {
            return commands::step::rebase::run_step_rebase(a.target, is_json(a.format));
          },
          [](const cli::PushArgs& a) -> Result<void> {
            return commands::step::push::run_step_push(a.target, a.no_ff, is_json(a.format));
          },
          [](const cli::DiffArgs& a) -> Result<void> {
            return commands::step::diff::handle_diff(a.branch, a.target, a.extra_args);
          },
          [](const cli::CopyIgnoredArgs& a) -> Result<void> { return commands::step::copy_ignored::handle_copy_ignored(a); },
          [](const cli::EvalArgs& a) -> Result<void> { return commands::step::eval::handle_eval(a.template_text, a.format); },
          [](const cli::ForEachArgs& a) -> Result<void> { return commands::step::for_each::handle_for_each(a.args, a.format); },
          [](const cli::PromoteArgs& a) -> Result<void> { return run_promote(a); },
          [&](const cli::PruneArgs& a) -> Result<void> {
            // The variant for all repositories also gets print_error, which the call for a single
            // one does not. step_early makes the same distinction and queues its queries only for
            // the single case.
            if (a.all_repos)
              return commands::step::prune::handle_prune_all_repos(a.dry_run, context.yes, a.min_age, a.foreground,
                                                                   a.format, print_error);
            return commands::step::prune::handle_prune(a.dry_run, context.yes, a.min_age, a.foreground, a.format);
          },
          [&](const cli::RelocateArgs& a) -> Result<void> {
            return commands::step::relocate::handle_relocate(a, context.yes);
          },
          [&](const cli::TetherArgs& a) -> Result<void> {
            // Tether is the one step that is given the directory from the dispatch context.
            return commands::step::tether::handle_tether(a.command, context.directory);
          },
          [&](const cli::ExternalWords& w) -> Result<void> { return commands::alias::handle_alias(w.words, context.yes); },
      },
      step.value);
}

Result<void> dispatch_hook(cli::HookCommand hook, bool yes) {
  return std::visit(
      overloaded{
          [](const cli::HookShowArgs& a) -> Result<void> {
            return commands::hook_commands::handle_hook_show(a.hook_type, a.expanded, a.format == cli::OutputFormat::Json);
          },
          [](const cli::RunPipelineArgs&) -> Result<void> { return hooks::process::run_pipeline(hooks::render_for_shell); },
          [yes](const cli::ApprovalsCommand& a) -> Result<void> {
            // The old spelling prints its notice and then joins the `config approvals` route, so
            // the two cannot drift apart in behaviour.
            warn(fmt::format("qv hook approvals is deprecated; use {} instead", styling::bold("qv config approvals")));
            return handle_config_command(cli::ConfigCommand{a}, yes);
          },
          [yes](const cli::ExternalWords& w) -> Result<void> {
            // Words that are no built-in hook subcommand are parsed here as a hook run, and a
            // parse error returns before any hook is started.
            QV_TRY(auto args, commands::hook_commands::parse_hook_args(w.words));
            // `yes` may come from the global options or from the hook's own words, and either is
            // enough. With the global flag set and none among the words, false || true gives true.
            args.yes = args.yes || yes;
            return commands::hook_commands::handle_hook(args);
          },
      },
      hook.value);
}

// Each command's row: its handler and what start-up starts for it early.
template <class Args>
struct CommandRow {
  // The arguments are not const, so a handler may move out of them, as remove and step do. Plain
  // function pointers keep the table constexpr, which is why the lambdas in the rows capture
  // nothing.
  Result<void> (*run)(Args&, const DispatchContext&);
  // Takes the arguments as const because the handler still needs them whole afterwards. Null means
  // that the command has nothing to start early, and early_queries checks for that.
  void (*early)(const Args&, EarlyQueries&) = nullptr;
};

// `qv switch <branch>` asks the worktree list beside the start-up batch, which needs no answer
// of it; `--create` checks the new name with the location and starts the base's check.
void switch_early(const cli::SwitchArgs& a, EarlyQueries& early) {
  // Without a branch the command opens the picker, so there is no name to check and the early work
  // keeps its defaults.
  if (!a.branch) return;
  early.beside.push_back(commands::switch_::worktree_list_query());
  // The check comes as a pair: one member says what to ask and the other takes the answer. Both
  // are moved into the hooks together, since either is of no use without the other.
  git::NewBranchCheck check = commands::switch_::new_branch_queries(a);
  early.hooks.location_refs = std::move(check.location_refs);
  early.hooks.take_location_refs = std::move(check.take_location_refs);
  // The lambda holds a reference to the arguments and not a copy, so they must not be moved or
  // destroyed before the hook has run.
  if (a.create) early.hooks.configured = [&a] { commands::switch_::start_default_branch_check(a); };
}

// The list's statuses start as the worktree list names each worktree: it starts first.
void list_early(const cli::ListArgs& a, EarlyQueries&) {
  // Both conditions mirror the list row below: the statusline subcommand and `--all-repos` never
  // reach handle_list. Unlike its neighbours, this starts the work at once and queues nothing in
  // the early queries.
  if (!a.command && !a.all_repos) git::start_early_worktree_listing(path::base_directory_or_dot());
}

void remove_early(const cli::RemoveArgs& a, EarlyQueries& early) {
  // The queries are moved one by one out of the returned container, which the loop keeps alive
  // until it ends. Appending leaves whatever is already queued in place.
  for (auto& query : commands::remove::startup_queries()) early.beside.push_back(std::move(query));
  // Refers to the arguments in place, so it has to run before the remove handler moves them away.
  early.hooks.located = [&a] { commands::remove::start_early_checks(a); };
}

void step_early(const cli::StepCommand& s, EarlyQueries& early) {
  // Of all the steps only prune for a single repository queues anything. For the others get_if
  // gives null or the flag rules it out, and the defaults stand.
  if (const auto* prune = std::get_if<cli::PruneArgs>(&s.value); prune && !prune->all_repos)
    for (auto& query : commands::step::prune::startup_queries()) early.beside.push_back(std::move(query));
}

// The trash sweep reads nothing the prewarm would: only where the repository's trash is.
void drain_trash_early(const cli::DrainTrashArgs&, EarlyQueries& early) { early.prewarm = false; }

// The argument type is the key, so the order of the rows has no meaning. Each type may appear only
// once, and each command alternative needs a row; std::get refuses to compile otherwise. Rows
// written with one member leave `early` null.
constexpr std::tuple kCommandRows{
    CommandRow<cli::SwitchArgs>{[](cli::SwitchArgs& a, const DispatchContext& context) -> Result<void> {
                                  // Resolved ahead of the branch test, so warnings about the hook
                                  // flags appear for the picker as well as for a direct switch.
                                  bool run_hooks = a.hook_flags.run_hooks(print_warning);
                                  commands::switch_::SwitchInvocation invocation{
                                      .yes = context.yes, .run_hooks = run_hooks, .invoked_as = binary_name()};
                                  // The same test as in switch_early, which prepares nothing for
                                  // this case. The two should change together.
                                  if (!a.branch) return commands::picker::handle_switch_picker(a, invocation);
                                  return commands::switch_::handle_switch(a, invocation);
                                },
                                switch_early},
    CommandRow<cli::ListArgs>{[](cli::ListArgs& a, const DispatchContext&) -> Result<void> {
                                // The subcommand is looked at first, so with a statusline request
                                // neither `--all-repos` nor the repository lookup below plays a
                                // part.
                                if (a.command) {
                                  // The old flag only adds a notice here. The format is asked from
                                  // effective_format() whether or not the flag was given.
                                  if (a.command->statusline.claude_code)
                                    warn("--claude-code is deprecated; use --format=claude-code instead");
                                  return commands::statusline::run(a.command->statusline.effective_format());
                                }
                                // Returns before the current repository is looked up, so a failed
                                // lookup cannot stop a listing of all repositories.
                                if (a.all_repos) return commands::list::all_repos::handle_list_all_repos(a);
                                QV_TRY(auto repo, git::recover::current_or_recovered());
                                return commands::list::handle_list(repo, a);
                              },
                              list_early},
    CommandRow<cli::RemoveArgs>{[](cli::RemoveArgs& a, const DispatchContext& context) -> Result<void> {
                                  // Hands the arguments over for good; `a` must not be read after
                                  // this line. The two printers let the handler report errors and
                                  // warnings while it is still working.
                                  return commands::remove::handle_remove(std::move(a), context.yes,
                                                                         {print_error, print_warning});
                                },
                                remove_early},
    CommandRow<cli::MergeArgs>{[](cli::MergeArgs& a, const DispatchContext& context) -> Result<void> {
      // Merge has several paired choices, so resolve() settles them all in one call, with
      // print_warning at hand for what it has to say.
      return commands::merge::handle_merge({.branch = a.branch,
                                            .target = a.target,
                                            .choices = a.resolve(print_warning),
                                            .stage = a.stage,
                                            .json = is_json(a.format),
                                            .yes = context.yes});
    }},
    CommandRow<cli::SelectArgs>{[](cli::SelectArgs& a, const DispatchContext& context) -> Result<void> {
      warn(fmt::format("qv select is deprecated; use {} instead", styling::bold("qv switch")));
      // Comes before the picker so that it is in force while the picker runs, and after the notice
      // above, which is still shown.
      suppress_config_warnings();
      // Only the fields that `select` has are set. The rest keep the picker's defaults.
      commands::picker::PickerArgs picker;
      picker.branches = a.branches;
      picker.remotes = a.remotes;
      picker.yes = context.yes;
      return commands::picker::handle_picker(picker);
    }},
    CommandRow<cli::StepCommand>{[](cli::StepCommand& s, const DispatchContext& context) -> Result<void> {
                                   // Moves the step into dispatch_step, which owns it from here
                                   // on. step_early works on a const reference and so leaves it
                                   // whole for this call.
                                   return dispatch_step(std::move(s), context);
                                 },
                                 step_early},
    CommandRow<cli::HookCommand>{[](cli::HookCommand& h, const DispatchContext& context) -> Result<void> {
      return dispatch_hook(std::move(h), context.yes);
    }},
    CommandRow<cli::ConfigCommand>{[](cli::ConfigCommand& c, const DispatchContext& context) -> Result<void> {
      return handle_config_command(c, context.yes);
    }},
    CommandRow<cli::DeleteBranchIfSafeArgs>{[](cli::DeleteBranchIfSafeArgs& a, const DispatchContext&) -> Result<void> {
      return commands::removal::delete_branch::handle_delete_branch_if_safe(a.branch, a.target, a.expected_tip,
                                                                            a.force_delete);
    }},
    CommandRow<cli::DrainTrashArgs>{[](cli::DrainTrashArgs&, const DispatchContext&) -> Result<void> {
                                      QV_TRY(auto repo, git::recover::current_or_recovered());
                                      return git::remove::sweep_trash(repo.trash_dir());
                                    },
                                    drain_trash_early},
    CommandRow<cli::ExternalWords>{[](cli::ExternalWords& w, const DispatchContext& context) -> Result<void> {
      // The meaning of external words depends on the level: here they go to from_external with the
      // aliases as a lookup, under `step` straight to the alias handler, and under `hook` they are
      // parsed as a hook run.
      return cli::from_external(w, context.directory, context.yes, alias_lookup());
    }},
};

// The parameter is there only so that its type can be deduced; its value is not read. Taking it as
// const serves both callers, early_queries with const arguments and dispatch with mutable ones.
template <class Args>
constexpr const CommandRow<Args>& row_of(const Args&) {
  return std::get<CommandRow<Args>>(kCommandRows);
}

}  // namespace

EarlyQueries early_queries(const cli::Commands& command) {
  EarlyQueries early;
  std::visit(
      [&](const auto& args) {
        // A row without an early function leaves `early` as it was built, so those commands start
        // up with the default settings.
        if (const auto& row = row_of(args); row.early) row.early(args, early);
      },
      command.value);
  return early;
}

// The command is taken by value because handlers may move out of it. The `auto&` in the visit
// keeps the arguments mutable for them, and `command` lives until the handler has returned.
Result<void> dispatch(cli::Commands command, const DispatchContext& context) {
  return std::visit([&](auto& args) { return row_of(args).run(args, context); }, command.value);
}

}  // namespace qv::main
