#pragma once
// The row state a picker run shares between its threads: every row handed to the finder
// (`RowList`), each row found by its output key (`RowIndex`), and the list's latest column
// layout (`LayoutSlot`). Each sits behind its own lock; where two are held together, the row
// index is taken before the row list or the layout slot.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/picker/items.hpp"
#include "finder/finder.hpp"

namespace qv::commands::picker {

// What removal needs of a linked worktree's row to act on it and draw it again.
struct RemovalHandle {
  std::shared_ptr<Cell<RowItem>> item;  // the list's row with the results it has so far
  DisplayCell display;
  TabStateCell tab_state;
  RemovalCell removal;
};

// A row as the index knows it.
struct RowLink {
  std::optional<std::string> branch{};  // none for a detached worktree
  PrStateCell pr_state{};               // a list row's pull-request state
  std::optional<std::string> url{};     // a pull-request row's address
  std::optional<RemovalHandle> removal{};
};

class RowList {
 public:
  // Replaces the rows with a run's list rows, the pull-request rows of its `generation`
  // already there (listed before the list's rows arrived) kept after them.
  void replace_list(finder::Batch rows, uint64_t generation);
  // The outputs of the pull-request rows of `generation`.
  std::unordered_set<std::string> request_outputs(uint64_t generation) const;
  void append(const finder::Batch& rows);
  finder::Batch snapshot() const;
  // Takes out every row whose output is `output`: the position and row of the first one.
  std::optional<std::pair<size_t, finder::ItemPtr>> take_out(const std::string& output);
  // Puts `row` back at `position` (the end when the list is shorter), unless a row with the
  // same output is there again; false then.
  bool restore(size_t position, finder::ItemPtr row);
  // Takes out every row whose output is `output`.
  void remove(const std::string& output);

 private:
  mutable std::mutex mutex_;
  finder::Batch rows_;
};

class RowIndex {
 public:
  using Map = std::unordered_map<std::string, RowLink>;
  // Replaces the entries with `links`, keeping those not in them whose key is among what
  // `kept` gives, asked under the index's lock (it may lock the row list).
  void replace_keeping(Map links, const std::function<std::unordered_set<std::string>()>& kept);
  void insert(std::string key, RowLink link);
  // Moves the entry of `from` to `to`, replacing what `to` had.
  void rename(const std::string& from, const std::string& to);
  // The lock for a caller that holds it with the layout slot's.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  const Map& locked_map() const { return links_; }

 private:
  mutable std::mutex mutex_;
  Map links_;
};

struct LayoutSlot {
  mutable std::mutex mutex;
  std::optional<listing::layout::ListLayout> layout;
};

}  // namespace qv::commands::picker
