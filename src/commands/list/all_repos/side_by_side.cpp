/*
 * Calls a function once for each index below a count, on up to 64 threads that draw indices from
 * one atomic counter; destruction joins them.
 */
#include "commands/list/all_repos/side_by_side.hpp"

#include <algorithm>

namespace qv::commands::list::all_repos {

SideBySide::SideBySide(size_t count, std::function<void(size_t)> run) : run_(std::move(run)), count_(count) {
  const size_t threads = std::min(count, kMaxCollections);
  threads_.reserve(threads);
  for (size_t t = 0; t < threads; ++t)
    threads_.emplace_back([this] {
      for (size_t i = next_++; i < count_; i = next_++) run_(i);
    });
}

SideBySide::~SideBySide() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace qv::commands::list::all_repos
