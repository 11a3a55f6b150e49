#pragma once
// The key warnings printed when a configuration file is loaded: one yellow "▲" line per
// ignored or misplaced key, once per file and process (also across threads), nothing while
// CONFIG_WARNINGS_SUPPRESSED is set. Loaders call them with the text as read from disk,
// after the deprecation pass succeeded for it.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/deprecation/changes.hpp"
#include "config/deprecation/unknown_tree.hpp"

namespace qv::config::deprecation {

// A user or system file (`kind` User or System) the loader has read and migrated.
void warn_user_config_keys(const unknown_tree::ReadFile& file, const std::filesystem::path& path, ConfigFileKind kind);
// The project file.
void warn_project_config_keys(std::string_view text, const std::filesystem::path& path);
// The message of one finding, after the file's label ("User config", ...).
std::string format_key_warning(std::string_view label, const unknown_tree::KeyWarning& warning);

}  // namespace qv::config::deprecation
