#pragma once
// Work started beside the caller's: on a thread of its own when one can be had, else at once
// on the calling thread, so that a machine out of threads slows a command but never ends it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::sync {

// Starts `work` on a thread of its own held in `thread` (joined when that goes); with no
// thread to spare, runs it now.
inline void run_beside(std::optional<std::jthread>& thread, const std::function<void()>& work) {
  try {
    thread.emplace(work);
  } catch (const std::system_error&) {
    work();
  }
}

// The most threads one `SideBySide` starts.
inline constexpr size_t kMaxSideBySide = 64;

// `run(i)` for every i below a count, each once, side by side: on at most `kMaxSideBySide`
// threads started beside the caller (`run_beside`), each taking the next index when its run
// ends. Waits for every run when it goes.
class SideBySide {
 public:
  SideBySide(size_t count, std::function<void(size_t)> run);
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

 private:
  std::function<void(size_t)> run_;
  std::atomic<size_t> next_{0};
  size_t count_;
  std::vector<std::optional<std::jthread>> threads_;  // last: joined before the rest goes
};

}  // namespace qv::sync
