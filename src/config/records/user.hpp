#pragma once
// The user configuration (`config.toml`, and the system file of the same form) and its
// `[projects."<id>"]` entries.
//
// Both records carry the hook bodies flattened into their own table: a key that is none of
// their fields is set aside, and the hook keys (with the older names "pre-create" and
// "post-create") are read from those after every other key. What is neither is dropped
// without a message; the validation of the configuration reports it.
//
//   auto user = UserConfig::from_text(text);          // one file, errors with line and column
//   auto merged = UserConfig::deserialize_value(tree);  // the merged layers, errors "in `a.b`"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/records/commands.hpp"
#include "config/records/sections.hpp"
#include "errors/error.hpp"
#include "sync/once_cell.hpp"

namespace qv::config {

// Loading, layering, resolution and in-place writes are defined in config/loading/.
struct LoadOutcome;
struct ProjectIdentity;
struct ResolvedConfig;
struct WorktreePathProblem;

// One `[projects."<id>"]` entry: settings for the projects its key (an identifier or a `*`
// pattern) matches.
struct UserProjectOverrides {
  std::vector<std::string> approved_commands;  // the older home of approvals
  HooksConfig hooks;
  std::optional<std::string> worktree_path;
  ListConfig list;
  CommitConfig commit;
  MergeConfig merge;
  RemoveConfig remove;
  SwitchConfig switch_;
  StepConfig step;
  ProjectForgeConfig forge;
  std::map<std::string, CommandConfig> aliases;  // ordered by name bytes

  bool operator==(const UserProjectOverrides&) const = default;
};

// One entry of `ProjectEntries`: a record, or the checked value it is read from when first
// asked for (thread-safe). The value stands in the table its `ProjectEntries` keeps alive.
class ProjectEntry {
 public:
  ProjectEntry() = default;
  ProjectEntry(const toml::Value* value, const describe::ReadPolicy& policy);
  ProjectEntry(const ProjectEntry& other);

  const UserProjectOverrides& record() const;
  UserProjectOverrides& record_mut();
  // The entry's table while it is unread (a checked entry is a table), else null.
  const toml::Table* unread() const;

 private:
  const toml::Value* value_ = nullptr;
  describe::ReadPolicy policy_;
  mutable sync::OnceCell<std::unique_ptr<UserProjectOverrides>> record_;  // apart: most stay unread
};

// The `[projects."<key>"]` entries, ordered by key bytes. A configuration read from a shared
// tree (`UserConfig::deserialize_keeping`) checks every entry as the eager read would, keeps
// the checked table and reads an entry as a record only when asked for: of thousands of
// entries a command reads those that match its repository. Until something changes them the
// entries stand by their place in that table, found through its own key index, and the
// key-ordered map is built only when something walks them. Copies share the entries; a
// change takes its own.
class ProjectEntries {
 public:
  using kept_unread = UserProjectOverrides;
  using Map = std::map<std::string, ProjectEntry, std::less<>>;

  Map::const_iterator begin() const { return entries().begin(); }
  Map::const_iterator end() const { return entries().end(); }
  size_t size() const;
  bool empty() const { return size() == 0; }
  const Map& entries() const;
  // Every entry, in no particular order (without building the key-ordered map).
  void each_unordered(const std::function<void(const std::string& key, const ProjectEntry& entry)>& visit) const;
  // Whether some key is a `*` pattern.
  bool any_pattern() const;
  // The entry's record, read now if it was unread; none when there is no such key.
  const UserProjectOverrides* find(std::string_view key) const;
  const UserProjectOverrides& at(std::string_view key) const;
  // The entry under `key`, made empty when there is none.
  UserProjectOverrides& operator[](const std::string& key);
  // A new empty entry under `key`, replacing one there.
  UserProjectOverrides& emplace(std::string key);
  // The entries of a checked table in place of every entry, each read with `policy`.
  void keep(std::shared_ptr<const toml::Table> table, const describe::ReadPolicy& policy);
  bool operator==(const ProjectEntries& other) const;

 private:
  struct Store;
  Map& own();
  std::shared_ptr<Store> store_;
};

struct UserConfig {
  ProjectEntries projects;
  HooksConfig hooks;
  std::optional<std::string> worktree_path;
  ListConfig list;
  CommitConfig commit;
  MergeConfig merge;
  RemoveConfig remove;
  SwitchConfig switch_;
  StepConfig step;
  std::map<std::string, CommandConfig> aliases;  // ordered by name bytes
  bool skip_shell_integration_prompt = false;
  bool skip_commit_generation_prompt = false;

  // One file's text: a syntax fault or a faulty value is located in it.
  static ReadResult<UserConfig> from_text(std::string_view text);
  // One file's parsed document (the text attached to a failure).
  static ReadResult<UserConfig> deserialize(const toml::Document& doc);
  // A parsed or merged tree: a failure names its key path.
  static ReadResult<UserConfig> deserialize_value(const toml::Table& table);
  // The same reads, the `[projects]` entries checked and kept unread in the shared tree.
  static ReadResult<UserConfig> deserialize_keeping(std::shared_ptr<const toml::Document> doc);
  static ReadResult<UserConfig> deserialize_value_keeping(std::shared_ptr<const toml::Table> table);
  // The file's settings as `qv config show --format json` prints them: `projects` always
  // (`{}` when none), then every key that is set, in the file's key names; writing into
  // memory does not fail.
  nlohmann::ordered_json to_json_value() const;
  bool operator==(const UserConfig&) const = default;

  // Every layer (system file, user file, QUORVEL_ variables, --config-set), the failed ones
  // collected and skipped.
  static LoadOutcome load_collecting_errors();
  // The same, failing with the first error that is not an environment error.
  static Result<UserConfig> load();
  // Blank `worktree-path` settings: the global one first, then the entries in key order.
  std::vector<WorktreePathProblem> validation_problems() const;

  // The settings of one project: the global values with the matching entries applied.
  ResolvedConfig resolved(const std::optional<ProjectIdentity>& identity) const;
  CommitGenerationConfig commit_generation(const std::optional<ProjectIdentity>& identity) const;
  std::optional<std::vector<std::string>> copy_ignored_excludes(const std::optional<ProjectIdentity>& identity) const;
  // The global hooks (aliases) with every matching entry's appended.
  HooksConfig effective_hooks(const std::optional<ProjectIdentity>& identity) const;
  std::map<std::string, CommandConfig> effective_aliases(const std::optional<ProjectIdentity>& identity) const;
  // Whether some `[projects]` entry sets `list.record-repositories`, without reading the
  // entries whose tables show none.
  bool entries_set_record_repositories() const;

  // Single settings written into the file at `path` in place, under its lock; this value
  // takes the new setting too, even when the write fails.
  Result<void> set_project_worktree_path(const std::string& identifier, const std::string& template_text,
                                         const std::filesystem::path& path);
  Result<void> set_commit_generation_command(const std::string& command, const std::filesystem::path& path);
  Result<void> set_skip_commit_generation_prompt(const std::filesystem::path& path);
  Result<void> set_skip_shell_integration_prompt(const std::filesystem::path& path);
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<UserProjectOverrides>();
template <> const RecordDesc& record_of<UserConfig>();
}  // namespace qv::config::describe
