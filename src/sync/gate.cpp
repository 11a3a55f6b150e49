/*
 * Admits holders by comparing a count with a limit under one mutex.
 */
#include "sync/gate.hpp"

namespace qv::sync {

Gate::Pass Gate::enter() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return inside_ < places_; });
  ++inside_;
  return Pass(*this);
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return inside_ < places_; });
}

void Gate::leave() {
  {
    std::lock_guard lock(mutex_);
    --inside_;
  }
  // Waiters in wait() take no place, so waking a single one could spend the signal and leave an
  // enter() asleep.
  changed_.notify_all();
}

void Gate::narrow(size_t places) {
  std::lock_guard lock(mutex_);
  places_ = places;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    places_ = SIZE_MAX;
  }
  changed_.notify_all();
}

}  // namespace qv::sync
