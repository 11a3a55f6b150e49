#pragma once
// Loading the user configuration: the system file, the user file, the QUORVEL_ variables and
// the `--config-set` fragments, merged in that order. A failed layer never stops the load: it
// becomes one `ConfigLoadError` and the layer is skipped. A later load whose inputs (the
// files' texts, the variables, the fragments) are the same takes the first one's outcome.
//
//   auto [config, errors] = UserConfig::load_collecting_errors();  // the cached load's way
//   QV_TRY(auto config, UserConfig::load().context("Failed to load config"));  // a handler's

#include <memory>
#include <string>
#include <vector>

#include "config/records/user.hpp"
#include "config/config_errors.hpp"
#include "sync/process_cell.hpp"

namespace qv::config {

struct LoadOutcome {
  UserConfig config;
  std::vector<errors::ConfigLoadError> errors;  // files, environment groups, --config-set, final check
};

// The configuration the start-up prewarm loaded; the first value stored stays. Repository
// handles share it rather than copy it: a large `[projects]` table costs once per process.
extern sync::ProcessCell<std::shared_ptr<const UserConfig>> PREWARMED_USER_CONFIG;

// The loader's steps, with the environment given (tests pass their own).
LoadOutcome load_collecting_errors_with(const std::vector<std::pair<std::string, std::string>>& environment);
// The same load, its outcome shared with the later loads of the same inputs instead of copied.
std::shared_ptr<const LoadOutcome> load_shared_with(const std::vector<std::pair<std::string, std::string>>& environment);
std::shared_ptr<const LoadOutcome> load_shared();

// One failed layer as a warning on stderr: the "▲" line, then its detail in the gutter.
std::string render_config_load_warning(const errors::ConfigLoadError& error);
void warn_config_load_error(const errors::ConfigLoadError& error);

}  // namespace qv::config
