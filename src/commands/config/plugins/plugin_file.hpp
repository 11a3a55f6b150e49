#pragma once
// The installer and remover of the agent plug-ins that are one file (Pi, OpenCode,
// oh-my-pi), and the rule by which their location variables count.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::commands::config {

// A location variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> location_variable(const char* name);
// The home directory, or "Could not determine home directory".
Result<std::filesystem::path> required_home();

// Writes `text` to `file` unless it already holds exactly these bytes; asks "Install …" or
// "Update …" first unless `yes`.
Result<void> install_plugin_file(std::string_view name, const std::filesystem::path& file, std::string_view text,
                                 bool yes);
// Removes `file` (its directories stay); asks first unless `yes`.
Result<void> uninstall_plugin_file(std::string_view name, const std::filesystem::path& file, bool yes);

// The file exists (links followed) / holds exactly `text`; false on any failure.
bool plugin_file_exists(const Result<std::filesystem::path>& file);
bool plugin_file_current(const Result<std::filesystem::path>& file, std::string_view text);

}  // namespace qv::commands::config
