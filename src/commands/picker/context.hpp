#pragma once
// The record of one picker run, shared with its threads.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/picker/preview_orchestrator.hpp"
#include "finder/finder.hpp"
#include "git/repository/mod.hpp"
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

  // Kept for after the finder has closed; a message already there is dropped unless
  // `repeated` says it counts each time.
  void add_warning(std::string message, bool repeated = false);
  std::vector<std::string> take_warnings();

  // Asks the finder to draw again; nothing before it runs or after it ended.
  void render() const;

 private:
  std::mutex warnings_mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace qv::commands::picker
