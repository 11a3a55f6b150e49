#pragma once
// A value given once, and what waits for it without holding a thread: each waiter runs on
// the thread that gives the value, or at once on its own when the value is already there.

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv::sync {

template <class T>
class Awaited {
 public:
  using Waiter = std::function<void(const T&)>;
  void then(Waiter waiter) {
    std::unique_lock lock(mutex_);
    if (!value_) {
      waiting_.push_back(std::move(waiter));
      return;
    }
    lock.unlock();
    waiter(*value_);
  }
  // The first call decides.
  void give(T value) {
    std::vector<Waiter> waiting;
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
      waiting.swap(waiting_);
    }
    for (auto& waiter : waiting) waiter(*value_);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::vector<Waiter> waiting_;
};

}  // namespace qv::sync
