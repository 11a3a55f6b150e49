#pragma once
// A cell filled at most once to success and then read by every thread without locking.
// The first caller runs the initialiser while others wait; a failed fallible initialiser
// leaves the cell empty, so the next caller (a waiting one included) tries again.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "errors/error.hpp"

namespace qv::sync {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value when filled, else null. Never computes.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  bool is_set() const { return ready_.load(std::memory_order_acquire); }
  // Mutable access for the few cells whose content changes under their own lock.
  T* get_mut() { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // Fills the cell from `init` (returning Result<T>) unless it is full; the error of a
  // failed initialiser reaches this caller and nothing is kept.
  template <class F>
  Result<const T*> get_or_try_init(F&& init) {
    if (const T* v = get()) return v;
    std::lock_guard lock(mutex_);
    if (const T* v = get()) return v;
    Result<T> r = std::forward<F>(init)();
    if (!r) return std::move(r).error();
    value_.emplace(std::move(*r));
    ready_.store(true, std::memory_order_release);
    return &*value_;
  }

  // Fills the cell from `init` (returning T) unless it is full.
  template <class F>
  const T& get_or_init(F&& init) {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (const T* v = get()) return *v;
    value_.emplace(std::forward<F>(init)());
    ready_.store(true, std::memory_order_release);
    return *value_;
  }

  // Fills an empty cell with a value computed elsewhere; returns false (dropping the
  // value) when the cell is already full.
  bool set(T value) {
    if (get()) return false;
    std::lock_guard lock(mutex_);
    if (get()) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace qv::sync
