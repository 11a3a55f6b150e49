#include "config/loading/locations.hpp"

#include <cstdlib>

#include "config/loading/overrides.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::config {

namespace fs = std::filesystem;

fs::path sibling_path(const fs::path& path, std::string_view name) {
  fs::path out = path;
  out.replace_filename(fs::path(std::string(name)));
  return out;
}

std::optional<fs::path> user_config_path() {
  if (const fs::path* p = CONFIG_PATH_OVERRIDE.get()) return path::resolve_user_path(*p);
  if (auto v = env_text("QUORVEL_CONFIG_PATH")) return path::resolve_user_path(*v);
  auto home = path::home_dir();
  if (!home) return std::nullopt;
  fs::path base = *home / ".config";
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) base = xdg;
  return base / "quorvel" / "config.toml";
}

Result<fs::path> require_user_config_path() {
  if (auto p = user_config_path()) return *p;
  return Error::msg("Cannot determine config directory. Set $HOME or $XDG_CONFIG_HOME");
}

std::string user_config_path_for_display() {
  if (auto p = user_config_path()) return path::format_path_for_terminal(*p);
  return "~/.config/quorvel/config.toml";
}

std::optional<fs::path> system_config_path() {
  if (auto v = env_text("QUORVEL_SYSTEM_CONFIG_PATH")) return path::resolve_user_path(*v);
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
  for (auto dir : utils::split(list, ':')) {
    // Relative entries are invalid by the XDG rules; they would name the current directory.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(std::string(dir)) / "quorvel" / "config.toml";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qv::config

namespace qv::config::approvals {

std::optional<std::filesystem::path> approvals_path() {
  if (auto v = env_text("QUORVEL_APPROVALS_PATH")) {
    // A leading "~" means the home directory, never a directory named "~" wherever the
    // user stands; the path is not resolved against -C.
    std::string_view text = *v;
    if (text == "~" || text.starts_with("~/"))
      if (auto home = path::home_dir()) return text.size() <= 2 ? *home : *home / std::string(text.substr(2));
    return std::filesystem::path(*v);
  }
  if (auto user = user_config_path()) return sibling_path(*user, "approvals.toml");
  return std::nullopt;
}

Result<std::filesystem::path> require_approvals_path() {
  if (auto p = approvals_path()) return *p;
  return Error::msg("Cannot determine approvals path. Set $HOME or $XDG_CONFIG_HOME");
}

}  // namespace qv::config::approvals
