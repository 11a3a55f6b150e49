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

std::size_t default_pool_threads(unsigned logical_processors) {
  return logical_processors == 0 ? 8 : std::size_t{logical_processors} * 2;
}

std::optional<std::size_t> pool_thread_count(const char* pool_variable, unsigned logical_processors) {
  if (pool_variable == nullptr) return default_pool_threads(logical_processors);
  std::string_view text(pool_variable);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc{} && end == text.data() + text.size() && n > 0) return n;
  return std::nullopt;
}

void init_thread_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto count = pool_thread_count(std::getenv(std::string(POOL_THREADS_VARIABLE).c_str()),
                                   std::thread::hardware_concurrency());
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
