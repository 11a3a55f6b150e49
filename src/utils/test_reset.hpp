#pragma once
// Process-wide state (caches, once-per-process settings, installed pipelines) that a test
// binary running many cases in one process starts each case without. Nothing in the program
// calls `reset_for_tests`: the program's state lives for its whole run.
//
// Two forms, both registered beside the state they serve:
// - `Renewable<T>`: the state itself; a reset puts a new `T` in place and keeps the old one
//   alive, so a worker still running from the case before keeps what it holds (nothing is
//   rebuilt under it) and no later case sees it.
// - `on_reset_for_tests(reset)`: a reset that only stores into atomics or empties a
//   container under the container's own lock, which a running worker tolerates.

#include <atomic>

namespace qv::utils {

// Registers `reset`; returns true so that a module can register from a namespace-scope
// initializer: `const bool registered = utils::on_reset_for_tests([] { ... });`.
bool on_reset_for_tests(void (*reset)());
// The same for a reset that takes its state: `reset(self)`.
bool on_reset_for_tests(void (*reset)(void*), void* self);

// Runs every registered reset, in registration order. Only for tests, between cases.
void reset_for_tests();

// Made at first use (a constant-initialized global, safe to use from any static
// initializer), and registered for renewal then.
template <class T>
class Renewable {
 public:
  constexpr Renewable() = default;
  Renewable(const Renewable&) = delete;
  Renewable& operator=(const Renewable&) = delete;

  T& get() const {
    Node* node = current_.load(std::memory_order_acquire);
    return (node != nullptr ? node : first())->value;
  }
  T* operator->() const { return &get(); }

 private:
  // Every value ever made stays reachable from the current one and is never freed.
  struct Node {
    explicit Node(Node* before) : previous(before) {}
    T value{};
    Node* previous;
  };

  static void renew(void* self) {
    auto* r = static_cast<Renewable*>(self);
    r->current_.store(new Node(r->current_.load(std::memory_order_relaxed)), std::memory_order_release);
  }

  Node* first() const {
    Node* made = new Node(nullptr);
    Node* expected = nullptr;
    if (!current_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      delete made;
      return expected;
    }
    on_reset_for_tests(&renew, const_cast<Renewable*>(this));
    return made;
  }

  mutable std::atomic<Node*> current_{nullptr};
};

}  // namespace qv::utils
