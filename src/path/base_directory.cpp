#include "path/base_directory.hpp"

#include <mutex>

#include "utils/test_reset.hpp"

namespace qv::path {

namespace fs = std::filesystem;

namespace {
struct BaseSlot {
  std::mutex mutex;
  std::optional<fs::path> value;
};
BaseSlot& base_slot() {
  static BaseSlot slot;
  return slot;
}

[[maybe_unused]] const bool g_reset_registered =
    utils::on_reset_for_tests([] { base_slot().value.reset(); });
}  // namespace

void set_base_directory(fs::path dir) {
  auto& s = base_slot();
  std::lock_guard lock(s.mutex);
  if (!s.value) s.value = std::move(dir);
}

std::optional<fs::path> base_directory() {
  auto& s = base_slot();
  std::lock_guard lock(s.mutex);
  return s.value;
}

fs::path base_directory_or_dot() { return base_directory().value_or(fs::path(".")); }

}  // namespace qv::path
