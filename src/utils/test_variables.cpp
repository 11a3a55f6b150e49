/*
 * Reads a fixed set of environment variables into one immutable record and shares it between
 * threads through an atomic pointer. The first caller fills the record under a mutex, and later
 * callers take the pointer without locking. A reset clears the pointer and leaves old records in
 * place, so the next call reads the environment afresh.
 */
#include "utils/test_variables.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::utils {

namespace {

// An empty variable gives an empty string, not nullopt, so callers can tell it from an unset one.
std::optional<std::string> bytes_of(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

TestVariables read_test_variables() {
  TestVariables v;
  v.epoch = bytes_of("QUORVEL_TEST_EPOCH");
  v.serial_concurrent = is_set("QUORVEL_TEST_SERIAL_CONCURRENT");
  v.delayed_stream_ms = bytes_of("QUORVEL_TEST_DELAYED_STREAM_MS");
  v.forge_timeout_ms = bytes_of("QUORVEL_TEST_FORGE_TIMEOUT_MS");
  v.safety_deadline_ms = bytes_of("QUORVEL_TEST_SAFETY_DEADLINE_MS");
  v.spinners = bytes_of("QUORVEL_TEST_SPINNERS");
  v.reflink = bytes_of("QUORVEL_TEST_REFLINK");
  v.skip_url_health_check = is_set("QUORVEL_TEST_SKIP_URL_HEALTH_CHECK");
  v.mock_config_dir = bytes_of("QUORVEL_TEST_MOCK_CONFIG_DIR");
  v.mock_call_log_dir = bytes_of("QUORVEL_TEST_MOCK_CALL_LOG_DIR");
  v.latest_version = env_text("QUORVEL_TEST_LATEST_VERSION");
  // Kept apart from the text below: a value that is not UTF-8 leaves this true and `parent_shell`
  // empty.
  v.parent_shell_set = is_set("QUORVEL_TEST_PARENT_SHELL");
  v.parent_shell = env_text("QUORVEL_TEST_PARENT_SHELL");
  v.bash_installed = env_text("QUORVEL_TEST_BASH_INSTALLED");
  v.zsh_installed = env_text("QUORVEL_TEST_ZSH_INSTALLED");
  v.fish_installed = env_text("QUORVEL_TEST_FISH_INSTALLED");
  v.nushell_env = env_text("QUORVEL_TEST_NUSHELL_ENV");
  v.powershell_installed = env_text("QUORVEL_TEST_POWERSHELL_INSTALLED");
  v.powershell_env = env_text("QUORVEL_TEST_POWERSHELL_ENV");
  v.nu_vendor_autoload_dir = bytes_of("QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR");
  // Unlike the flags read with is_set, this one and the next stay false when the value is not
  // valid UTF-8.
  v.compinit_configured = env_text("QUORVEL_TEST_COMPINIT_CONFIGURED").has_value();
  v.compinit_missing = env_text("QUORVEL_TEST_COMPINIT_MISSING").has_value();
  v.claude_installed = env_text("QUORVEL_TEST_CLAUDE_INSTALLED");
  v.codex_installed = env_text("QUORVEL_TEST_CODEX_INSTALLED");
  v.opencode_installed = env_text("QUORVEL_TEST_OPENCODE_INSTALLED");
  v.omp_installed = env_text("QUORVEL_TEST_OMP_INSTALLED");
  v.pi_installed = env_text("QUORVEL_TEST_PI_INSTALLED");
  v.gemini_installed = env_text("QUORVEL_TEST_GEMINI_INSTALLED");
  v.first_output = is_set("QUORVEL_FIRST_OUTPUT");
  v.skeleton_only = is_set("QUORVEL_SKELETON_ONLY");
  v.placeholder_reveal_ms = bytes_of("QUORVEL_PLACEHOLDER_REVEAL_MS");
  v.picker_dry_run = is_set("QUORVEL_PICKER_DRY_RUN");
  v.preview_bench = is_set("QUORVEL_PREVIEW_BENCH");
  return v;
}

// Null means that the next call must read the environment. The records themselves are owned by the
// vector in test_variables().
std::atomic<const TestVariables*> g_current{nullptr};

void forget_test_variables() { g_current.store(nullptr, std::memory_order_release); }
// The initializer runs for its side effect, the registration; the constant itself is not read.
[[maybe_unused]] const bool g_test_variables_reset = on_reset_for_tests(forget_test_variables);

}  // namespace

const TestVariables& test_variables() {
  if (const TestVariables* current = g_current.load(std::memory_order_acquire)) return *current;
  // Every record read stays alive: a worker may still hold one after a fresh read.
  static std::mutex lock;
  // Allocated and not deleted, so references handed out stay good even while static objects are
  // destroyed at exit. Growing the vector moves the pointers, not the records.
  static auto* records = new std::vector<std::unique_ptr<const TestVariables>>();
  std::lock_guard guard(lock);
  // Another thread may have stored a record while this one waited for the lock; without this
  // second look each waiter would read the environment again.
  if (const TestVariables* current = g_current.load(std::memory_order_acquire)) return *current;
  records->push_back(std::make_unique<const TestVariables>(read_test_variables()));
  // The release store pairs with the acquire loads above, so a thread that sees the pointer also
  // sees the filled record.
  g_current.store(records->back().get(), std::memory_order_release);
  return *records->back();
}

void reread_test_variables() { forget_test_variables(); }

}  // namespace qv::utils
