#include "utils/test_reset.hpp"

#include <array>

#include "utils/abort.hpp"

namespace qv::utils {

namespace {
// A fixed table, filled during static initialization or at a state's first use: a
// registration costs no allocation. A slot counts once its function is stored.
struct Slot {
  std::atomic<void (*)(void*)> reset{nullptr};
  void* self = nullptr;
  void (*plain)() = nullptr;  // a reset registered without state
};
constexpr size_t kMaxResets = 128;
constinit std::array<Slot, kMaxResets> g_resets{};
constinit std::atomic<size_t> g_count{0};

void call_plain(void* slot) { static_cast<Slot*>(slot)->plain(); }

Slot& claim() {
  size_t slot = g_count.fetch_add(1, std::memory_order_acq_rel);
  if (slot >= kMaxResets) abort_with("more test resets registered than the table holds");
  return g_resets[slot];
}
}  // namespace

bool on_reset_for_tests(void (*reset)(void*), void* self) {
  Slot& s = claim();
  s.self = self;
  s.reset.store(reset, std::memory_order_release);
  return true;
}

bool on_reset_for_tests(void (*reset)()) {
  Slot& s = claim();
  s.plain = reset;
  s.self = &s;
  s.reset.store(&call_plain, std::memory_order_release);
  return true;
}

void reset_for_tests() {
  size_t count = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count && i < kMaxResets; ++i)
    if (auto* reset = g_resets[i].reset.load(std::memory_order_acquire)) reset(g_resets[i].self);
}

}  // namespace qv::utils
