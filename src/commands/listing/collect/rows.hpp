#pragma once
// Some rows of a finished collection collected again: the rows whose worktree or branch
// changed run their tasks once more against what the collection found for all rows (the
// default branch, the integration targets, the branch snapshot, the layout's inputs), while
// every other row keeps its facts. Anything the rows share having changed is for a whole
// collection instead.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/tasks.hpp"
#include "commands/listing/custom_columns.hpp"
#include "commands/listing/layout.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::listing::collect {

// What the table's layout is computed from besides the rows.
struct LayoutBasis {
  TaskSet tasks;
  size_t width = layout::kUnlimitedWidth;
  layout::HyperlinkMode hyperlink_mode = layout::HyperlinkMode::None;
  std::filesystem::path path_base;
  std::optional<std::vector<layout::ColumnKind>> selection;
  std::optional<std::string> url_template;
  bool has_primary_remote = false;

  // The layout of `items`; the CI column is as wide as the largest PR/MR number the cache
  // under `common_dir` records.
  layout::ListLayout lay_out(const std::vector<ListItem>& items, const std::vector<custom_columns::CustomColumn>& custom,
                             const std::filesystem::path& common_dir) const;
};

// What a collection leaves for a later refresh of some of its rows.
struct RowBasis {
  std::shared_ptr<const TaskContext> context;
  // The collection's handle, without its scratch objects: what it read (the git
  // configuration, the worktree list, the branch listings, the default branch) stands for
  // the rows a refresh leaves alone.
  std::optional<git::Repository> handle;
  std::unordered_map<std::string, git::CommitSummary> details;
  std::optional<std::filesystem::path> current;
  std::filesystem::path main_path;
  bool has_target = false;
  bool observed = false;        // the rows took the cached CI states before their tasks
  bool custom_columns = false;  // custom cells are rendered for all rows at once
  bool all_branches = false;    // the branch snapshot holds every local branch
  std::optional<std::chrono::milliseconds> budget;
  LayoutBasis layout_basis;
  layout::ListLayout layout;
};

// The rows to collect again: worktrees by path, the main worktree, branches by name (their
// tips moved), and, when the git configuration changed, the rows whose marker it changed.
struct RowTargets {
  std::vector<std::filesystem::path> worktrees;
  bool main_worktree = false;
  std::vector<std::string> branches;
  bool config = false;
};

// The collection `previous` with the rows `targets` names collected again on a handle of
// `repo`'s repository, in the order a whole collection would put them, its basis brought up
// to date. None when a whole collection is needed instead: a target has no row or is a branch
// row, a branch the rows share moved (the default branch, an integration target, a local
// upstream), the configuration changed anything but markers, a worktree's checkout changed
// branch, a task failed or ran out of time, or the collection left no basis.
Result<std::optional<CollectOutput>> collect_rows(const git::Repository& repo, const CollectOutput& previous,
                                                  const RowTargets& targets);

}  // namespace qv::commands::listing::collect
