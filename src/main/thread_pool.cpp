#include "main/thread_pool.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <tbb/global_control.h>

namespace qv::main {

namespace {
// The pool's size control for the whole process, never destroyed (see init_thread_pool); held
// here so that it stays reachable.
tbb::global_control* g_pool_control = nullptr;
}  // namespace

void init_thread_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto count = sync::pool_thread_count_from_env();
    if (!count) return;
    try {
      // Never destroyed: the control holds for the whole process, and destroying it at exit
      // would make oneTBB load more of itself just to tear it down.
      g_pool_control = new tbb::global_control(tbb::global_control::max_allowed_parallelism, *count);
    } catch (...) {
      // A pool that cannot be sized keeps oneTBB's default.
    }
  });
}

}  // namespace qv::main
