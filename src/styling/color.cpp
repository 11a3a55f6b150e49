/*
 * Takes the first rule that decides: a forced override, then the environment variables, then the
 * terminal test. The override is one atomic value that applies to each stream, and tests put it
 * back to 0 through the registered reset.
 */
#include "styling/color.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "utils/test_reset.hpp"

namespace qv::styling {
namespace {
// 0: follow the environment, 1: forced off, 2: forced on.
std::atomic<int> g_override{0};
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_override.store(0); });

const char* env(const char* name) { return std::getenv(name); }
}  // namespace

void set_color_override(std::optional<bool> enabled) {
  g_override.store(!enabled ? 0 : (*enabled ? 2 : 1));
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool color_enabled(int fd) {
  if (int o = g_override.load(); o != 0) return o == 2;
  if (const char* v = env("NO_COLOR"); v && *v) return false;
  // An empty CLICOLOR_FORCE counts as set, unlike an empty NO_COLOR.
  if (const char* v = env("CLICOLOR_FORCE"); v && std::strcmp(v, "0") != 0) return true;
  if (const char* v = env("CLICOLOR"); v && std::strcmp(v, "0") == 0) return false;
  if (!is_terminal(fd)) return false;
  const char* term = env("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

}  // namespace qv::styling
