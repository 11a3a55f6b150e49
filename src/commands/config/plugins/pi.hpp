#pragma once
// `qv config plugins pi …` and `qv config plugins omp …`: the Pi extension and the oh-my-pi
// hook, each one TypeScript file in the agent's directory that sets the branch markers.

#include <filesystem>
#include <optional>
#include <string>

#include "errors/error.hpp"

namespace qv::commands::config::pi {

// PI_CODING_AGENT_DIR ("~" expanded), else ~/.pi/agent; then extensions/quorvel.ts.
Result<std::filesystem::path> extension_path();
bool extension_installed();
bool extension_current();
Result<void> handle_pi_install(bool yes);
Result<void> handle_pi_uninstall(bool yes);

// OMP_PROFILE, else PI_PROFILE (the first that is set wins, even empty), trimmed; none for
// an empty text or "default".
std::optional<std::string> omp_profile();
// <agent directory>/hooks/pre/quorvel.ts: PI_CODING_AGENT_DIR as given while no profile is
// active, else <home>/<PI_CONFIG_DIR or .omp>/[profiles/<p>/]agent.
Result<std::filesystem::path> omp_hook_path();
bool omp_hook_exists();
bool omp_hook_is_current();
Result<void> handle_omp_install(bool yes);
Result<void> handle_omp_uninstall(bool yes);

}  // namespace qv::commands::config::pi
