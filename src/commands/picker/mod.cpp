#include "commands/picker/mod.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/list/collect/mod.hpp"
#include "commands/picker/actions.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/items.hpp"
#include "commands/picker/layout.hpp"
#include "commands/picker/preview_orchestrator.hpp"
#include "commands/picker/preview_pane.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "commands/list/model/item.hpp"
#include "config_loading/locations.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/pr_rows.hpp"
#include "commands/picker/removal.hpp"
#include "commands/picker/selection.hpp"
#include "commands/switch/switch.hpp"
#include "config_loading/project_match.hpp"
#include "finder/finder.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "json/writer.hpp"
#include "output/stream.hpp"
#include "shell_exec/control.hpp"
#include "styling/ansi.hpp"
#include "styling/message.hpp"
#include "sync/pool_size.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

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

Settings resolve_settings(const PickerArgs& args, const git::Repository& repo) {
  const auto& resolved = repo.resolved_project_settings();
  Settings s;
  s.branches = args.branches || resolved.list.branches.value_or(false);
  s.remotes = args.remotes || resolved.list.remotes.value_or(false);
  s.change_dir = args.cd.value_or(resolved.switch_.cd.value_or(true));
  s.preview_shown = resolved.switch_picker.preview.value_or(true);
  const auto& command = resolved.commit_generation.command;
  bool has_command = command && !utils::trim(*command).empty();
  if (has_command && resolved.list.summary.value_or(false)) s.summary_command = *command;
  else s.summary_message = summaries_message(has_command);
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
  std::optional<std::thread> prs;  // "picker-prs", with --prs

  void detach() {
    thread.detach();
    if (prs) prs->detach();
  }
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
  std::shared_ptr<SkeletonSlot> skeleton;
  std::shared_ptr<std::atomic<bool>> pending;
  if (context->include_prs && !context->bench) {
    skeleton = std::make_shared<SkeletonSlot>();
    pending = std::make_shared<std::atomic<bool>>(true);
    handler->expect_prs(skeleton, pending);
  }
  PrListing listing{context, repo, rows.sender(), skeleton, pending, context->orchestrator->generation()};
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
  Collection collection{std::move(handler), std::move(thread), std::nullopt};
  if (pending)
    collection.prs.emplace([listing = std::move(listing)]() mutable {
      pthread_setname_np(pthread_self(), "picker-prs");
      list_pull_requests(std::move(listing));
    });
  return collection;
}

void print_warnings(PickerContext& context) {
  for (const auto& w : context.take_warnings()) output::eprintln(w);
}

// The current worktree's diff, started before any row is collected.
void warm_first_preview(const std::shared_ptr<PickerContext>& context, const PickerLayout& first) {
  const git::Repository& repo = context->repository;
  auto listed = repo.list_worktrees();
  if (!listed) return;
  std::error_code ec;
  for (const auto& info : **listed) {
    if (!info.branch || info.head.empty() || !std::filesystem::equivalent(info.path, repo.path(), ec)) continue;
    list::model::WorktreeData data;
    data.is_current = true;
    auto item = std::make_shared<const list::model::ListItem>(git::BranchRef::from_worktree(info), std::move(data));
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

finder::Options finder_options(const PickerLayout& layout) {
  finder::Options o;
  o.height = "90%";
  o.colors = "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108";
  o.preview_window = layout.window;
  std::string step = std::to_string(layout.scroll_step);
  o.bindings = {"alt-c:accept(create)", "alt-r:reload(refresh)", "alt-p:toggle-preview", "alt-h:ignore",
                "alt-l:ignore", "ctrl-u:preview-up(" + step + ")", "ctrl-d:preview-down(" + step + ")"};
  o.header_row = true;
  return o;
}

// alt-1…8 choose a tab; tab and shift-tab step to the next or previous one with content.
void bind_tab_keys(finder::ValidOptions& options) {
  for (uint8_t tab = 1; tab <= kTabCount; ++tab)
    finder::bind_custom(options, "alt-" + std::to_string(tab), [tab](const finder::ActionContext&) {
      choose_preview_tab(tab);
      return std::vector<finder::Event>{finder::Event::run_preview()};
    });
  auto step = [](int8_t direction) {
    return [direction](const finder::ActionContext& context) {
      if (context.current) request_tab_step(direction);
      return std::vector<finder::Event>{finder::Event::run_preview()};
    };
  };
  finder::bind_custom(options, "tab", step(1));
  for (const char* key : {"btab", "shift-btab", "shift-tab"}) finder::bind_custom(options, key, step(-1));
}

const PickerItem* picker_item(const finder::ActionContext& context) {
  return dynamic_cast<const PickerItem*>(context.current.get());
}

// alt-y copies the row's branch name, alt-o opens its pull request; both on threads of their own.
void bind_row_actions(finder::ValidOptions& options, const std::shared_ptr<PickerContext>& context) {
  finder::bind_custom(options, "alt-y", [context](const finder::ActionContext& c) {
    const PickerItem* item = picker_item(c);
    auto branch = item ? item->branch() : std::nullopt;
    if (!branch) return std::vector<finder::Event>{};
    start_action_thread("picker-copy", [context, text = *branch] {
      auto copied = copy_to_clipboard(text, [&](std::string sequence) {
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
  if (!path) return std::optional<config::Approvals>();
  auto loaded = config::Approvals::load_from(*path);
  if (!loaded) return std::move(loaded).error().context("Failed to load approvals");
  return std::optional<config::Approvals>(std::move(*loaded));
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
  bind_tab_keys(*options);
  bind_row_actions(*options, context);
  bind_removal(*options, context);
  options->options.reload = [context](const std::string&) -> std::optional<finder::ItemChannel> {
    finder::ItemChannel fresh;
    if (auto reopened = git::Repository::at(context->repository.path())) context->orchestrator->set_repository(*reopened);
    else context->orchestrator->set_repository(context->repository);
    spawn_collection(context, fresh, true).detach();
    return fresh;
  };
  trace::emit::instant_event("Picker options built");
  auto finder = finder::Finder::create(std::move(*options), std::move(rows));
  if (!finder) return Error::msg("failed to initialize picker: " + finder.error().full_message());
  if (auto r = (*finder)->init_terminal(); !r) return Error::msg("failed to initialize picker TUI: " + r.error().full_message());
  (void)context->events->get_or_init([&] { return (*finder)->event_sender(); });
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
  if (!repo && git::repository::outside_repository(repo.error())) return std::move(repo).error();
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
  reset_preview_tabs();
  trace::emit::instant_event("Picker layout detected");
  PickerLayout layout = picker_layout(console, estimate_rows(repo, settings, first.cap), settings.preview_shown);
  trace::emit::instant_event("Picker estimate computed");

  auto context = std::make_shared<PickerContext>(repo);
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
  finder::ItemChannel rows;
  Collection collection = spawn_collection(context, rows);
  trace::emit::instant_event("Picker collect spawned");

  if (settings.dry_run || settings.bench) {
    { finder::ItemChannel dropped = std::move(rows); }
    collection.thread.join();
    if (collection.prs) collection.prs->join();
    wait_for_previews(*context->orchestrator);
    print_warnings(*context);
    if (settings.dry_run) QV_TRY_VOID(print_dry_run(*collection.handler, *context));
    return ok();
  }

  collection.detach();
  collection.handler.reset();
  sync::mark_work_abandoned();
  auto result = run_interactive(context, layout, std::move(rows));
  print_warnings(*context);
  shell_exec::cancel_all_children();
  // Removals started in the picker finish before the program goes on, and say how they went.
  context->wait_for_removals();
  print_warnings(*context);
  if (!result) return std::move(result).error();
  if (!*result) return ok();
  return switch_to(**result, args, settings, cwd_removed, repo);
}

}  // namespace qv::commands::picker
