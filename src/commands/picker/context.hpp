#pragma once
// The record of one picker run, shared with its threads.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/picker/preview_orchestrator.hpp"
#include "commands/picker/rows.hpp"
#include "config/records/approvals.hpp"
#include "finder/finder.hpp"
#include "git/repository/repository.hpp"
#include "sync/once_cell.hpp"

namespace qv::commands::picker {

struct PickerContext {
  explicit PickerContext(git::Repository repo) : repository(std::move(repo)) {}

  git::Repository repository;
  // Set once the finder runs; the row feed and the preview ask it to redraw through it.
  std::shared_ptr<sync::OnceCell<finder::EventSender>> events = std::make_shared<sync::OnceCell<finder::EventSender>>();
  std::shared_ptr<PreviewOrchestrator> orchestrator;
  std::optional<std::string> summary_command;  // when summaries are on
  std::optional<std::string> summary_message;  // why they are off, for the summary tab
  size_t preview_width = 0, preview_height = 0;
  std::optional<size_t> row_width;  // the terminal's width minus 2, when known
  bool include_branches = false, include_remotes = false, include_prs = false, bench = false;

  // Shared by every collection run of the picker.
  std::shared_ptr<RowList> rows = std::make_shared<RowList>();
  std::shared_ptr<RowIndex> index = std::make_shared<RowIndex>();
  std::shared_ptr<LayoutSlot> layout = std::make_shared<LayoutSlot>();
  std::shared_ptr<FlashCell> flash = std::make_shared<FlashCell>();
  TabChoice chosen_tab = std::make_shared<std::atomic<uint8_t>>(0);
  // Asked to stop when the finder closes: the picker's collection, preview and forge work
  // run under it and start no more commands then.
  std::stop_source stop;
  // The approvals as loaded when the picker started: what removal's project hooks may run.
  std::optional<qv::config::Approvals> approvals;

  // Kept for after the finder has closed; a message already there is dropped unless
  // `repeated` says it counts each time.
  void add_warning(std::string message, bool repeated = false);
  std::vector<std::string> take_warnings();

  // Asks the finder to draw again; nothing before it runs or after it ended.
  void render() const;
  // Sends `event` to the finder; false before it runs or after it ended.
  bool send(finder::Event event) const;

  // Removals still running on their threads: counted in on the loop's thread before each
  // starts, out when it ends, waited for before the program goes on after the picker.
  void removal_started();
  void removal_finished();
  void wait_for_removals();

 private:
  std::mutex removals_mutex_;
  std::condition_variable removals_done_;
  size_t removals_ = 0;

  std::mutex warnings_mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace qv::commands::picker
