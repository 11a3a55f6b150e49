#pragma once
// The records that carry a switch from its argument to its result: the resolved argument,
// the forge target of a pull or merge request, the plan, and what the switch did. Planning
// (`resolve_switch_target`) and carrying out the plan (`create_worktree`) are declared here;
// the entry and the finish build on them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::hooks {
struct CollectedHooks;
}

namespace qv::commands::switch_ {

namespace fs = std::filesystem;

// The remote-tracking branch a new branch is configured to track.
struct TrackTarget {
  std::string remote;
  std::string branch;
  bool operator==(const TrackTarget&) const = default;
};

// An ordinary branch: an existing one (local or only on a remote), or a new one with
// `--create`, started at `base` (a branch, <remote>/<branch> or a commit id).
struct CreateRegular {
  bool create_branch = false;
  std::optional<std::string> base;
  std::optional<TrackTarget> track;  // only when `--base` named a same-repository request
  bool operator==(const CreateRegular&) const = default;
};

// A request from a fork: a new branch at the request's head ref, fetched from `remote`.
struct CreateForgeRef {
  git::RefType ref_type = git::RefType::Pr;
  uint32_t number = 0;
  std::optional<std::string> push_url;  // the fork's clone URL, when pushing there works
  std::string refspec;                  // below refs/: "pull/<n>/head", "merge-requests/<n>/head"
  std::string remote;                   // the remote of the repository the request targets
  bool operator==(const CreateForgeRef&) const = default;
};

// How the branch of a planned worktree is obtained. (The alternatives are declared outside
// so that the variant sees them complete and default-constructible.)
struct CreateMethod {
  using Regular = CreateRegular;
  using ForgeRef = CreateForgeRef;
  std::variant<Regular, ForgeRef> value;
  bool operator==(const CreateMethod&) const = default;

  const Regular* regular() const { return std::get_if<Regular>(&value); }
  const ForgeRef* forge_ref() const { return std::get_if<ForgeRef>(&value); }
};

// What the pull/merge-request road hands to the rest of the switch.
struct ForgeTarget {
  std::string branch;  // the local branch chosen for the request
  std::string pr_url;
  uint32_t pr_number = 0;
  CreateMethod method;
  bool operator==(const ForgeTarget&) const = default;
};

// A switch argument resolved to an existing worktree or to a branch without one.
struct ResolvedArgument {
  struct Worktree {
    fs::path path;
    std::optional<std::string> branch;  // none for a detached worktree
    bool operator==(const Worktree&) const = default;
  };
  // A branch without a worktree: local, only on a remote, or one to create.
  struct Branch {
    std::string name;
    bool operator==(const Branch&) const = default;
  };
  std::variant<Worktree, Branch> value;
  std::optional<ForgeTarget> forge;  // set for a pr:N, mr:N or request-address argument
  bool operator==(const ResolvedArgument&) const = default;

  // The branch named: the Branch's name, or the worktree's branch (none when detached).
  std::optional<std::string> branch_name() const;
};

// The worktree a switch was started from; present only when both could be read.
struct SwitchSource {
  fs::path worktree_path;
  std::optional<std::string> branch;  // none when detached
  bool operator==(const SwitchSource&) const = default;
};

// What the invocation asks of a switch beyond its target, carried from the request to the
// finish unchanged.
struct SwitchOptions {
  std::optional<std::string> execute;  // the --execute template
  std::vector<std::string> execute_args;
  std::optional<std::string> invoked_as;  // none when the picker switches
  bool change_dir = true;
  bool yes = false;  // the global --yes
  bool json = false;
};

// The request behind a planned worktree, for the hook variables `pr_url` and `pr_number`.
struct PrInfo {
  std::string pr_url;
  uint32_t pr_number = 0;
  bool operator==(const PrInfo&) const = default;
};

// What a switch will do.
struct SwitchPlan {
  struct Existing {
    fs::path path;  // canonical when possible
    std::optional<std::string> branch;
    std::optional<SwitchSource> source;
    bool operator==(const Existing&) const = default;
  };
  struct Create {
    std::string branch;
    fs::path path;
    std::optional<PrInfo> pr;
    std::optional<SwitchSource> source;
    CreateMethod method;
    bool clobber = false;  // a stale directory at `path` is moved aside first
    bool operator==(const Create&) const = default;
  };
  std::variant<Existing, Create> value;
  bool operator==(const SwitchPlan&) const = default;

  // The worktree directory the hooks are collected for.
  const fs::path& worktree_path() const;
  bool creates() const { return std::holds_alternative<Create>(value); }
};

// What a switch did.
struct SwitchResult {
  // The current directory is the worktree's directory.
  struct AlreadyAt {
    fs::path path;
    std::optional<std::string> branch;
    bool operator==(const AlreadyAt&) const = default;
  };
  struct Existing {
    fs::path path;
    std::optional<std::string> branch;
    bool operator==(const Existing&) const = default;
  };
  struct Created {
    fs::path path;
    std::string branch;
    std::optional<std::string> base_branch;         // the base of a Regular method
    std::optional<std::string> base_worktree_path;  // as the hook shell sees it
    // The upstream of a branch made from a remote-only branch; "PR #<n>"/"MR !<n>" for a
    // fork's request; else none.
    std::optional<std::string> from_remote;
    bool created_branch = false;  // true exactly for `--create`
    bool operator==(const Created&) const = default;
  };
  std::variant<AlreadyAt, Existing, Created> value;
  bool operator==(const SwitchResult&) const = default;

  const fs::path& path() const;
  // The branch of the target worktree; none for a detached worktree.
  std::optional<std::string> branch() const;
};

// `create_worktree`'s answer: on success `result` is set and `status` ok; on a failure
// `status` holds the error and `result` the created worktree when the failure came after
// `git worktree add` succeeded.
struct CreateWorktreeOutcome {
  std::optional<SwitchResult> result;
  Result<void> status;
  // The start of the new worktree's detached index refresh, which runs while the switch
  // finishes; joined when the outcome goes.
  std::optional<std::jthread> index_refresh;
  bool ok() const { return status.ok(); }
};

// Planning: turns the resolved argument into a plan, checking branch names, `--base`,
// `--path` and occupied directories before anything changes. Changes nothing in the
// repository except fetching a `--base` that names a pull or merge request; prints its
// warnings and progress lines on stderr.
Result<SwitchPlan> resolve_switch_target(const git::Repository& repo, const ResolvedArgument& argument, bool create,
                                         const std::optional<std::string>& base,
                                         const std::optional<std::string>& path, bool clobber,
                                         const qv::config::UserConfig& config);

// Carries out a plan: for an existing worktree, tells AlreadyAt from Existing and records the
// switch history; otherwise moves a stale directory aside when planned, runs
// `git worktree add`, configures a fork's tracking and push target, runs the approved
// pre-start hooks (only when `run_pre_start`) and records the history (`pre_switch_ran`:
// pre-switch commands ran before planning). The base's worktree, a variable of the hooks and
// of `--execute` only, is looked up only when `base_worktree_wanted`.
CreateWorktreeOutcome create_worktree(const git::Repository& repo, const SwitchPlan& plan,
                                      const qv::config::UserConfig& config, bool yes, bool run_pre_start,
                                      const qv::hooks::CollectedHooks& approved, bool pre_switch_ran = false,
                                      bool base_worktree_wanted = true);

// The error to report for a failed `git worktree add`: the interruption kept (exit 128 +
// signal), a branch namespace conflict, else `GitError::WorktreeCreationFailed`, telling
// whether a new branch was left behind without a worktree.
Error worktree_add_failure(const git::Repository& repo, Error error, const std::string& branch,
                           const std::optional<std::string>& base, bool created_branch, bool forge_ref);

}  // namespace qv::commands::switch_
