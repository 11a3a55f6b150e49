#pragma once
// Merging configuration layers as TOML tables, and the checks a merged table must pass.
//
// Later layers win key by key, tables merge key by key and arrays are replaced whole; a key
// keeps its place when replaced and a new key goes last. A key that a later layer sets
// globally also leaves the `[projects]` entries of the earlier layers (`merge_layers`), so
// the later global value wins there too; the accumulating keys (aliases, hooks,
// `step.copy-ignored.exclude`) stay, since global and project values both apply.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/records/user.hpp"
#include "toml/value.hpp"

namespace qv::config {

// One blank `worktree-path`: in the `[projects]` entry named, or the global one.
struct WorktreePathProblem {
  std::optional<std::string> project;
  // "worktree-path cannot be empty", "projects.<key>.worktree-path cannot be empty".
  std::string message() const;
  bool operator==(const WorktreePathProblem&) const = default;
};

}  // namespace qv::config

namespace qv::config::user {

void deep_merge(toml::Table& base, const toml::Table& overlay);
void merge_layers(toml::Table& base, const toml::Table& overlay);
void strip_shadowed_keys(toml::Table& entry, const toml::Table& overlay, std::vector<std::string>& path);
// Stores the value at the key path, creating tables on the way; a non-table in the way
// drops the value.
void insert_at_path(toml::Table& table, const std::vector<std::string>& path, toml::Value value);

// The reader's error text, or the blank `worktree-path` settings (possibly none).
using ReadProblems = std::variant<std::string, std::vector<WorktreePathProblem>>;
ReadProblems read_problems(const toml::Table& table);
// The first failure of reading the table as a UserConfig and validating it, or none.
std::optional<std::string> config_problem(const toml::Table& table);

// The hook keys at the top level of a configuration.
bool is_hook_key(std::string_view key);

}  // namespace qv::config::user
