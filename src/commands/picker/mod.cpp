#include "commands/picker/mod.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/list/collect/mod.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/layout.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/selection.hpp"
#include "commands/switch/switch.hpp"
#include "config_loading/project_match.hpp"
#include "finder/finder.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "json/writer.hpp"
#include "output/stream.hpp"
#include "shell_exec/control.hpp"
#include "styling/message.hpp"
#include "sync/pool_size.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

struct Settings {
  bool branches = false, remotes = false, change_dir = true, preview_shown = true;
  bool dry_run = false, bench = false;
};

Settings resolve_settings(const PickerArgs& args, const git::Repository& repo) {
  const auto& resolved = repo.resolved_project_settings();
  Settings s;
  s.branches = args.branches || resolved.list.branches.value_or(false);
  s.remotes = args.remotes || resolved.list.remotes.value_or(false);
  s.change_dir = args.cd.value_or(resolved.switch_.cd.value_or(true));
  s.preview_shown = resolved.switch_picker.preview.value_or(true);
  s.dry_run = std::getenv("QUORVEL_PICKER_DRY_RUN") != nullptr;
  s.bench = std::getenv("QUORVEL_PREVIEW_BENCH") != nullptr;
  return s;
}

// Worktrees, then local and remote branches while the count stays below the cap.
size_t estimate_rows(const git::Repository& repo, const Settings& s, size_t cap) {
  size_t estimate = 0;
  if (auto listed = repo.list_worktrees()) estimate = (*listed)->size();
  if (s.branches && estimate < cap)
    if (auto local = repo.list_local_branches()) estimate = std::max(estimate, local->size());
  if (s.remotes && estimate < cap)
    if (auto remote = repo.list_remote_branches()) estimate += remote->size();
  return estimate;
}

struct Collection {
  std::shared_ptr<ProgressiveHandler> handler;
  std::thread thread;
};

// One collection run on its "picker-collect" thread, its rows into `rows`; a refresh reads
// the repository afresh (`fresh`) rather than through the lists the first run cached.
Collection spawn_collection(const std::shared_ptr<PickerContext>& context, finder::ItemChannel& rows,
                            bool fresh = false) {
  auto handler = std::make_shared<ProgressiveHandler>(context, rows.sender());
  git::Repository repo = context->repository;
  // Opened again at the same place: new cells, and no git run (the common directory is known).
  if (fresh)
    if (auto reopened = git::Repository::at(repo.path())) repo = std::move(*reopened);
  std::thread thread([context, handler, repo = std::move(repo)] {
    pthread_setname_np(pthread_self(), "picker-collect");
    list::collect::CollectOptions options{.branches = context->include_branches,
                                          .remotes = context->include_remotes,
                                          .full = true,
                                          .observer = handler,
                                          .row_width = context->row_width};
    auto collected = list::collect::collect(repo, options, list::collect::RenderMode::None);
    // The error may carry a tool's stderr: escaped before it reaches the terminal.
    if (!collected)
      handler->on_warning(styling::error_message(utils::escape_for_display(collected.error().full_message())));
    handler->release_sender();
  });
  return {std::move(handler), std::move(thread)};
}

void print_warnings(PickerContext& context) {
  for (const auto& w : context.take_warnings()) output::eprintln(w);
}

Result<void> print_dry_run(const ProgressiveHandler& handler) {
  nlohmann::ordered_json doc;
  doc["rows"] = nlohmann::ordered_json::array();
  for (const auto& row : handler.row_texts()) doc["rows"].push_back(utils::utf8_lossy(row));
  doc["entries"] = nlohmann::ordered_json::array();
  QV_TRY(std::string text, json::write(doc, json::Layout::Pretty));
  output::println(text);
  return ok();
}

finder::Options finder_options(const PickerLayout& layout) {
  finder::Options o;
  o.height = "90%";
  o.colors = "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108";
  // No preview tab exists yet: the pane opens hidden (alt-p still shows it).
  o.preview_window = layout.window.ends_with(":hidden") ? layout.window : layout.window + ":hidden";
  std::string step = std::to_string(layout.scroll_step);
  o.bindings = {"alt-c:accept(create)", "alt-r:reload(refresh)", "alt-p:toggle-preview", "alt-h:ignore",
                "alt-l:ignore", "ctrl-u:preview-up(" + step + ")", "ctrl-d:preview-down(" + step + ")"};
  o.header_row = true;
  return o;
}

struct Accepted {
  bool create = false;
  std::optional<std::string> selected;
  std::string query;
};

// The finder's run: none when it was aborted.
Result<std::optional<Accepted>> run_interactive(const std::shared_ptr<PickerContext>& context,
                                                const PickerLayout& layout, finder::ItemChannel rows) {
  auto options = finder::validate(finder_options(layout));
  if (!options) return std::move(options).error().context("failed to build the picker's options");
  options->options.reload = [context](const std::string&) -> std::optional<finder::ItemChannel> {
    finder::ItemChannel fresh;
    spawn_collection(context, fresh, true).thread.detach();
    return fresh;
  };
  trace::emit::instant_event("Picker options built");
  auto finder = finder::Finder::create(std::move(*options), std::move(rows));
  if (!finder) return Error::msg("failed to initialize picker: " + finder.error().full_message());
  if (auto r = (*finder)->init_terminal(); !r) return Error::msg("failed to initialize picker TUI: " + r.error().full_message());
  (void)context->events.get_or_init([&] { return (*finder)->event_sender(); });
  auto out = (*finder)->run();
  if (!out) return Error::msg("interactive picker failed: " + out.error().full_message());
  if (out->aborted) return std::optional<Accepted>();
  Accepted accepted{out->final_action == "accept" && out->final_argument == "create", std::nullopt, out->query};
  if (!out->selected.empty()) accepted.selected = out->selected.front()->output();
  return std::optional<Accepted>(std::move(accepted));
}

Result<void> switch_to(const Accepted& accepted, const PickerArgs& args, const Settings& settings, bool cwd_removed,
                       const git::Repository& reopened) {
  QV_TRY(std::string target, switch_target(accepted.create, accepted.selected, accepted.query));
  // After a removed directory, the repository the picker reopened from an ancestor.
  auto repo = cwd_removed ? Result<git::Repository>(reopened) : git::Repository::current();
  if (!repo) return std::move(repo).error().context("Failed to switch worktree");
  auto config = config::UserConfig::load();
  if (!config) return std::move(config).error().context("Failed to switch worktree");
  worktree::SwitchRequest request{
      .suggestion = worktree::switch_suggestion(std::nullopt, args.execute, args.execute_args),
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
  return worktree::switch_worktree(std::move(request));
}

}  // namespace

Result<void> handle_picker(const PickerArgs& args) {
  bool headless = std::getenv("QUORVEL_PICKER_DRY_RUN") != nullptr || std::getenv("QUORVEL_PREVIEW_BENCH") != nullptr;
  if (!headless && ::isatty(0) == 0) return Error::of(git::GitError(git::GitError::InteractivePickerRequiresTerminal{}));
  if (args.prs) return Error::msg("Pull-request rows in the picker (--prs) are not available yet");
  trace::emit::instant_event("Picker started");
  QV_TRY(auto recovered, git::recover::recover_deleted_cwd());
  auto [repo, cwd_removed] = std::move(recovered);
  Settings settings = resolve_settings(args, repo);
  trace::emit::instant_event("Picker config resolved");

  auto size = styling::terminal_size();
  std::optional<std::pair<size_t, size_t>> console;
  if (size && size->source == styling::TerminalSize::Source::Console && size->rows)
    console = std::pair{size->columns, *size->rows};
  PickerLayout first = picker_layout(console, 0, settings.preview_shown);
  trace::emit::instant_event("Picker layout detected");
  PickerLayout layout = picker_layout(console, estimate_rows(repo, settings, first.cap), settings.preview_shown);
  trace::emit::instant_event("Picker estimate computed");

  auto context = std::make_shared<PickerContext>(repo);
  context->row_width = row_width(size);
  context->include_branches = settings.branches;
  context->include_remotes = settings.remotes;
  finder::ItemChannel rows;
  Collection collection = spawn_collection(context, rows);
  trace::emit::instant_event("Picker collect spawned");

  if (settings.dry_run || settings.bench) {
    { finder::ItemChannel dropped = std::move(rows); }
    collection.thread.join();
    print_warnings(*context);
    if (settings.dry_run) QV_TRY_VOID(print_dry_run(*collection.handler));
    return ok();
  }

  collection.thread.detach();
  collection.handler.reset();
  sync::mark_work_abandoned();
  auto result = run_interactive(context, layout, std::move(rows));
  print_warnings(*context);
  shell_exec::cancel_all_children();
  if (!result) return std::move(result).error();
  if (!*result) return ok();
  return switch_to(**result, args, settings, cwd_removed, repo);
}

}  // namespace qv::commands::picker
