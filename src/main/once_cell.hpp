#pragma once
// A value written at most once per process and then read from any thread without locking.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::main {

template <class T>
class OnceCell {
 public:
  // Stores the value when the cell is still empty; answers whether it was stored.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // The stored value, or null while the cell is empty.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }
  bool is_set() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace qv::main
