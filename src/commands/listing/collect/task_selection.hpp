#pragma once
// Which tasks a list run schedules: only those some visible column needs.

#include <span>
#include <string_view>

#include "commands/listing/model/task_kind.hpp"

namespace qv::commands::listing::collect {

using model::TaskKind;
using model::TaskSet;

struct SelectionFlags {
  bool full = false;             // the effective --full (always for the picker)
  bool summary_enabled = false;  // [list] summary
  bool llm_configured = false;   // a commit-generation command is configured
  bool url_configured = false;   // the project has a [list] url template
};

// The kinds one column adds, by its selection name; `explicit_selection` is true for a
// column the user selected with `[list] columns`. Unknown names (custom headers) add nothing.
TaskSet tasks_for_column(std::string_view column, bool explicit_selection, const SelectionFlags& flags);

// The kinds a run schedules. `selection` is the user's `[list] columns`, resolved to
// selection names (custom headers may be among them); empty means none given. The default
// columns are every built-in one, in table order. `picker`: the default columns united with
// the selection; `json`: the selection is ignored.
TaskSet select_tasks(std::span<const std::string_view> selection, bool picker, bool json, const SelectionFlags& flags);

}  // namespace qv::commands::listing::collect
