#pragma once
// The commands of one hook type: finding them (user entry, then project entry), filtering
// them by the names `qv hook <type> [names]` gives, preparing them, running a pre-* hook in
// the foreground, planning a type for the background, and gathering the commands of several
// types ahead of an operation so that its project commands are approved once.
//
// Approval is the caller's (approval.hpp), and so is --no-hooks: with it the callers do not
// come here at all.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/loading/project_identity.hpp"
#include "config/records/commands.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/context.hpp"
#include "hooks/hook_type.hpp"
#include "hooks/pipeline.hpp"

namespace qv::hooks {

// One name filter as typed: "user:NAME", "project:NAME" or a bare NAME for both sources. An
// empty name selects every command of its source(s).
struct NameFilter {
  enum class Source { User, Project, Any };
  Source source = Source::Any;
  std::string name;
  bool operator==(const NameFilter&) const = default;
  bool applies_to(HookSource s) const;
};

// Kept steps with their source: the user's in configured order, then the project's.
using HookSelection = std::vector<std::pair<PipelineStep, HookSource>>;

// The background commands of one hook type, from one source, for one worktree.
struct HookGroup {
  std::filesystem::path worktree_path;
  HookSelection steps;  // never empty; one source
  std::optional<std::string> branch;  // none: detached
  std::optional<std::filesystem::path> announce_path;
  HookType hook_type = HookType::PostStart;
};

// One (worktree, hook type) of an operation and its configured commands, user first.
struct CollectedHookEntry {
  std::filesystem::path worktree_path;
  std::vector<std::pair<HookSource, config::CommandConfig>> commands;
  HookType hook_type = HookType::PostStart;
};

// The hook commands an operation gathers before it starts.
struct CollectedHooks {
  config::UserConfig user_config;
  std::optional<config::HooksConfig> project_hooks;          // none: no project configuration
  std::optional<config::ProjectIdentity> project_identity;   // none: it cannot be determined
  std::vector<CollectedHookEntry> entries;

  // The collection of a repository: the project's hooks (an unreadable project configuration
  // is the error) and its identifier (dropped when it cannot be determined).
  static Result<CollectedHooks> for_repository(const git::Repository& repo, const config::UserConfig& user_config);
};

// The user and project entries of one hook type.
struct HookEntries {
  std::optional<config::CommandConfig> user;
  std::optional<config::CommandConfig> project;
};
// The project configuration's error is returned; an identifier that cannot be determined
// leaves out the `[projects]` entries of the user's hooks.
Result<HookEntries> load_hook_entries(const CommitContext& ctx, HookType hook_type);

// Runs a pre-* type in the foreground: false when nothing is configured. A failed command's
// error carries the hint "To skip {type} hooks, re-run with --no-hooks".
Result<bool> run_blocking_hooks(const CommitContext& ctx, HookType hook_type, const VarPairs& extra,
                                bool continue_on_failure);

// Selects, announces and runs the entries' commands; false when the selection is empty.
// The announcement names the worktree unless it is the process's current directory.
Result<bool> run_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                               const std::optional<config::CommandConfig>& project, HookType hook_type,
                               const VarPairs& extra, const std::vector<std::string>& name_filters,
                               bool continue_on_failure);
// The same, naming `announce_path` in the announcement (none: no location), for callers
// that know better where the user will be when the commands run.
Result<bool> run_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                               const std::optional<config::CommandConfig>& project, HookType hook_type,
                               const VarPairs& extra, const std::vector<std::string>& name_filters,
                               bool continue_on_failure, const std::optional<std::filesystem::path>& announce_path);

// `worktree_path`, or none when it is the process's current directory (one that cannot be
// read never matches).
std::optional<std::filesystem::path> announce_path_unless_cwd(const std::filesystem::path& worktree_path);

// The kept, prepared steps. Filters that keep nothing fail: "No command named …" or
// "No {source} {type} hooks configured".
Result<HookSelection> select_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                                           const std::optional<config::CommandConfig>& project, HookType hook_type,
                                           const VarPairs& extra, const std::vector<std::string>& name_filters);

// Prepares each (source, entry) in order and checks every template's syntax; the first
// failure of either kind is returned and nothing is rendered.
Result<HookSelection> prepare_hook_commands(const std::vector<std::pair<HookSource, config::CommandConfig>>& entries,
                                            const CommitContext& ctx, const VarPairs& extra, HookType hook_type);

std::vector<NameFilter> parse_name_filters(const std::vector<std::string>& filters);

// Appends the background groups of one type (none when nothing is configured).
Result<void> plan_hooks_of_type(std::vector<HookGroup>& groups, const CommitContext& ctx, HookType hook_type,
                                const VarPairs& extra, const std::optional<std::filesystem::path>& announce_path);

// Cuts a selection into runs of one source, each one group of the context's worktree and
// branch.
void group_hook_commands(std::vector<HookGroup>& groups, HookSelection selection, const CommitContext& ctx,
                         HookType hook_type, const std::optional<std::filesystem::path>& announce_path);

// Adds the configured commands of each type for the worktree, one entry per (type, worktree).
void collect_hook_commands(CollectedHooks& collected, const std::filesystem::path& worktree_path,
                           const std::vector<HookType>& hook_types);

// "user:lint", … for the named commands of the entry, in step and block order.
std::vector<std::string> available_command_labels(const config::CommandConfig& entry, HookSource source);

// Whether two worktree paths name the same place, component by component.
bool same_worktree_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qv::hooks
