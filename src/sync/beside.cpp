/*
 * Threads draw indices from one shared atomic counter, so a caller that gets no threads runs every
 * index itself.
 */
#include "sync/beside.hpp"

#include <algorithm>

namespace qv::sync {

SideBySide::SideBySide(size_t count, std::function<void(size_t)> run)
    : run_(std::move(run)), count_(count), threads_(std::min(count, kMaxSideBySide)) {
  for (auto& thread : threads_)
    run_beside(thread, [this] {
      for (size_t i = next_++; i < count_; i = next_++) run_(i);
    });
}

}  // namespace qv::sync
