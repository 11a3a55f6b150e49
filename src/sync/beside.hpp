#pragma once
// Work started beside the caller's: on a thread of its own when one can be had, else at once
// on the calling thread, so that a machine out of threads slows a command but never ends it.

#include <functional>
#include <optional>
#include <system_error>
#include <thread>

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

}  // namespace qv::sync
