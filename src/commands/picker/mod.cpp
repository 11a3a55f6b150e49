/*
 * Runs the interactive picker, from reading the settings to switching to the chosen worktree.
 * handle_picker recovers the repository, sizes the layout, fills a shared PickerContext and starts
 * the collectors, whose rows flow through a channel into the finder. Key bindings, the reload
 * callback and background threads reach the same context, so it is filled before the collectors
 * start. When the finder closes, the background work is stopped, removals are waited for, and an
 * accepted choice goes to switch_to. The dry-run and bench modes skip the finder and wait for the
 * work to finish instead.
 */
#include "commands/picker/picker.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/picker/actions.hpp"
#include "commands/picker/collectors.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/items.hpp"
#include "commands/picker/layout.hpp"
#include "commands/picker/preview_orchestrator.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "commands/listing/model/item.hpp"
#include "config/loading/locations.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/pr_rows.hpp"
#include "commands/picker/removal.hpp"
#include "commands/picker/selection.hpp"
#include "commands/switch/switch.hpp"
#include "config/loading/project_match.hpp"
#include "finder/finder.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/worktrees.hpp"
#include "json/writer.hpp"
#include "output/stream.hpp"
#include "styling/ansi.hpp"
#include "styling/message.hpp"
#include "sync/pool_size.hpp"
#include "sync/stop_scope.hpp"
#include "trace/emit.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

// resolve_settings sets exactly one of summary_command and summary_message, so a reader can tell
// from either whether summaries are on.
struct Settings {
  bool branches = false, remotes = false, change_dir = true, preview_shown = true;
  bool dry_run = false, bench = false;
  std::optional<std::string> summary_command;  // when summaries are on
  std::optional<std::string> summary_message;  // why they are off
};

std::string summaries_message(bool has_command) {
  std::string path = config::user_config_path_for_display();
  if (!has_command)
    return "Summaries not configured\n\nAdd a [commit.generation] command in:\n" + path +
           "\n\n```toml\n[commit.generation]\ncommand = \"llm -m haiku\"\n\n[list]\nsummary = true\n```\n";
  return "Summaries off\n\nEnable summaries in:\n" + path + "\n\n```toml\n[list]\nsummary = true\n```\n";
}

// The branch and remote flags can only add to the config, while `cd` overrides it both ways: a
// `cd` of false beats a configured true, and with neither set the directory changes.
Settings resolve_settings(const PickerArgs& args, const git::Repository& repo) {
  const auto& resolved = git::resolved_project_settings(repo);
  Settings s;
  s.branches = args.branches || resolved.list.branches.value_or(false);
  s.remotes = args.remotes || resolved.list.remotes.value_or(false);
  s.change_dir = args.cd.value_or(resolved.switch_.cd.value_or(true));
  s.preview_shown = resolved.switch_picker.preview.value_or(true);
  const auto& command = resolved.commit_generation.command;
  // A command of nothing but whitespace counts as not configured.
  bool has_command = command && !utils::trim(*command).empty();
  if (has_command && resolved.list.summary.value_or(false)) s.summary_command = *command;
  else s.summary_message = summaries_message(has_command);
  s.dry_run = utils::test_variables().picker_dry_run;
  s.bench = utils::test_variables().preview_bench;
  return s;
}

// Worktrees, then local and remote branches while the count stays below the cap.
size_t estimate_rows(const git::Repository& repo, const Settings& s, size_t cap) {
  size_t estimate = 0;
  if (auto listed = git::list_worktrees(repo)) estimate = (*listed)->size();
  // Branches checked out in worktrees are listed among the local ones too, so the larger count is
  // taken instead of the sum: 3 worktrees and 5 local branches give 5, and 4 remote ones then make
  // 9. Once the cap is reached the listing is skipped, because picker_layout clamps the estimate
  // there anyway.
  if (s.branches && estimate < cap)
    if (auto local = git::list_local_branches(repo)) estimate = std::max(estimate, local->size());
  if (s.remotes && estimate < cap)
    if (auto remote = git::list_remote_branches(repo)) estimate += remote->size();
  return estimate;
}

void print_warnings(PickerContext& context) {
  for (const auto& w : context.take_warnings()) output::eprintln(w);
}

// The current worktree's diff, started before any row is collected.
void warm_first_preview(const std::shared_ptr<PickerContext>& context, const PickerLayout& first) {
  const git::Repository& repo = context->repository;
  auto listed = git::list_worktrees(repo);
  if (!listed) return;
  std::error_code ec;
  for (const auto& info : **listed) {
    // Worktrees without a branch or a head are passed over. The error_code overload makes a
    // missing directory compare as false instead of throwing.
    if (!info.branch || info.head.empty() || !std::filesystem::equivalent(info.path, repo.path(), ec)) continue;
    listing::model::WorktreeData data;
    data.is_current = true;
    auto item = std::make_shared<const listing::model::ListItem>(git::BranchRef::from_worktree(info), std::move(data));
    // This is the size for an estimate of 0; with the preview below the list it may be taller than
    // the final one.
    auto [width, height] = first_preview_size(first);
    context->orchestrator->precompute(item, kDiffTab, width, height, context->orchestrator->generation());
    return;
  }
}

// Waits until no preview job is in flight.
void wait_for_previews(const PreviewOrchestrator& orchestrator) {
  while (orchestrator.in_flight() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The list's rows as the row feed laid them out, then the pull-request rows, styling removed.
Result<void> print_dry_run(const ProgressiveHandler& handler, const PickerContext& context) {
  // Expects the collectors and preview jobs to be done, as handle_picker ensures; rows or entries
  // still being made would be missing from the JSON.
  nlohmann::ordered_json doc;
  doc["rows"] = nlohmann::ordered_json::array();
  for (const auto& row : handler.row_texts()) doc["rows"].push_back(utils::utf8_lossy(row));
  for (const auto& row : context.rows->snapshot())
    if (const auto* item = dynamic_cast<const PickerItem*>(row.get()); item && item->kind() == RowKind::PullRequest)
      doc["rows"].push_back(utils::utf8_lossy(styling::ansi::strip(item->line())));
  doc["entries"] = context.orchestrator->entries_json();
  QV_TRY(std::string text, json::write(doc, json::Layout::Pretty));
  output::println(text);
  return ok();
}

// A new terminal size lays the picker out again as at start-up, for the same estimate.
finder::Options finder_options(const PickerLayout& layout, size_t estimate, bool preview_shown) {
  finder::Options o;
  o.height = "90%";
  o.colors = "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108";
  o.preview_window = layout.window;
  // Captured by value, since the finder calls this after finder_options has returned. A resize
  // changes just the window string; the scroll step below keeps its start-up value.
  o.preview_window_for = [estimate, preview_shown](size_t columns, size_t lines) {
    return picker_layout(std::pair{columns, lines}, estimate, preview_shown).window;
  };
  std::string step = std::to_string(layout.scroll_step);
  // accept(create) comes back as final_argument, which run_interactive turns into
  // Accepted::create; reload(refresh) is served by the callback that build_options installs.
  o.bindings = {"alt-c:accept(create)", "alt-r:reload(refresh)", "alt-p:toggle-preview", "alt-h:ignore",
                "alt-l:ignore", "ctrl-u:preview-up(" + step + ")", "ctrl-d:preview-down(" + step + ")"};
  o.header_row = true;
  return o;
}

// Null when no row is current or the row is of another type, so callers test it first.
const PickerItem* picker_item(const finder::ActionContext& context) {
  return dynamic_cast<const PickerItem*>(context.current.get());
}

// alt-1…8 choose a tab; tab and shift-tab step from the current row's tab to the next or
// previous one with content for that row. The choice holds for every row until the next.
void bind_tab_keys(finder::ValidOptions& options, const std::shared_ptr<PickerContext>& context) {
  // Each closure carries its own tab number, and all of them write the one chosen_tab; the
  // returned run_preview event makes the finder show the new choice.
  for (uint8_t tab = 1; tab <= kTabCount; ++tab)
    finder::bind_custom(options, "alt-" + std::to_string(tab), [tab, chosen = context->chosen_tab](const finder::ActionContext&) {
      chosen->store(tab);
      return std::vector<finder::Event>{finder::Event::run_preview()};
    });
  auto step = [chosen = context->chosen_tab](int8_t direction) {
    return [direction, chosen](const finder::ActionContext& c) {
      if (const PickerItem* item = picker_item(c))
        chosen->store(step_tab(item->shown_tab(), direction, item->tab_availability()));
      return std::vector<finder::Event>{finder::Event::run_preview()};
    };
  };
  finder::bind_custom(options, "tab", step(1));
  for (const char* key : {"btab", "shift-btab", "shift-tab"}) finder::bind_custom(options, key, step(-1));
}

// alt-y copies the row's branch name, alt-o opens its pull request; both on threads of their own.
void bind_row_actions(finder::ValidOptions& options, const std::shared_ptr<PickerContext>& context) {
  finder::bind_custom(options, "alt-y", [context](const finder::ActionContext& c) {
    const PickerItem* item = picker_item(c);
    auto branch = item ? item->branch() : std::nullopt;
    if (!branch) return std::vector<finder::Event>{};
    // The thread can outlive this callback and the row, so it takes a copy of the branch name and
    // a shared hold on the context rather than `item`.
    start_action_thread("picker-copy", [context, text = *branch] {
      auto copied = copy_to_clipboard(text, [&](std::string sequence) {
        // The finder owns the terminal while it runs, so the sequence goes out as one of its
        // events; without a sender it is dropped.
        if (const auto* sender = context->events->get()) sender->send(finder::Event::output(std::move(sequence)));
      });
      if (!copied) log_action_error(copied.error());
    });
    return std::vector<finder::Event>{};
  });
  finder::bind_custom(options, "alt-o", [](const finder::ActionContext& c) {
    const PickerItem* item = picker_item(c);
    auto url = item ? item->pr_url() : std::nullopt;
    if (!url) return std::vector<finder::Event>{};
    start_action_thread("picker-open", [url = *url] {
      if (auto opened = open_url(url); !opened) log_action_error(opened.error());
    });
    return std::vector<finder::Event>{};
  });
}

// alt-x removes the current row's worktree or branch (removal.hpp).
void bind_removal(finder::ValidOptions& options, const std::shared_ptr<PickerContext>& context) {
  finder::bind_custom(options, "alt-x", [context](const finder::ActionContext& c) {
    if (!c.current) return std::vector<finder::Event>{};
    return removal_follow_up(remove_selected(context, c.current->output()), context);
  });
}

// The approvals that removal's project hooks are checked against.
Result<std::optional<config::Approvals>> load_approvals() {
  auto path = config::approvals::approvals_path();
  // Having no approvals path is not an error and gives none; a file that fails to load is one, and
  // handle_picker then stops before the finder opens.
  if (!path) return std::optional<config::Approvals>();
  auto loaded = config::Approvals::load_from(*path);
  if (!loaded) return std::move(loaded).error().context("Failed to load approvals");
  return std::optional<config::Approvals>(std::move(*loaded));
}

// What is kept of the finder's result. `selected` is empty when no row was selected, and
// switch_target then still has the query to go by.
struct Accepted {
  bool create = false;
  std::optional<std::string> selected;
  std::string query;
};

// The finder's options with the picker's keys bound.
Result<finder::ValidOptions> build_options(const std::shared_ptr<PickerContext>& context, const PickerLayout& layout,
                                           size_t estimate, bool preview_shown) {
  auto options = finder::validate(finder_options(layout, estimate, preview_shown));
  if (!options) return std::move(options).error().context("failed to build the picker's options");
  bind_tab_keys(*options, context);
  bind_row_actions(*options, context);
  bind_removal(*options, context);
  // The callback shares ownership of the context, so a reload works from the same context as the
  // first collection.
  options->options.reload = [context](const std::string&) -> std::optional<finder::ItemChannel> {
    return refreshed_rows(context, start_named_thread);
  };
  return options;
}

// The finder's run: none when it was aborted.
Result<std::optional<Accepted>> run_interactive(const std::shared_ptr<PickerContext>& context,
                                                finder::ValidOptions options, finder::ItemChannel rows) {
  auto finder = finder::Finder::create(std::move(options), std::move(rows));
  if (!finder) return Error::msg("failed to initialize picker: " + finder.error().full_message());
  if (auto r = (*finder)->init_terminal(); !r) return Error::msg("failed to initialize picker TUI: " + r.error().full_message());
  (void)context->events->get_or_init([&] { return (*finder)->event_sender(); });
  // The event sender is in context->events before this call blocks, so actions such as alt-y can
  // send output while the finder runs.
  auto out = (*finder)->run();
  if (!out) return Error::msg("interactive picker failed: " + out.error().full_message());
  // An abort is an empty value, not an error: handle_picker returns ok without switching.
  if (out->aborted) return std::optional<Accepted>();
  Accepted accepted{out->final_action == "accept" && out->final_argument == "create", std::nullopt, out->query};
  if (!out->selected.empty()) accepted.selected = out->selected.front()->output();
  return std::optional<Accepted>(std::move(accepted));
}

Result<void> switch_to(const Accepted& accepted, const PickerArgs& args, const Settings& settings, bool cwd_removed,
                       const git::Repository& reopened) {
  // The target is settled first, so a choice that gives none ends here, before the repository and
  // config are opened.
  QV_TRY(std::string target, switch_target(accepted.create, accepted.selected, accepted.query));
  // After a removed directory, the repository the picker reopened from an ancestor.
  auto repo = cwd_removed ? Result<git::Repository>(reopened) : git::Repository::current();
  if (!repo && git::repository::outside_repository(repo.error())) return std::move(repo).error();
  if (!repo) return std::move(repo).error().context("Failed to switch worktree");
  auto config = config::UserConfig::load();
  if (!config) return std::move(config).error().context("Failed to switch worktree");
  switch_::SwitchRequest request{
      .suggestion = switch_::switch_suggestion(std::nullopt, args.execute, args.execute_args),
      .repository = std::move(*repo),
      .config = std::move(*config),
      .target = std::move(target),
      .base = std::nullopt,
      .path = std::nullopt,
      .options = {.execute = args.execute,
                  .execute_args = args.execute_args,
                  .invoked_as = std::nullopt,
                  .change_dir = settings.change_dir,
                  .yes = args.yes,
                  .json = args.json},
      .create = accepted.create,
      .clobber = false,
      .run_hooks = args.run_hooks,
      .cwd_removed = cwd_removed,
  };
  return switch_::switch_worktree(std::move(request));
}

}  // namespace

Result<void> handle_picker(const PickerArgs& args) {
  // The two test modes open no finder, so they need no terminal on stdin.
  bool headless = utils::test_variables().picker_dry_run || utils::test_variables().preview_bench;
  if (!headless && ::isatty(0) == 0) return Error::of(git::GitError(git::GitError::InteractivePickerRequiresTerminal{}));
  trace::emit::instant_event("Picker started");
  // The working directory may have been deleted; cwd_removed is kept so that switch_to reuses the
  // repository found here instead of looking one up from the lost directory.
  QV_TRY(auto recovered, git::recover::recover_deleted_cwd());
  auto [repo, cwd_removed] = std::move(recovered);
  Settings settings = resolve_settings(args, repo);
  trace::emit::instant_event("Picker config resolved");

  auto size = styling::terminal_size();
  std::optional<std::pair<size_t, size_t>> console;
  // A size without rows, or from another source, leaves the layout at 80 × 24, though its columns
  // still set the row width further down.
  if (size && size->source == styling::TerminalSize::Source::Console && size->rows)
    console = std::pair{size->columns, *size->rows};
  // The cap depends on the height alone, so a layout for 0 rows already has the right one. It
  // bounds the counting in estimate_rows, whose result then gives the real layout.
  PickerLayout first = picker_layout(console, 0, settings.preview_shown);
  trace::emit::instant_event("Picker layout detected");
  size_t estimate = estimate_rows(repo, settings, first.cap);
  PickerLayout layout = picker_layout(console, estimate, settings.preview_shown);
  trace::emit::instant_event("Picker estimate computed");

  auto context = std::make_shared<PickerContext>(repo);
  // Everything the picker starts from here on stops running children when it closes.
  std::optional<sync::StopScope> picker_work(context->stop.get_token());
  context->orchestrator = std::make_shared<PreviewOrchestrator>(
      repo, std::make_shared<PreviewNotifier>(context->events), git_preview_work());
  warm_first_preview(context, first);
  context->summary_command = settings.summary_command;
  context->summary_message = settings.summary_message;
  context->preview_width = layout.preview_width;
  context->preview_height = layout.preview_height;
  context->row_width = row_width(size);
  context->include_branches = settings.branches;
  context->include_remotes = settings.remotes;
  context->include_prs = args.prs;
  context->bench = settings.bench;
  QV_TRY(context->approvals, load_approvals());
  QV_TRY(finder::ValidOptions options, build_options(context, layout, estimate, settings.preview_shown));
  trace::emit::instant_event("Picker options built");
  finder::ItemChannel rows;
  // Comes after the context is filled and the options are built: the collectors are handed that
  // context, and an error above returns with none of them started.
  QV_TRY(Collection collection, spawn_collectors(context, rows, false, start_named_thread));
  trace::emit::instant_event("Picker collect spawned");

  if (settings.dry_run || settings.bench) {
    { finder::ItemChannel dropped = std::move(rows); }
    // Nothing reads rows in these modes, so the channel is dropped first. Then the collectors,
    // pull requests and preview jobs are waited for in turn, since the output below needs their
    // complete results.
    collection.thread.join();
    if (collection.prs) collection.prs->join();
    wait_for_previews(*context->orchestrator);
    print_warnings(*context);
    if (settings.dry_run) QV_TRY_VOID(print_dry_run(*collection.handler, *context));
    return ok();
  }

  // The finder can open while rows are still arriving, so the collectors run on their own and this
  // function gives up its hold on the handler.
  collection.detach();
  collection.handler.reset();
  // The result is held, not returned at once, so that a failed or aborted run also goes through
  // the stop and the wait for removals below.
  auto result = run_interactive(context, std::move(options), std::move(rows));
  print_warnings(*context);
  // The picker's own work ends here; what the switch starts next runs as usual.
  context->stop.request_stop();
  picker_work.reset();
  // Removals started in the picker finish before the program goes on, and say how they went.
  context->wait_for_removals();
  // A second pass, for warnings that came in while the removals were finishing.
  print_warnings(*context);
  if (!result) return std::move(result).error();
  if (!*result) return ok();
  return switch_to(**result, args, settings, cwd_removed, repo);
}

Result<void> handle_switch_picker(const cli::SwitchArgs& args, const switch_::SwitchInvocation& invocation) {
  // A config that fails to load ends the command before the picker opens; switch_to loads it again
  // on accept.
  auto loaded = qv::config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  // Three states: without either flag it stays empty, and resolve_settings falls back to the
  // config.
  std::optional<bool> cd;
  if (args.cd) cd = true;
  else if (args.no_cd) cd = false;
  return handle_picker({.branches = args.branches,
                        .remotes = args.remotes,
                        .prs = args.prs,
                        .cd = cd,
                        .json = args.format == cli::OutputFormat::Json,
                        .execute = args.execute,
                        .execute_args = args.execute_args,
                        .run_hooks = invocation.run_hooks,
                        .yes = invocation.yes});
}

}  // namespace qv::commands::picker
