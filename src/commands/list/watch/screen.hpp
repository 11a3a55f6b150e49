#pragma once
// What the two watched tables on a terminal (one repository's, every recorded one's) share:
// the terminal opened for a watch, the table built again whole when it no longer fits in
// place, and the loop that keeps it up to date until a key ends the watch.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/listing/progressive_table.hpp"
#include "commands/list/watch/terminal.hpp"
#include "errors/error.hpp"
#include "finder/terminal.hpp"

namespace qv::commands::list::watch {

// The finder's raw terminal, line feeds kept as they are; "--watch needs a terminal" when
// there is none.
Result<std::unique_ptr<finder::Terminal>> open_watch_terminal();

// The table a watch draws on `terminal`.
class ScreenTable {
 public:
  explicit ScreenTable(finder::Terminal& terminal) : terminal_(terminal) {}

  size_t width() const { return terminal_.size().columns; }
  size_t height() const { return terminal_.size().lines; }
  // Whether a table is drawn that takes `header` with `plan` in place: drawn with that header,
  // for the terminal's size as it is, and with that fit.
  bool fits(const std::string& header, const ScreenPlan& plan) const;
  // The old table erased from its header down, the new one drawn in its place.
  Result<void> rebuild(const std::string& header, const std::vector<std::string>& rows, const std::string& foot,
                       const ScreenPlan& plan);
  // The table drawn; only while one is.
  listing::progressive_table::ProgressiveTable* operator->() { return &*table_; }
  explicit operator bool() const { return table_.has_value(); }
  // Below the table, for what follows it.
  Result<void> leave() { return table_ ? table_->leave() : ok(); }

 private:
  finder::Terminal& terminal_;
  std::string header_;
  std::optional<listing::progressive_table::ProgressiveTable> table_;
};

// Watches until q, Esc or Ctrl-C (or the terminal going away): every `kPollInterval`,
// `look(resized)` looks for changes (`resized`: the terminal's size changed since the last
// look) and brings the screen up to date, true when it found some; after `interval` with none,
// `redraw()` draws the rows again (ages move on, and the time). Then leaves the table and puts
// the terminal's modes back.
Result<void> run_watch(finder::Terminal& terminal, ScreenTable& table, std::chrono::milliseconds interval,
                       const std::function<Result<bool>(bool resized)>& look,
                       const std::function<Result<void>()>& redraw);

}  // namespace qv::commands::list::watch
