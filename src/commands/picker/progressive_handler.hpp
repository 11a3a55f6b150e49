#pragma once
// The picker's row feed: list collection's skeleton becomes the finder's rows, sent once as
// one batch with the header first; later results rewrite the rows' display cells in place
// and ask the finder to redraw, at most once every 16 ms and at the latest 16 ms later.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/listing/collect/observer.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/items.hpp"
#include "commands/picker/skeleton_slot.hpp"
#include "finder/finder.hpp"
#include "sync/once_cell.hpp"

namespace qv::commands::picker {

// The rows' fixed facts: label, search text, output key and gutter of a list row.
PickerItemFields row_fields(const listing::model::ListItem& item, const std::optional<std::filesystem::path>& path_root);

// The index entry of a list row: its branch, its pull request and, for a linked worktree
// with a branch, what removal needs of it.
RowLink row_link(const PickerItemFields& fields);

// The parent of the main worktree (the first listed), against which search texts show paths.
std::optional<std::filesystem::path> path_root(const git::Repository& repo);

class ProgressiveHandler final : public listing::collect::CollectObserver {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressiveHandler(std::shared_ptr<PickerContext> context, finder::ItemChannel::Sender rows);

  void on_skeleton(std::vector<listing::model::ListItem> items, std::vector<std::string> lines,
                   styling::line::StyledLine header, std::vector<listing::collect::ColumnPosition> columns,
                   uint8_t layout_flags) override;
  void on_row_update(size_t index, std::string line, const listing::model::ListItem& item) override;
  void on_lines(std::vector<std::string> lines) override;
  void on_warning(std::string message) override;
  void on_complete() override;
  // Keeps the layout for the rows drawn again later (a worktree row turned into its branch's).
  void on_layout(const listing::layout::ListLayout& layout) override;

  // Collection has ended: lets the finder's reader finish when there was no skeleton, and
  // the pull-request listing stop waiting for one.
  void release_sender();
  // Pull-request rows follow: the header shows their placeholder while `pending` holds, and
  // the skeleton is published into `slot`. Called before collection starts.
  void expect_prs(std::shared_ptr<SkeletonSlot> slot, std::shared_ptr<std::atomic<bool>> pending);
  // The current line of every row, ANSI removed.
  std::vector<std::string> row_texts() const;
  // Asks for a render at once, or, less than 16 ms after the last one asked for (or the
  // handler's creation), for one when those 16 ms are over: every change reaches the screen
  // within 16 ms without input. The time asked for; none when a render asked for already
  // comes at `now` or later, and before the finder runs.
  std::optional<Clock::time_point> request_redraw(Clock::time_point now = Clock::now());

 private:
  // This run is still the picker's latest: it may write the shared rows, index and layout.
  bool current() const;

  std::shared_ptr<PickerContext> context_;
  std::mutex sender_mutex_;
  std::optional<finder::ItemChannel::Sender> sender_;
  std::mutex clock_mutex_;
  Clock::time_point last_redraw_;
  uint64_t generation_ = 0;  // the preview generation of this collection run
  sync::OnceCell<std::vector<DisplayCell>> cells_;
  sync::OnceCell<std::vector<TabStateCell>> tab_cells_;
  sync::OnceCell<std::vector<PrStateCell>> pr_cells_;
  sync::OnceCell<std::vector<RowItem>> items_;
  // The rows removal may turn into their branch's, as their results left them (null for others).
  sync::OnceCell<std::vector<std::shared_ptr<Cell<RowItem>>>> latest_;
  // Set while removal shows a row as its branch's.
  sync::OnceCell<std::vector<std::shared_ptr<std::atomic<uint64_t>>>> removals_;
  // The pull-request number each row's comments were last fetched for (0: none yet).
  sync::OnceCell<std::vector<std::shared_ptr<std::atomic<uint64_t>>>> pr_numbers_;
  std::shared_ptr<SkeletonSlot> skeleton_;
  std::shared_ptr<std::atomic<bool>> prs_pending_;

  // Fetches a row's comments once its pull-request number is known, again when it changes.
  void refresh_comments(size_t index, const listing::model::ListItem& item);
  // A row removal shows as its branch's is drawn as that branch's from `item`; none for
  // other rows or before the layout is known. The caller holds the layout slot.
  std::optional<std::pair<std::string, TabState>> morphed(size_t index, const listing::model::ListItem& item) const;
};

}  // namespace qv::commands::picker
