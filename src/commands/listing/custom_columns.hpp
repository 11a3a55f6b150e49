#pragma once
// User-defined columns of the list table, `[list.custom-columns]`: each entry's key is the
// header, its template renders every row's cell from the row variables `branch`,
// `worktree_path`, `worktree_name` and the per-branch maps `vars` and `git.branch`.
// Cells are rendered once per collection, before any task runs; a template that fails
// leaves its cell empty and never fails the command.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/records/sections.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"

namespace qv::commands::listing::model {
struct ListItem;
}

namespace qv::commands::listing::custom_columns {

inline constexpr size_t kMaxColumns = 256;
inline constexpr uint64_t kDefaultWidth = 40;
inline constexpr uint8_t kDefaultPriority = 9;

struct CustomColumn {
  std::string name;  // the header, as configured
  std::string template_;
  uint64_t width = kDefaultWidth;
  uint8_t priority = kDefaultPriority;
  bool operator==(const CustomColumn&) const = default;
};

// The validated columns ordered by (priority, name), or the first problem found.
Result<std::vector<CustomColumn>> load_columns(const std::map<std::string, qv::config::ListColumnConfig>& configured,
                                               const git::Repository& repo);

// Per-branch maps, branch name -> key -> value.
using BranchMaps = git::BranchState;

// What a row contributes to its cells' context.
struct RowIdentity {
  std::string branch;  // empty for a detached worktree
  std::optional<std::filesystem::path> worktree_path;  // worktree rows only
};

// One cell per column for each row, in column order.
std::vector<std::vector<std::string>> render_rows(const std::vector<CustomColumn>& columns,
                                                  const std::vector<RowIdentity>& rows, const BranchMaps& vars,
                                                  const BranchMaps& git_branch, const git::Repository& repo);

// Fills `custom_cells` of every item.
void render_cells(const std::vector<CustomColumn>& columns, std::vector<model::ListItem>& items,
                  const BranchMaps& vars, const BranchMaps& git_branch, const git::Repository& repo);

}  // namespace qv::commands::listing::custom_columns
