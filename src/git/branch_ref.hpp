#pragma once
// A branch, or a worktree together with its branch.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "git/types.hpp"

namespace qv::git {

class Repository;
class WorkingTree;

// What a BranchRef stands for: a worktree (its canonical path) or a ref (its full name).
struct BranchRefId {
  struct Worktree {
    std::filesystem::path path;
    bool operator==(const Worktree&) const = default;
  };
  struct Ref {
    std::string full_ref;
    bool operator==(const Ref&) const = default;
  };
  std::variant<Worktree, Ref> value;
  bool is_worktree() const { return std::holds_alternative<Worktree>(value); }
  // The worktree path; a Ref identity here is a broken invariant and stops the program.
  const std::filesystem::path& worktree_path() const;
  bool operator==(const BranchRefId&) const = default;
};

class BranchRef {
 public:
  static BranchRef local(std::string name, std::string commit_sha);
  static BranchRef remote(std::string_view remote, std::string_view branch, std::string commit_sha);
  static BranchRef from_worktree(const WorktreeInfo& wt);
  // The same with the worktree path's canonical form (`canonicalize_lenient`) already known.
  static BranchRef from_worktree(const WorktreeInfo& wt, std::filesystem::path canonical);
  // Each listed worktree's, their paths resolved together.
  static std::vector<BranchRef> from_worktrees(const std::vector<WorktreeInfo>& listed);

  const std::optional<std::string>& full_ref() const { return full_ref_; }
  const std::string& commit_sha() const { return commit_sha_; }
  const BranchRefId& id() const { return id_; }
  const std::optional<std::filesystem::path>& worktree_path() const { return worktree_path_; }

  // The name without refs/heads/ or refs/remotes/.
  std::optional<std::string_view> short_name() const;
  // (remote, branch) of a remote-tracking branch.
  std::optional<std::pair<std::string_view, std::string_view>> remote_and_branch() const;
  // (short name, branch, remote) as owned copies.
  std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> to_owned_parts() const;
  // A handle on the worktree that holds this branch, when one does.
  std::optional<WorkingTree> working_tree(const Repository& repo) const;

  bool operator==(const BranchRef&) const = default;

 private:
  BranchRef() = default;
  std::optional<std::string> full_ref_;
  std::optional<size_t> remote_name_len_;
  std::string commit_sha_;
  BranchRefId id_;
  std::optional<std::filesystem::path> worktree_path_;
};

}  // namespace qv::git
