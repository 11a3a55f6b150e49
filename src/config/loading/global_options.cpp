/*
 * Copies the global options into process-wide cells, which have to be filled before any code reads
 * them.
 */
#include "config/loading/global_options.hpp"

#include "config/deprecation/migrate.hpp"
#include "path/base_directory.hpp"

namespace qv::config {

sync::ProcessCell<std::filesystem::path> DIRECTORY_OVERRIDE;

void apply_global_options(const std::optional<std::filesystem::path>& directory,
                          const std::optional<std::filesystem::path>& config,
                          const std::vector<std::string>& config_set) {
  if (directory) {
    DIRECTORY_OVERRIDE.set(*directory);
    // Repository discovery keeps its own copy of the same once-only value.
    path::set_base_directory(*directory);
  }
  if (config) CONFIG_PATH_OVERRIDE.set(*config);
  // An empty list leaves the cell unfilled, so a later call that brings values can still store
  // them.
  if (!config_set.empty()) CONFIG_SET_OVERRIDES.set(config_set);
}

void suppress_config_warnings() { deprecation::CONFIG_WARNINGS_SUPPRESSED.set(true); }

}  // namespace qv::config
