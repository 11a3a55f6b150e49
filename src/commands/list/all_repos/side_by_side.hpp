#pragma once
// The collections of `qv list --all-repos`, side by side: every section's on a thread of its
// own (at most `kMaxCollections` at once), their git children under the one limit on
// concurrent commands.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qv::commands::list::all_repos {

inline constexpr size_t kMaxCollections = 64;

class SideBySide {
 public:
  // Starts `run(i)` for every i below `count`, each once; a thread takes the next index when
  // its collection ends.
  SideBySide(size_t count, std::function<void(size_t)> run);
  // Waits for every collection.
  ~SideBySide();
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

 private:
  std::function<void(size_t)> run_;
  std::atomic<size_t> next_{0};
  size_t count_;
  std::vector<std::jthread> threads_;
};

}  // namespace qv::commands::list::all_repos
