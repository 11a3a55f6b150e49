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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/records/commands.hpp"
#include "config/records/sections.hpp"
#include "errors/error.hpp"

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

struct UserConfig {
  std::map<std::string, UserProjectOverrides> projects;  // ordered by key bytes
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
