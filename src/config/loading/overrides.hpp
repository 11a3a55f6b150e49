#pragma once
// Process-wide inputs of configuration loading that start-up fills from the command line
// before anything reads configuration. Each is a once-cell: the first value stays.

#include <filesystem>
#include <string>
#include <vector>

#include "sync/process_cell.hpp"

namespace qv::config {

// The `--config` file as typed.
extern sync::ProcessCell<std::filesystem::path> CONFIG_PATH_OVERRIDE;
// The `--config-set` fragments in command-line order; never stored empty.
extern sync::ProcessCell<std::vector<std::string>> CONFIG_SET_OVERRIDES;

}  // namespace qv::config
