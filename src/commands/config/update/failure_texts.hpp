#pragma once
// The contexts `qv config update` puts around its failures, by the step that failed.

#include <filesystem>
#include <string>

#include "config/parse_error.hpp"

namespace qv::commands::config::update {

// "Failed to migrate user config" (the kind's label in lower case).
std::string migrate_failure(qv::config::ConfigKind kind);
// "Failed to re-read project config": reading the file again to compare it with the preview.
std::string reread_failure(qv::config::ConfigKind kind);
// "Failed to update User config": writing the migrated text into the file.
std::string update_failure(qv::config::ConfigKind kind);
// "Failed to write output @ {path}": writing it to the file given with --output.
std::string output_failure(const std::filesystem::path& output);

}  // namespace qv::commands::config::update
