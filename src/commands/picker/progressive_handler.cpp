/*
 * Feeds the picker's list while a collection run is still going. `on_skeleton` builds the rows,
 * sends them to the finder as one batch and keeps the shared cells behind them; later callbacks
 * find a row's cells by its index, overwrite them and ask for a redraw. The cells are published
 * through set-once holders, so a callback arriving before the skeleton finds none and leaves them
 * alone. The generation taken at construction ties the handler to its run, and shared picker state
 * is replaced only while that generation is current.
 */
#include "commands/picker/progressive_handler.hpp"

#include <set>

#include "commands/listing/render.hpp"
#include "commands/picker/pr_jobs.hpp"
#include "commands/picker/pr_rows.hpp"
#include "commands/picker/removal.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "styling/ansi.hpp"

namespace qv::commands::picker {
namespace {

namespace fs = std::filesystem;
using listing::model::ListItem;

// Redraws closer together than this are merged, which caps them at about 60 a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(16);

// The current worktree is tested first, so a main worktree that is also current shows "@" and not
// "^".
std::string gutter_symbol(const ListItem& item) {
  if (const auto* wt = item.worktree()) return wt->is_current ? "@" : wt->is_main ? "^" : "+";
  return item.is_remote() ? "|" : "/";
}

// Under root `/src`, `/src/app.fix` is shown as `app.fix`. `/tmp/x` would become `../tmp/x`, so it
// keeps its full path, as does a path that has no relative form.
std::string shown_path(const fs::path& path, const std::optional<fs::path>& root) {
  if (root) {
    auto rel = path.lexically_relative(*root);
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  }
  return path.string();
}

// Local branches with an upstream.
std::set<std::string> upstream_names(const git::Repository& repo) {
  // If listing the branches fails the set stays empty, and no row is marked as having an upstream.
  std::set<std::string> names;
  if (auto local = git::list_local_branches(repo))
    for (const auto& b : *local)
      if (b.upstream) names.insert(b.name);
  return names;
}

// Not fetched, no numbered pull request, or a numbered one.
int pr_class(const PrState& s) {
  if (s.kind == PrState::Kind::NotFetched) return 0;
  return s.has_number() ? 2 : 1;
}

// Equal, or equal but for the update time.
bool same_pr_state(const PrState& a, const PrState& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != PrState::Kind::Record) return true;
  // The update time is copied across before comparing, so a record that differs in nothing else
  // does not cause an eviction of the PR tab.
  cache::PrStatus left = a.record;
  left.updated_at = b.record.updated_at;
  return left == b.record;
}

// The branch names the list shows; a remote-tracking branch also without its remote.
std::unordered_set<std::string> shown_branches(const std::vector<ListItem>& items) {
  std::unordered_set<std::string> names;
  for (const auto& item : items) {
    auto name = item.branch_name();
    if (!name) continue;
    names.emplace(*name);
    if (auto parts = item.branch_ref.remote_and_branch()) names.emplace(parts->second);
  }
  return names;
}

}  // namespace

// The link holds the same cells as the picker item, so a change made through it shows in the row.
// Only a worktree that is not the main one and has a branch gets a removal handle.
RowLink row_link(const PickerItemFields& f) {
  RowLink link;
  if (auto branch = f.row->branch_name()) link.branch = std::string(*branch);
  link.pr_state = f.pr_state;
  const auto* wt = f.row->worktree();
  if (wt && !wt->is_main && link.branch)
    link.removal = RemovalHandle{std::make_shared<Cell<RowItem>>(f.row), f.display, f.tab_state, f.removal};
  return link;
}

std::optional<fs::path> path_root(const git::Repository& repo) {
  auto listed = git::list_worktrees(repo);
  if (!listed || (*listed)->empty()) return std::nullopt;
  fs::path parent = (*listed)->front().path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Fills only the fields that come from the item itself; the caller adds the cells and run data. A
// worktree of branch `fix` at `/src/app.fix` under root `/src` gets the search text "fix app.fix"
// and the output key "worktree-path:/src/app.fix".
PickerItemFields row_fields(const ListItem& item, const std::optional<fs::path>& root) {
  PickerItemFields f;
  auto branch = item.branch_name();
  f.label = branch ? std::string(*branch) : "(detached)";
  f.search_text = f.label;
  if (item.is_worktree()) {
    f.search_text += " " + shown_path(item.worktree_path(), root);
    f.output_key = "worktree-path:" + item.worktree_path().string();
  } else {
    f.output_key = f.label;
  }
  f.gutter = gutter_symbol(item);
  return f;
}

ProgressiveHandler::ProgressiveHandler(std::shared_ptr<PickerContext> context, finder::ItemChannel::Sender rows)
    : context_(std::move(context)), last_redraw_(Clock::now()) {
  if (context_->orchestrator) generation_ = context_->orchestrator->generation();
  sender_.emplace(std::move(rows));
}

void ProgressiveHandler::on_skeleton(std::vector<ListItem> items, std::vector<std::string> lines,
                                     styling::line::StyledLine header,
                                     std::vector<listing::collect::ColumnPosition> columns, uint8_t layout_flags) {
  // The names are collected first because the loop below moves the items away. They are needed
  // only when a pull-request listing waits for the skeleton.
  std::unordered_set<std::string> shown = skeleton_ ? shown_branches(items) : std::unordered_set<std::string>{};
  std::string plain, styled = listing::render::line_string(header);
  for (const auto& s : header.segments) plain += s.text;
  finder::Batch batch;
  auto header_item = std::make_shared<HeaderItem>(styling::ansi::strip(plain), std::move(styled), context_->flash);
  if (prs_pending_) header_item->show_while_pending(pending_placeholder(context_->repository), prs_pending_);
  batch.push_back(std::move(header_item));
  auto root = path_root(context_->repository);
  std::set<std::string> upstreams = upstream_names(context_->repository);
  std::vector<DisplayCell> cells;
  std::vector<TabStateCell> tab_cells;
  std::vector<PrStateCell> pr_cells;
  std::vector<RowItem> rows;
  std::vector<std::shared_ptr<std::atomic<uint64_t>>> pr_numbers, removals;
  std::vector<std::shared_ptr<Cell<RowItem>>> latest;
  RowIndex::Map links;
  const auto& orchestrator = context_->orchestrator;
  RowKind kind = context_->summary_command ? RowKind::ListWithSummaries : RowKind::List;
  // Items and lines are paired by position, and the shorter list decides how many rows there are.
  // All per-row vectors grow together here, so an index means the same row in each of them.
  for (size_t i = 0; i < items.size() && i < lines.size(); ++i) {
    PickerItemFields f = row_fields(items[i], root);
    f.display = std::make_shared<Cell<std::string>>(std::move(lines[i]));
    f.tab_state = std::make_shared<Cell<TabState>>(tab_state_of(items[i]));
    f.pr_state = std::make_shared<Cell<PrState>>(pr_state_of(items[i]));
    f.removal = std::make_shared<std::atomic<uint64_t>>(0);
    // This moves the item out of `items`, so fields, tab state and PR state have to be read from
    // it beforehand.
    f.row = std::make_shared<const ListItem>(std::move(items[i]));
    f.generation = generation_;
    f.kind = kind;
    f.upstream = f.row->branch_name() && upstreams.contains(f.label);
    f.orchestrator = orchestrator;
    f.chosen_tab = context_->chosen_tab;
    cells.push_back(f.display);
    tab_cells.push_back(f.tab_state);
    pr_cells.push_back(f.pr_state);
    rows.push_back(f.row);
    pr_numbers.push_back(std::make_shared<std::atomic<uint64_t>>(0));
    removals.push_back(f.removal);
    // The link copies the shared pointers out of `f`, so it must be made before `f` is moved into
    // the picker item.
    RowLink link = row_link(f);
    // Rows that cannot be removed get a null entry, which keeps the indices aligned; readers test
    // for it.
    latest.push_back(link.removal ? link.removal->item : nullptr);
    links.insert_or_assign(f.output_key, std::move(link));
    batch.push_back(std::make_shared<PickerItem>(std::move(f)));
  }
  (void)cells_.get_or_init([&] { return std::move(cells); });
  (void)pr_cells_.get_or_init([&] { return std::move(pr_cells); });
  (void)pr_numbers_.get_or_init([&] { return std::move(pr_numbers); });
  (void)removals_.get_or_init([&] { return std::move(removals); });
  (void)tab_cells_.get_or_init([&] { return std::move(tab_cells); });
  (void)latest_.get_or_init([&] { return std::move(latest); });
  // Pull-request rows listed before a late skeleton stay, with their index entries.
  if (current()) context_->rows->replace_list(batch, generation_);
  // The generation is tested again, because a new run may have begun since the rows were replaced.
  if (current())
    context_->index->replace_keeping(std::move(links), [&] { return context_->rows->request_outputs(generation_); });
  {
    // The lock keeps this from racing with `release_sender`. The sender is dropped after its one
    // batch, and if it was already released nothing is sent.
    std::lock_guard lock(sender_mutex_);
    if (sender_) {
      sender_->send(std::move(batch));
      sender_.reset();
    }
  }
  // The slot is filled only after the rows, the index and the batch are in place, so a waiting
  // pull-request listing does not get ahead of them.
  if (skeleton_) skeleton_->fill({std::move(columns), layout_flags, std::move(shown)});
  if (orchestrator) {
    orchestrator->precompute_rows(rows, context_->preview_width, context_->preview_height, context_->summary_command,
                                  generation_);
    for (size_t i = 0; i < rows.size(); ++i) refresh_comments(i, *rows[i]);
    // `fill_summary_tab` makes no generation check of its own, so it is made here. The message
    // stands in for summaries only when no summary command is set.
    if (!context_->summary_command && context_->summary_message && orchestrator->generation() == generation_)
      orchestrator->fill_summary_tab(rows, *context_->summary_message);
  }
  (void)items_.get_or_init([&] { return std::move(rows); });
}

bool ProgressiveHandler::current() const {
  return !context_->orchestrator || context_->orchestrator->generation() == generation_;
}

void ProgressiveHandler::on_layout(const listing::layout::ListLayout& layout) {
  if (!current()) return;
  std::lock_guard lock(context_->layout->mutex);
  context_->layout->layout = layout;
}

// Gives the line and tab state of a row drawn as a plain branch once its removal flag is nonzero,
// and nothing otherwise. The caller must hold the layout mutex, as `on_row_update` and `on_lines`
// do.
std::optional<std::pair<std::string, TabState>> ProgressiveHandler::morphed(size_t index, const ListItem& item) const {
  const auto* removals = removals_.get();
  if (!removals || index >= removals->size() || (*removals)[index]->load() == 0) return std::nullopt;
  auto branch = item.branch_name();
  if (!branch) return std::nullopt;
  if (!context_->layout->layout) return std::nullopt;
  bool has_default = context_->repository.default_branch().has_value();
  return branch_row_rendering(*context_->layout->layout, item, std::string(*branch), has_default);
}

void ProgressiveHandler::on_row_update(size_t index, std::string line, const ListItem& item) {
  // The stored item is refreshed first, so that `on_lines` and the removal handle work with the
  // newest data.
  if (const auto* rows = latest_.get(); rows && index < rows->size() && (*rows)[index])
    (*rows)[index]->set(std::make_shared<const ListItem>(item));
  // Line and tab state are written under one lock, so both follow the same decision on whether the
  // row is now a branch.
  std::unique_lock layout_lock(context_->layout->mutex);
  auto as_branch = morphed(index, item);
  if (as_branch) line = std::move(as_branch->first);
  if (const auto* cells = cells_.get(); cells && index < cells->size()) (*cells)[index]->set(std::move(line));
  if (const auto* cells = tab_cells_.get(); cells && index < cells->size())
    (*cells)[index]->set(as_branch ? as_branch->second : tab_state_of(item));
  layout_lock.unlock();
  bool pr_changed = false, comments_changed = false;
  if (const auto* cells = pr_cells_.get(); cells && index < cells->size()) {
    PrState fresh = pr_state_of(item);
    PrState stored = (*cells)[index]->get();
    if (!same_pr_state(stored, fresh)) {
      // Comments count as changed only when the class does. Going from no pull request to #12
      // changes both flags; a new status on #12 sets only `pr_changed`.
      comments_changed = pr_class(stored) != pr_class(fresh);
      (*cells)[index]->set(std::move(fresh));
      pr_changed = true;
    }
  }
  std::optional<RowKey> key;
  if (pr_changed && context_->orchestrator) {
    key = row_key(item);
    // The old details must leave the cache before the notification below, or the redraw would show
    // them again.
    context_->orchestrator->evict({*key, kPrTab});
  }
  refresh_comments(index, item);
  if (key) context_->orchestrator->notifier()->notify_row_changed(*key, true, comments_changed);
  request_redraw();
}

void ProgressiveHandler::on_lines(std::vector<std::string> lines) {
  const auto* cells = cells_.get();
  if (!cells) return;
  const auto* latest = latest_.get();
  std::lock_guard layout_lock(context_->layout->mutex);
  for (size_t i = 0; i < cells->size() && i < lines.size(); ++i) {
    // A removed row is rendered again from its latest item, as the incoming line would turn it
    // back into a worktree row.
    auto as_branch = latest && i < latest->size() && (*latest)[i] ? morphed(i, *(*latest)[i]->get()) : std::nullopt;
    (*cells)[i]->set(as_branch ? std::move(as_branch->first) : std::move(lines[i]));
  }
  request_redraw();
}

void ProgressiveHandler::on_warning(std::string message) { context_->add_warning(std::move(message)); }

void ProgressiveHandler::on_complete() {
  context_->render();
  const auto* rows = items_.get();
  // The first row is left out because `precompute_rows` already covers its summary, so with fewer
  // than two rows there is nothing to do.
  if (rows && rows->size() >= 2 && context_->orchestrator)
    context_->orchestrator->precompute_summaries(std::vector<RowItem>(rows->begin() + 1, rows->end()),
                                                 context_->summary_command, generation_);
}

// Must be called before `on_skeleton`, which reads both members without waiting for them.
void ProgressiveHandler::expect_prs(std::shared_ptr<SkeletonSlot> slot, std::shared_ptr<std::atomic<bool>> pending) {
  skeleton_ = std::move(slot);
  prs_pending_ = std::move(pending);
}

void ProgressiveHandler::refresh_comments(size_t index, const ListItem& item) {
  const auto& orchestrator = context_->orchestrator;
  if (!orchestrator || orchestrator->generation() != generation_) return;
  // A status read ahead from an expired cache entry waits for the fresh one.
  const auto* cell = item.ci.known() ? item.ci.value() : nullptr;
  if (!cell || cell->outdated || !cell->status.number) return;
  const auto* numbers = pr_numbers_.get();
  if (!numbers || index >= numbers->size()) return;
  const cache::PrStatus& record = cell->status;
  uint64_t number = record.number->number;
  // The exchange lets one caller start the load when several report the same number. From 0 to 12
  // loads comments, 12 again returns at the next line, and 12 to 15 evicts the old text and loads
  // anew.
  uint64_t previous = (*numbers)[index]->exchange(number);
  if (previous == number) return;
  RowKey key = row_key(item);
  if (previous != 0) orchestrator->evict({key, kCommentsTab});
  precompute_branch_comments(orchestrator, generation_, key, number, {record.updated_at, context_->preview_width});
}

// Also covers a run that ended without a skeleton, where the sender is still held. After
// `on_skeleton` the reset has no effect.
void ProgressiveHandler::release_sender() {
  {
    std::lock_guard lock(sender_mutex_);
    sender_.reset();
  }
  // Collection has ended: a pull-request listing still waiting for the skeleton goes on.
  if (skeleton_) skeleton_->close();
}

std::vector<std::string> ProgressiveHandler::row_texts() const {
  std::vector<std::string> out;
  if (const auto* cells = cells_.get())
    for (const auto& c : *cells) out.push_back(styling::ansi::strip(c->get()));
  return out;
}

// Returns the time of the redraw it arranged, or nothing if none was needed or the event sender is
// not set yet. With the last redraw at 100 ms, a call at 105 schedules one for 116 and a call at
// 110 is dropped, since that redraw will show its change too.
std::optional<ProgressiveHandler::Clock::time_point> ProgressiveHandler::request_redraw(Clock::time_point now) {
  if (!context_->events->is_set()) return std::nullopt;
  Clock::time_point when = now;
  {
    std::lock_guard lock(clock_mutex_);
    // `last_redraw_` may lie in the future; it is then the time of a redraw already scheduled.
    if (now < last_redraw_) return std::nullopt;
    if (now - last_redraw_ < kRedrawInterval) when = last_redraw_ + kRedrawInterval;
    last_redraw_ = when;
  }
  // Sending happens outside the clock lock, which guards only the choice of time.
  if (when == now) context_->render();
  else context_->send(finder::Event::render_at(when));
  return when;
}

}  // namespace qv::commands::picker
