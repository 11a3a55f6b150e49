#pragma once
// The records of branch-argument expansion and worktree resolution, and the duplicate
// checkout warning.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "git/types.hpp"

namespace qv::git {

// A branch argument after its shortcut was expanded. Only the user's own text may later be
// read as a worktree path.
struct ExpandedName {
  std::string name;
  bool is_argument = true;  // false: it came from "-", "^" or "@"
  bool operator==(const ExpandedName&) const = default;
};

// A branch or worktree argument without its trailing "/" and "\\" characters; one made only
// of them is kept as given.
std::string_view trim_trailing_separators(std::string_view argument);

// A worktree's listed path and its branch (none when detached).
using WorktreeAt = std::pair<std::filesystem::path, std::optional<std::string>>;

// What an argument that names a worktree turned out to be.
struct ResolvedWorktree {
  struct Worktree {
    std::filesystem::path path;
    std::optional<std::string> branch;
    std::filesystem::path canonical_path;
    bool operator==(const Worktree&) const = default;
  };
  struct BranchOnly {
    std::string branch;
    bool operator==(const BranchOnly&) const = default;
  };
  struct Directory {
    std::filesystem::path path;
    bool operator==(const Directory&) const = default;
  };
  std::variant<Worktree, BranchOnly, Directory> value;
  bool operator==(const ResolvedWorktree&) const = default;
};

}  // namespace qv::git

namespace qv::git::repository::worktrees {

// The paths of the records on `branch`, in list order.
std::vector<std::filesystem::path> paths_with_branch(const std::vector<WorktreeInfo>& list, std::string_view branch);
// The branches checked out in two or more records.
std::set<std::string> duplicate_branches(const std::vector<WorktreeInfo>& list);
// Warns once per process that `branch` is checked out in all of `paths` (list order).
void warn_duplicate_branch(std::string_view branch, const std::vector<std::filesystem::path>& paths);

}  // namespace qv::git::repository::worktrees
