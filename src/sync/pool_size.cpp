/*
 * Works out a pool's thread count from an environment variable and the processor count, and keeps
 * one process-wide flag for abandoned work.
 */
#include "sync/pool_size.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/processes.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::sync {
namespace {
std::atomic<bool> g_abandoned{false};
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_abandoned = false; });
}  // namespace

std::size_t default_pool_threads(unsigned logical_processors) {
  return logical_processors == 0 ? 8 : std::size_t{logical_processors} * 2;
}

std::optional<std::size_t> pool_thread_count(const char* pool_variable, unsigned logical_processors) {
  // Only a variable that is set can give none: with 8 processors, null gives 16, while "0" gives
  // none.
  if (pool_variable == nullptr) return default_pool_threads(logical_processors);
  auto n = utils::parse_digits(pool_variable);
  if (n && *n > 0) return *n;
  return std::nullopt;
}

std::optional<std::size_t> pool_thread_count_from_env() {
  return pool_thread_count(std::getenv(std::string(POOL_THREADS_VARIABLE).c_str()),
                           std::thread::hardware_concurrency());
}

std::size_t pool_threads_from_env() {
  if (auto n = pool_thread_count_from_env()) return *n;
  // Reached only when the variable is set without a positive number; a 0 here falls through to the
  // hardware count, raised to at least 1.
  if (std::size_t usable = platform::usable_processors()) return usable;
  return std::max(1u, std::thread::hardware_concurrency());
}

void mark_work_abandoned() { g_abandoned = true; }
bool work_abandoned() { return g_abandoned; }

}  // namespace qv::sync
