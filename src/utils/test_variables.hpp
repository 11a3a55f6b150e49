#pragma once
// The test and measurement variables: what tests and benchmarks set to pin the clock, stand in
// for a tool or its answer, slow or serialise a run, or stop one at its first output. Read
// from the environment once, into one record that every layer reaches here; no user needs
// them. A value held as text is the variable's bytes, or, where noted, only valid UTF-8
// (other bytes read as unset); a flag is whether the variable is set at all.

#include <optional>
#include <string>

namespace qv::utils {

struct TestVariables {
  // The clock.
  std::optional<std::string> epoch;  // QUORVEL_TEST_EPOCH: seconds since 1970
  // Runs and their limits.
  bool serial_concurrent = false;                 // QUORVEL_TEST_SERIAL_CONCURRENT
  std::optional<std::string> delayed_stream_ms;   // QUORVEL_TEST_DELAYED_STREAM_MS
  std::optional<std::string> forge_timeout_ms;    // QUORVEL_TEST_FORGE_TIMEOUT_MS
  std::optional<std::string> safety_deadline_ms;  // QUORVEL_TEST_SAFETY_DEADLINE_MS
  std::optional<std::string> spinners;            // QUORVEL_TEST_SPINNERS
  std::optional<std::string> reflink;             // QUORVEL_TEST_REFLINK
  bool skip_url_health_check = false;             // QUORVEL_TEST_SKIP_URL_HEALTH_CHECK
  // Stand-ins for programs and their answers.
  std::optional<std::string> mock_config_dir;    // QUORVEL_TEST_MOCK_CONFIG_DIR
  std::optional<std::string> mock_call_log_dir;  // QUORVEL_TEST_MOCK_CALL_LOG_DIR
  std::optional<std::string> latest_version;     // QUORVEL_TEST_LATEST_VERSION (UTF-8)
  // The shells around the program (UTF-8 but the vendor directory).
  bool parent_shell_set = false;              // QUORVEL_TEST_PARENT_SHELL is set (empty: no parent shell)
  std::optional<std::string> parent_shell;    // ... and its UTF-8 value
  std::optional<std::string> bash_installed;  // QUORVEL_TEST_BASH_INSTALLED
  std::optional<std::string> zsh_installed;   // QUORVEL_TEST_ZSH_INSTALLED
  std::optional<std::string> fish_installed;  // QUORVEL_TEST_FISH_INSTALLED
  std::optional<std::string> nushell_env;     // QUORVEL_TEST_NUSHELL_ENV
  std::optional<std::string> powershell_installed;  // QUORVEL_TEST_POWERSHELL_INSTALLED
  std::optional<std::string> powershell_env;        // QUORVEL_TEST_POWERSHELL_ENV
  std::optional<std::string> nu_vendor_autoload_dir;  // QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR (bytes)
  bool compinit_configured = false;  // QUORVEL_TEST_COMPINIT_CONFIGURED (UTF-8)
  bool compinit_missing = false;     // QUORVEL_TEST_COMPINIT_MISSING (UTF-8)
  // The agents' programs (UTF-8).
  std::optional<std::string> claude_installed;    // QUORVEL_TEST_CLAUDE_INSTALLED
  std::optional<std::string> codex_installed;     // QUORVEL_TEST_CODEX_INSTALLED
  std::optional<std::string> opencode_installed;  // QUORVEL_TEST_OPENCODE_INSTALLED
  std::optional<std::string> omp_installed;       // QUORVEL_TEST_OMP_INSTALLED
  std::optional<std::string> pi_installed;        // QUORVEL_TEST_PI_INSTALLED
  std::optional<std::string> gemini_installed;    // QUORVEL_TEST_GEMINI_INSTALLED
  // Measurement.
  bool first_output = false;   // QUORVEL_FIRST_OUTPUT: stop once the first output is shown
  bool skeleton_only = false;  // QUORVEL_SKELETON_ONLY: a listing stops after its skeleton
  std::optional<std::string> placeholder_reveal_ms;  // QUORVEL_PLACEHOLDER_REVEAL_MS
  bool picker_dry_run = false;  // QUORVEL_PICKER_DRY_RUN: the picker runs without a terminal
  bool preview_bench = false;   // QUORVEL_PREVIEW_BENCH: ... and times its previews
};

// The record, read from the environment at first use.
const TestVariables& test_variables();

// Reads the environment again at the next use: for a test that changed a variable after
// the record was read. Each case of a test binary starts with a fresh read too. A record
// handed out earlier stays valid.
void reread_test_variables();

}  // namespace qv::utils
