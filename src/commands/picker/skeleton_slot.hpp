#pragma once
// What the row feed publishes once the list's skeleton is laid out, for the pull-request
// rows: the columns, the layout flag and the branch names the list already shows. Filled
// once; waiters wake when it is, or when collection ended without one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/listing/collect/observer.hpp"

namespace qv::commands::picker {

struct Skeleton {
  std::vector<listing::collect::ColumnPosition> columns;
  uint8_t layout_flags = 0;
  std::unordered_set<std::string> shown_branches;
};

class SkeletonSlot {
 public:
  // The first value stays; every waiter wakes.
  void fill(Skeleton value) {
    {
      std::lock_guard lock(mutex_);
      if (!value_) value_ = std::move(value);
    }
    filled_.notify_all();
  }
  // No skeleton comes any more (collection has ended): every waiter wakes, and later waits
  // return at once.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    filled_.notify_all();
  }
  // A copy of the value once filled; none when `limit` passed first or the slot was closed
  // empty.
  std::optional<Skeleton> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    filled_.wait_for(lock, limit, [&] { return value_.has_value() || closed_; });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<Skeleton> value_;
  bool closed_ = false;
};

}  // namespace qv::commands::picker
