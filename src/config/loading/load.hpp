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
#include "config/deprecation/changes.hpp"
#include "config/deprecation/unknown_tree.hpp"
#include "sync/process_cell.hpp"
#include "toml/document.hpp"

namespace qv::config {

// A file the load read, parsed, migrated and read as its record, kept as the load had it so
// that a report of the file (`qv config show`) neither opens nor parses it again.
struct LoadedFile {
  std::filesystem::path path;
  std::shared_ptr<const std::string> text;  // as read
  std::optional<deprecation::DeprecationInfo> deprecations;
  std::shared_ptr<const toml::Document> doc;  // migrated; the entries' hook names as written
  unknown_tree::UnknownTree top_level_unknown;  // of the tree as read, before its migration
  UserConfig record;  // the file's own read, before any merge or check
};

// Whether the load's migration left the file's tree as written but for hook names, which the
// record reads under both (the approvals lists it keeps): then the record is what the text as
// written reads as.
bool tree_as_written(const LoadedFile& file);
// The tree as read as the key check takes it (`unknown_tree::ReadFile::as_read`): its
// top-level keys the record does not take, none when it does not read as the record.
std::optional<unknown_tree::UnknownTree> as_read_keys(const LoadedFile& file);

struct LoadOutcome {
  UserConfig config;
  std::vector<errors::ConfigLoadError> errors;  // files, environment groups, --config-set, final check
  std::shared_ptr<const LoadedFile> system_file, user_file;  // none for a file absent or not read
};

// The configuration the start-up prewarm loaded; the first value stored stays. Repository
// handles share it rather than copy it: a large `[projects]` table costs once per process.
extern sync::ProcessCell<std::shared_ptr<const UserConfig>> PREWARMED_USER_CONFIG;

// The loader's steps, with the environment given (tests pass their own).
LoadOutcome load_collecting_errors_with(const std::vector<std::pair<std::string, std::string>>& environment);
// The same load, its outcome shared with the later loads of the same inputs instead of copied.
std::shared_ptr<const LoadOutcome> load_shared_with(const std::vector<std::pair<std::string, std::string>>& environment);
std::shared_ptr<const LoadOutcome> load_shared();
// The outcome of this process's latest load, without reading the files again; none before
// the first.
std::shared_ptr<const LoadOutcome> latest_load();

// One failed layer as a warning on stderr: the "▲" line, then its detail in the gutter.
std::string render_config_load_warning(const errors::ConfigLoadError& error);
void warn_config_load_error(const errors::ConfigLoadError& error);

}  // namespace qv::config
