#include "utils/test_reset.hpp"

#include <mutex>
#include <vector>

namespace qv::utils {

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<void (*)()> resets;
};
// Function-local: modules register during static initialization, in any order.
Registry& registry() {
  static Registry* r = new Registry();  // never freed: registrations may come from any static
  return *r;
}
}  // namespace

bool on_reset_for_tests(void (*reset)()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.resets.push_back(reset);
  return true;
}

void reset_for_tests() {
  auto& r = registry();
  std::vector<void (*)()> resets;
  {
    std::lock_guard lock(r.mutex);
    resets = r.resets;
  }
  for (auto* reset : resets) reset();
}

}  // namespace qv::utils
