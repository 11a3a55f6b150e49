/*
 * Keeps the one process-wide subscriber and passes events to it. An atomic maximum level answers
 * the cheap inline check, and only events within it reach the subscriber's own per-target check.
 * Readers take no lock: they load a raw pointer, which stays valid because installed subscribers
 * are kept and not released.
 */
#include "logging/logging.hpp"

#include <mutex>

#include "errors/debug_value.hpp"
#include "errors/error.hpp"
#include "utils/test_reset.hpp"

namespace qv::logging {

namespace {
std::mutex g_install_mutex;
std::vector<std::shared_ptr<Subscriber>>* g_kept = nullptr;  // every subscriber ever installed
std::atomic<Subscriber*> g_subscriber{nullptr};
std::atomic<int> g_verbosity{0};
}  // namespace

namespace detail {
std::atomic<int> g_max_level{0};

bool enabled_slow(Level level, std::string_view target) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}
}  // namespace detail

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "trace";
}

Debug debug_value(const errors::DebugValue& value) { return Debug{value.compact()}; }
Debug debug_value(const Error& error) { return debug_value(errors::debug_of(error)); }

const FieldValue* Event::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

void set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_install_mutex);
  if (g_kept == nullptr) g_kept = new std::vector<std::shared_ptr<Subscriber>>();  // never freed
  // The level drops to 0 before the pointer changes, so during the swap the inline check refuses
  // new events instead of measuring them against the old subscriber's maximum. A null subscriber
  // leaves it at 0.
  detail::g_max_level.store(0, std::memory_order_release);
  g_subscriber.store(subscriber.get(), std::memory_order_release);
  if (subscriber) {
    detail::g_max_level.store(static_cast<int>(subscriber->max_level()), std::memory_order_release);
    g_kept->push_back(std::move(subscriber));
  }
}

void emit(Event event) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  // Asked again even after the caller's own check, since the subscriber may have been replaced or
  // removed in between.
  if (s == nullptr || !s->enabled(event.level, event.target)) return;
  s->event(event);
}

namespace {
// Subscribers stay kept: a test may still hold a pointer to one it installed.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  set_subscriber(nullptr);
  set_verbosity(0);
});
}  // namespace

// Relaxed order is enough, as no other data is published through this number.
void set_verbosity(int verbosity) { g_verbosity.store(verbosity, std::memory_order_relaxed); }
int verbosity() { return g_verbosity.load(std::memory_order_relaxed); }

}  // namespace qv::logging
