#pragma once
// The QUORVEL_ environment overlay: any configuration key set for one run from the
// environment (QUORVEL_COMMIT__GENERATION__COMMAND sets `commit.generation.command`).
//
// Variables are grouped by the key they set (all fields of one custom column are one group);
// each group is judged against the configuration files' table alone and rejected as a whole
// when it does not read or leaves a `worktree-path` blank, so one bad variable never spoils
// the rest.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_errors.hpp"
#include "toml/value.hpp"

namespace qv::config::user {

struct EnvOverride {
  std::string name;                   // QUORVEL_LIST__FULL
  std::vector<std::string> key_path;  // list, full; never empty
  std::string raw;                    // the value as set
  toml::Value value;                  // typed from `raw`
};

// None when the name yields no key segment.
std::optional<EnvOverride> env_var_to_key_path(std::string_view name, std::string_view value);
// Boolean, integer, float or string, first rule that matches.
toml::Value typed_env_value(std::string_view raw);
// The layer the variables make with the given values (one per variable), after the
// deprecation migration.
toml::Table env_overlay_layer(const std::vector<EnvOverride>& vars, const std::vector<toml::Value>& values);
// Whether the table sets `worktree-path` where the problem is (globally, or in the entry).
bool layer_sets_worktree_path(const std::optional<std::string>& project, const toml::Table& table);
// The group's layer with each value typed or kept as text, whichever lets the group read.
toml::Table resolve_env_group(const toml::Table& base, const std::vector<EnvOverride>& group);

// The selected variables as (name, value), in no particular order: QUORVEL_ names other
// than the three location variables and the QUORVEL_TEST_ ones, name and value valid UTF-8.
std::vector<std::pair<std::string, std::string>> selected_env_vars();

// Whether any of the variables sets a key (else the overlay leaves the files' table as it is).
bool selects_env_overrides(const std::vector<std::pair<std::string, std::string>>& environment);

enum class OverlayOutcome { Applied, FilesUnreadable };
// Applies the overlay to the configuration files' merged table; rejected groups become Env
// errors. `FilesUnreadable`: variables were selected but the files' table does not read (its
// error text in `unreadable`); nothing was applied.
OverlayOutcome apply_env_overlay(toml::Table& merged, std::vector<errors::ConfigLoadError>& errors,
                                 std::string* unreadable,
                                 const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace qv::config::user
