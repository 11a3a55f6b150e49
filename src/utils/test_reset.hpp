#pragma once
// Process-wide state (caches, once-per-process settings, installed pipelines) that a test
// binary running many cases in one process puts back to its start-up form between cases.
// Each module registers the reset of its own state beside that state; nothing in the program
// calls `reset_for_tests`.

#include <memory>
#include <utility>

namespace qv::utils {

// Registers `reset`; returns true so that a module can register from a namespace-scope
// initializer: `const bool registered = utils::on_reset_for_tests([] { ... });`.
bool on_reset_for_tests(void (*reset)());

// Runs every registered reset, in registration order. Only for tests, and only while no
// other thread is inside the library.
void reset_for_tests();

// Rebuilds `object` in place as `T(args...)`, for state without an emptying operation (a
// once-filled cell). Same rule as `reset_for_tests`: no other thread may be using it.
template <class T, class... Args>
void reconstruct_for_tests(T& object, Args&&... args) {
  std::destroy_at(&object);
  std::construct_at(&object, std::forward<Args>(args)...);
}

}  // namespace qv::utils
