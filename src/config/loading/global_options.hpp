#pragma once
// Process-wide values taken from the global options of the command line. Each is stored
// once at start-up (or by a completion run, from the words before the cursor), before any
// configuration is read; a second store is dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/loading/overrides.hpp"
#include "sync/process_cell.hpp"

namespace qv::config {

// The `-C` directory, exactly as given.
extern sync::ProcessCell<std::filesystem::path> DIRECTORY_OVERRIDE;

// Stores each present value into its cell; a cell that is already filled keeps its value.
void apply_global_options(const std::optional<std::filesystem::path>& directory,
                          const std::optional<std::filesystem::path>& config,
                          const std::vector<std::string>& config_set);

void suppress_config_warnings();

}  // namespace qv::config
