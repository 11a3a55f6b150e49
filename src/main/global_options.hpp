#pragma once
// Process-wide values taken from the global options of the command line. Each is stored
// once at start-up, before any configuration is read; a second store is dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/once_cell.hpp"

namespace qv::main {

// The `-C` directory, exactly as given.
extern sync::OnceCell<std::filesystem::path> DIRECTORY_OVERRIDE;
// The `--config` file.
extern sync::OnceCell<std::filesystem::path> CONFIG_PATH_OVERRIDE;
// The `--config-set` fragments in command-line order; never stored empty.
extern sync::OnceCell<std::vector<std::string>> CONFIG_SET_OVERRIDES;
// Present when the configuration warning passes must stay quiet for this run.
extern sync::OnceCell<bool> SUPPRESS_CONFIG_WARNINGS;

// Stores each present value into its cell; a cell that is already filled keeps its value.
void apply_global_options(const std::optional<std::filesystem::path>& directory,
                          const std::optional<std::filesystem::path>& config,
                          const std::vector<std::string>& config_set);

// Convenience readers for the code that consults the cells.
std::optional<std::filesystem::path> directory_override();
std::optional<std::filesystem::path> config_path_override();
std::vector<std::string> config_set_overrides();
bool config_warnings_suppressed();
void suppress_config_warnings();

}  // namespace qv::main
