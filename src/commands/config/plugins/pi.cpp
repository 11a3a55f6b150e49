/*
 * Finds the places of two plug-in files, one for Pi and one for oh-my-pi, and passes each path to
 * the shared single-file installer, remover and checks. Both lookups read PI_CODING_AGENT_DIR, but
 * for oh-my-pi an active profile overrules it. The Pi commands also look for oh-my-pi and point to
 * its own commands when that may be the agent meant.
 */
#include "commands/config/plugins/pi.hpp"

#include <fmt/format.h>

#include "commands/config/plugins/plugin_file.hpp"
#include "commands/config/plugins/sources.hpp"
#include "commands/config/show/agents.hpp"
#include "config/loading/locations.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::pi {

namespace fs = std::filesystem;

Result<fs::path> extension_path() {
  fs::path agent;
  if (auto dir = location_variable("PI_CODING_AGENT_DIR")) {
    agent = path::expand_tilde(*dir);
  } else {
    QV_TRY(fs::path home, required_home());
    agent = home / ".pi" / "agent";
  }
  return agent / "extensions" / "quorvel.ts";
}

bool extension_installed() { return plugin_file_exists(extension_path()); }
bool extension_current() { return plugin_file_current(extension_path(), PI_EXTENSION_SOURCE); }

Result<void> handle_pi_install(bool yes) {
  QV_TRY(fs::path file, extension_path());
  // Only a warning: the Pi file is installed all the same.
  if (show::omp_installed() && !show::pi_installed()) {
    output::eprintln(styling::warning_message(
        fmt::format("oh-my-pi is on PATH and Pi is not; for the oh-my-pi hook, run {}",
                    styling::bold("qv config plugins omp install"))));
    // The blank line sets the warning apart from the question, which is asked only without yes and
    // when the file isn't current.
    if (!yes && !extension_current()) output::eprintln("");
  }
  return install_plugin_file("Pi", file, PI_EXTENSION_SOURCE, yes);
}

Result<void> handle_pi_uninstall(bool yes) {
  QV_TRY(fs::path file, extension_path());
  // Taken before the removal. Afterwards the Pi file would be gone in any case, and the hint would
  // also follow an ordinary uninstall.
  bool omp_instead = !plugin_file_exists(file) && omp_hook_exists();
  QV_TRY_VOID(uninstall_plugin_file("Pi", file, yes));
  if (omp_instead)
    output::eprintln(styling::hint_message(fmt::format("An oh-my-pi hook is installed; to remove it, run {}",
                                                       styling::underline("qv config plugins omp uninstall"))));
  return ok();
}

std::optional<std::string> omp_profile() {
  auto value = qv::config::env_text("OMP_PROFILE");
  // Only a missing value falls through to PI_PROFILE. An empty OMP_PROFILE gives no profile even
  // when PI_PROFILE is "work".
  if (!value) value = qv::config::env_text("PI_PROFILE");
  if (!value) return std::nullopt;
  std::string name(utils::trim_unicode(*value));
  if (name.empty() || name == "default") return std::nullopt;
  return name;
}

Result<fs::path> omp_hook_path() {
  auto profile = omp_profile();
  fs::path agent;
  auto given = location_variable("PI_CODING_AGENT_DIR");
  // With the profile "work" and PI_CONFIG_DIR unset, the file is
  // .omp/profiles/work/agent/hooks/pre/quorvel.ts under the home directory, whatever
  // PI_CODING_AGENT_DIR says.
  if (given && !profile) {
    agent = *given;
  } else {
    QV_TRY(fs::path home, required_home());
    // Path joining lets an absolute PI_CONFIG_DIR replace the home directory; a relative one lies
    // below it.
    fs::path config = home / location_variable("PI_CONFIG_DIR").value_or(".omp");
    agent = profile ? config / "profiles" / *profile / "agent" : config / "agent";
  }
  return agent / "hooks" / "pre" / "quorvel.ts";
}

bool omp_hook_exists() { return plugin_file_exists(omp_hook_path()); }
bool omp_hook_is_current() { return plugin_file_current(omp_hook_path(), OMP_HOOK_SOURCE); }

Result<void> handle_omp_install(bool yes) {
  QV_TRY(fs::path file, omp_hook_path());
  return install_plugin_file("oh-my-pi", file, OMP_HOOK_SOURCE, yes);
}

Result<void> handle_omp_uninstall(bool yes) {
  QV_TRY(fs::path file, omp_hook_path());
  return uninstall_plugin_file("oh-my-pi", file, yes);
}

}  // namespace qv::commands::config::pi
