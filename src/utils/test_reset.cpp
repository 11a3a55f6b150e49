#include "utils/test_reset.hpp"

#include <array>
#include <atomic>

#include "utils/abort.hpp"

namespace qv::utils {

namespace {
// A fixed table, filled during static initialization: a registration costs the program's
// start no allocation and no lock.
constexpr size_t kMaxResets = 64;
constinit std::array<void (*)(), kMaxResets> g_resets{};
constinit std::atomic<size_t> g_count{0};
}  // namespace

bool on_reset_for_tests(void (*reset)()) {
  size_t slot = g_count.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kMaxResets) abort_with("more test resets registered than the table holds");
  g_resets[slot] = reset;
  return true;
}

void reset_for_tests() {
  size_t count = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count && i < kMaxResets; ++i) g_resets[i]();
}

}  // namespace qv::utils
