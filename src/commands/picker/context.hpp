#pragma once
// The record of one picker run, shared with its threads.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "finder/finder.hpp"
#include "git/repository/mod.hpp"
#include "sync/once_cell.hpp"

namespace qv::commands::picker {

struct PickerContext {
  explicit PickerContext(git::Repository repo) : repository(std::move(repo)) {}

  git::Repository repository;
  // Set once the finder runs; the row feed asks it to redraw through it.
  sync::OnceCell<finder::EventSender> events;
  std::optional<size_t> row_width;  // the terminal's width minus 2, when known
  bool include_branches = false, include_remotes = false;

  // Kept for after the finder has closed; a message already there is dropped.
  void add_warning(std::string message);
  std::vector<std::string> take_warnings();

  // Asks the finder to draw again; nothing before it runs or after it ended.
  void render() const;

 private:
  std::mutex warnings_mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace qv::commands::picker
