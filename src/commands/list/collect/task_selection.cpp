/*
 * Turns the columns of a listing into the set of background tasks that supply their data, so that
 * costly work is started only when a column calls for it.
 */
#include "commands/list/collect/task_selection.hpp"

namespace qv::commands::list::collect {

TaskSet status_tasks() {
  return {TaskKind::WorkingTreeDiff,   TaskKind::GitOperation,        TaskKind::AheadBehind,
          TaskKind::MergeTreeConflicts, TaskKind::WorkingTreeConflicts, TaskKind::CommittedTreesMatch,
          TaskKind::HasFileChanges,    TaskKind::WouldMergeAdd,       TaskKind::IsAncestor,
          TaskKind::Upstream,          TaskKind::UserMarker};
}

TaskSet tasks_for_column(std::string_view column, bool explicit_selection, const SelectionFlags& flags) {
  if (column == "status") return status_tasks();
  if (column == "working-diff") return {TaskKind::WorkingTreeDiff};
  if (column == "ahead-behind") return {TaskKind::AheadBehind};
  if (column == "branch-diff") return {TaskKind::BranchDiff};
  if (column == "upstream") return {TaskKind::Upstream};
  // Naming the column takes the place of the `full` and `summary_enabled` flags, but an LLM
  // command is needed either way.
  if (column == "summary") {
    bool wanted = explicit_selection ? flags.llm_configured
                                     : flags.llm_configured && flags.full && flags.summary_enabled;
    return wanted ? TaskSet{TaskKind::SummaryGenerate} : TaskSet{};
  }
  if (column == "ci") return explicit_selection || flags.full ? TaskSet{TaskKind::CiStatus} : TaskSet{};
  if (column == "url") return flags.url_configured ? TaskSet{TaskKind::UrlStatus} : TaskSet{};
  return {};
}

TaskSet select_tasks(std::span<const std::string_view> selection, bool picker, bool json, const SelectionFlags& flags) {
  TaskSet set;
  auto expand = [&](std::span<const std::string_view> columns, bool explicit_selection) {
    // Tasks shared between columns are merged: "status" and "working-diff" both ask for
    // WorkingTreeDiff.
    for (auto c : columns) set.merge(tasks_for_column(c, explicit_selection, flags));
  };
  if (picker) {
    // The picker adds the selection to the defaults, so "ci" runs there without `full` once
    // selected.
    expand(kDefaultColumns, false);
    expand(selection, true);
  } else if (!json && !selection.empty()) {
    expand(selection, true);
  } else {
    // JSON output ignores the selection and comes here too.
    expand(kDefaultColumns, false);
  }
  return set;
}

}  // namespace qv::commands::list::collect
