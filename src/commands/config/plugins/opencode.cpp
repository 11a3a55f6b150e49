/*
 * Works out from the environment where the OpenCode plug-in file belongs and hands that path, with
 * the embedded source, to the shared single-file installer, remover and checks.
 */
#include "commands/config/plugins/opencode.hpp"

#include "commands/config/plugins/plugin_file.hpp"
#include "commands/config/plugins/sources.hpp"

namespace qv::commands::config::plugins {

namespace fs = std::filesystem;

Result<fs::path> opencode_plugin_path() {
  fs::path dir;
  if (auto given = location_variable("OPENCODE_CONFIG_DIR")) {
    dir = *given;
  } else {
    QV_TRY(fs::path home, required_home());
    auto xdg = location_variable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask: /cfg leads to
    // /cfg/opencode/plugins/quorvel.ts, while cfg falls back to .config/opencode under the home
    // directory.
    fs::path base = xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : home / ".config";
    dir = base / "opencode";
  }
  return dir / "plugins" / "quorvel.ts";
}

bool opencode_plugin_installed() { return plugin_file_exists(opencode_plugin_path()); }
bool opencode_plugin_current() { return plugin_file_current(opencode_plugin_path(), OPENCODE_PLUGIN_SOURCE); }

Result<void> handle_opencode_install(bool yes) {
  QV_TRY(fs::path file, opencode_plugin_path());
  return install_plugin_file("OpenCode", file, OPENCODE_PLUGIN_SOURCE, yes);
}

Result<void> handle_opencode_uninstall(bool yes) {
  QV_TRY(fs::path file, opencode_plugin_path());
  return uninstall_plugin_file("OpenCode", file, yes);
}

}  // namespace qv::commands::config::plugins
