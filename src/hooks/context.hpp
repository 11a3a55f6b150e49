#pragma once
// The template variables of a command the program runs for the user (a hook command, an
// alias step, `step eval`, `step for-each`, `switch --execute`), the command context they are
// built from, and the turning of a hook's configured commands into `PreparedCommand`s.
//
//   CommitContext ctx{.repo = repo, .branch = "feature", .worktree_path = wt, .config = &user};
//   auto steps = prepare_command(*entry, ctx, ExtraVars{}.with_target("main").to_pairs(),
//                                HookType::PreMerge, HookSource::Project);
//
// Path values are in the form the command shell sees. A lookup that fails leaves its
// variable out; only a repository without a root fails the whole context.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_expansion/context.hpp"
#include "config/records/commands.hpp"
#include "config/records/user.hpp"
#include "config/loading/project_match.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/hook_type.hpp"
#include "hooks/pipeline.hpp"

namespace qv::hooks {

// Variable name to text value; a later insertion of a name replaces the earlier one.
using HookContext = std::map<std::string, std::string>;
// (name, value) pairs handed in by a caller, in order.
using VarPairs = std::vector<std::pair<std::string, std::string>>;
using config_expansion::NameSet;

// The standard input of a foreground command: the terminal's, the terminal's as the final
// foreground command of the run (an alias's last step), or empty.
enum class StdinMode { Inherit, InheritFinal, Empty };

// The context hook runs, `qv hook` and the commit-type commands pass around.
struct CommitContext {
  git::Repository repo;
  std::optional<std::string> branch{};    // none: a detached worktree
  std::filesystem::path worktree_path{};  // where the commands run
  const config::UserConfig* config = nullptr;  // the loaded user configuration; none: the defaults
  StdinMode stdin_mode = StdinMode::Inherit;   // what hook commands read
  bool yes = false;                            // the global --yes

  // The loaded configuration, or an empty one.
  const config::UserConfig& user_config() const;

  // The context of a commit-type command: the worktree that `selector` names (a branch, a
  // path, or "@" for the current one), with a repository opened there. `config` must
  // outlive the context.
  static Result<CommitContext> open(const config::UserConfig& config, std::string_view selector, bool yes = false);
  // The branch, or `GitError::DetachedHead` for `action` ("merge", "squash").
  Result<std::string> require_branch(std::string_view action) const;
  // The settings for this repository's project; the global ones when it has no identifier.
  config::ResolvedConfig resolved_config() const;
};

// The variables of one command: repo, branch, worktree_name, repo_path, worktree_path, owner,
// remote_repo, default_branch, primary_worktree_path, short_commit, commit, remote,
// remote_url, upstream, cwd, then the extra pairs (replacing). With `referenced`, the git-backed groups (default branch, primary worktree,
// commit, remote) run only for the names the set holds. The only error is a repository
// whose root cannot be established.
Result<HookContext> build_hook_context(const CommitContext& ctx, const VarPairs& extra,
                                       const std::optional<NameSet>& referenced = std::nullopt);

// One `PipelineStep` per configured step of `commands`: the full context plus `hook_type`,
// `args` ("[]" unless given) and, per named command, `hook_name`; template names such as
// "pre-start project:install" / "post-merge user hook", labels "project:install" / "user".
Result<std::vector<PipelineStep>> prepare_command(const config::CommandConfig& commands, const CommitContext& ctx,
                                                  const VarPairs& extra, HookType hook_type, HookSource source);

// The optional operation variables a command adds.
struct ExtraVars {
  std::optional<std::string> base;
  std::optional<std::string> base_worktree_path;
  std::optional<std::string> target;
  std::optional<std::string> target_worktree_path;
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_name;
  std::optional<std::string> commit;
  std::optional<std::string> short_commit;
  std::optional<std::string> pr_number;
  std::optional<std::string> pr_url;

  ExtraVars with_target(std::string target) &&;
  ExtraVars with_base(std::optional<std::string> base, std::optional<std::string> base_worktree_path) &&;
  ExtraVars with_commit(std::string commit, std::string short_commit) &&;
  // Sets `worktree_path` (shell form) and `worktree_name` (last component, "unknown").
  ExtraVars with_worktree_path(const std::filesystem::path& path) &&;
  ExtraVars with_target_worktree_path(const std::filesystem::path& path) &&;
  ExtraVars with_pr(std::optional<uint64_t> number, std::optional<std::string> url) &&;

  // What a switch ended in, as its hooks see it.
  struct SwitchOutcome {
    std::filesystem::path worktree_path{};  // where the user ends up
    bool created = false;                   // a new worktree was made
    std::optional<std::string> base_branch{};                   // created only
    std::optional<std::filesystem::path> base_worktree_path{};  // created only
  };
  // `target_worktree_path`, `target` (the branch, when given), and `base`/`base_worktree_path`:
  // the created worktree's own base, else the source branch and path (each unset when empty).
  static ExtraVars for_switch(const SwitchOutcome& outcome, const std::optional<std::string>& branch,
                              std::string_view source_branch, std::string_view source_path);

  // The set fields in field order; a set `worktree_path` gives `worktree_path` then `worktree`.
  VarPairs to_pairs() const;
};

// The variables of a removed worktree.
struct RemovalVars {
  std::string worktree_path;  // shell form
  std::string worktree_name;
  std::string commit;         // empty when unknown
  std::string short_commit;   // empty when unknown; the full commit when shortening fails
  std::string target_worktree_path;  // shell form: where the user ends up
  std::optional<std::string> target;  // the branch at the destination
};

RemovalVars removal_vars(const std::filesystem::path& removed, const std::optional<std::string>& commit,
                         const std::filesystem::path& destination, const git::Repository& repo);
// worktree_path, worktree, worktree_name, commit, short_commit, target_worktree_path, then
// target when set, then branch when given.
VarPairs removal_hook_vars(const RemovalVars& vars, const std::optional<std::string>& removed_branch);

// The preview expansion (dry runs, listings): values shell-quoted, `vars.*` left as written.
Result<std::string> expand_command_template(std::string_view template_text, const HookContext& context,
                                            const git::Repository& repo, std::string_view template_name);

// What a hook step's announcement shows: its hook type and, when the commands run elsewhere,
// the path.
struct StepAnnouncement {
  HookType hook_type;
  std::optional<std::filesystem::path> path;
};

// The names the -v display of a hook command lists, in order.
std::vector<std::string> hook_template_var_names(HookType hook_type);
// The -v variables block of a hook command (names padded, "(unset)" for absent ones), with
// the credentials of URLs masked; the values the command runs with are untouched.
std::string format_hook_template_vars(HookType hook_type, const HookContext& context);

// The announcement of one foreground hook command on stderr: at -v the variables block,
// then "◎ Running pre-start project:install @ <path>", then the expanded text in the gutter
// (credentials of URLs masked). Nothing without an announcement (alias commands).
void print_template_vars(const PreparedCommand& command, const std::optional<StepAnnouncement>& announcement,
                         HookSource source, std::string_view expanded);

// The last component of a path, "unknown" when it has none or it is not UTF-8.
std::string path_name_or_unknown(const std::filesystem::path& path);

}  // namespace qv::hooks
