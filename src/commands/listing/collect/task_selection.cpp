/*
 * Turns column names and run flags into the set of tasks to schedule. Each built-in column carries
 * a gate and a task set, and the gate lets the whole set into the result or drops it, so a column
 * never contributes only some of its tasks.
 */
#include "commands/listing/collect/task_selection.hpp"

#include "commands/listing/columns.hpp"

namespace qv::commands::listing::collect {

namespace {

using columns::BuiltinColumn;
using columns::TaskGate;

bool gate_open(TaskGate gate, bool explicit_selection, const SelectionFlags& flags) {
  switch (gate) {
    case TaskGate::Always: return true;
    case TaskGate::Full: return explicit_selection || flags.full;
    // Both paths need llm_configured; a named column then gets by without full or summary_enabled.
    case TaskGate::Summary:
      return flags.llm_configured && (explicit_selection || (flags.full && flags.summary_enabled));
    case TaskGate::UrlTemplate: return flags.url_configured;
  }
  return false;
}

TaskSet expand(const BuiltinColumn& column, bool explicit_selection, const SelectionFlags& flags) {
  return gate_open(column.gate, explicit_selection, flags) ? column.tasks : TaskSet{};
}

}  // namespace

TaskSet tasks_for_column(std::string_view column, bool explicit_selection, const SelectionFlags& flags) {
  const BuiltinColumn* builtin = columns::find_builtin_column(column);
  return builtin ? expand(*builtin, explicit_selection, flags) : TaskSet{};
}

TaskSet select_tasks(std::span<const std::string_view> selection, bool picker, bool json, const SelectionFlags& flags) {
  TaskSet set;
  auto expand_defaults = [&] {
    for (const auto& c : columns::builtin_columns()) set.merge(expand(c, false, flags));
  };
  auto expand_selection = [&] {
    for (auto name : selection) set.merge(tasks_for_column(name, true, flags));
  };
  // Naming a default column still matters here: with full on and summary_enabled off, the default
  // pass drops a Summary column and the selection pass adds it.
  if (picker) {
    expand_defaults();
    expand_selection();
  } else if (!json && !selection.empty()) {
    expand_selection();
  } else {
    expand_defaults();
  }
  return set;
}

}  // namespace qv::commands::listing::collect
