#pragma once
// The built-in columns of the list table, one row each: the names a column goes by, how
// early it is dropped, the tasks that fill it, its width rule, how its cells are drawn and
// where its fact sits in the JSON item. Layout, task selection, rendering and the statusline
// read these facts from here; a new column is a tag in `layout::ColumnKind` and a row here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "commands/listing/model/task_kind.hpp"
#include "styling/line.hpp"

namespace qv::commands::listing::columns {

using layout::ColumnKind;
using Segments = std::vector<styling::line::StyledSegment>;

// When expanding a column for a run schedules its tasks (task selection's flags decide).
enum class TaskGate : uint8_t {
  Always,
  Full,         // named in `[list] columns`, or --full
  Summary,      // an LLM command, and named or --full with `[list] summary`
  UrlTemplate,  // a `[list] url` template, named or not
};

// What a cell is drawn from; the row style is none in a skeleton row.
struct CellInput {
  const layout::ColumnLayout& column;
  const layout::ListLayout& layout;
  const model::ListItem& item;
  std::string_view placeholder;
  std::optional<styling::Style> row_style;
};
using CellRule = Segments (*)(const CellInput&);

struct WidthRule {
  // The ideal width from the rows; none leaves the column out (nothing to lay out). No rule:
  // the width of the two-count format.
  std::optional<size_t> (*ideal)(const layout::LayoutInputs&) = nullptr;
  // Whether the column tells more than the others do; a column that does not is demoted.
  // No rule: it does.
  bool (*carries_data)(const layout::LayoutInputs&) = nullptr;
  bool shrinkable = false;  // takes the room left when its ideal does not fit
  size_t grows_to = 0;      // free text: reserved at its ideal, then grows up to this
};

struct BuiltinColumn {
  ColumnKind::Tag tag;
  std::string_view debug_name;        // the overflow diagnostics' name
  std::string_view header{};          // empty: nothing in the header line
  std::string_view selection_name{};  // the `[list] columns` name; empty: never named, always shown
  uint8_t priority = 0;               // drop priority: larger goes first
  model::TaskSet tasks{};             // any one makes the column available; expanding it schedules all
  TaskGate gate = TaskGate::Always;
  WidthRule width{};
  std::optional<layout::DiffVariant> counts{};  // a two-count column
  bool right_aligned = false;
  CellRule cell = nullptr;
  CellRule skeleton = nullptr;       // none: the placeholder whatever the row holds
  bool blank_when_unborn = false;    // no commit to compare, date or look up
  std::string_view json_member{};    // the schema-2 item member with the same fact ("head.subject")
};

// Every built-in column in table order (the default display order).
std::span<const BuiltinColumn> builtin_columns();
// The row of a built-in tag (not `Custom`).
const BuiltinColumn& builtin_column(ColumnKind::Tag tag);
// The built-in column of a `[list] columns` name (exact, case-sensitive), if any.
const BuiltinColumn* find_builtin_column(std::string_view selection_name);

// Summary and Message: reserved small, grown into the room that is left.
bool is_free_text(ColumnKind kind);

// The display width of a cell.
size_t segments_width(const Segments& segments);
// Content aligned in its column: centred in a two-count column, right-aligned where the
// column says so, else as it is.
Segments aligned(const layout::ColumnLayout& column, Segments content);

// A column's cell in a full row and in a skeleton row (identity columns from data, the
// task-driven ones as the placeholder).
Segments full_cell(const layout::ColumnLayout& column, const layout::ListLayout& layout, const model::ListItem& item,
                   std::string_view placeholder);
Segments skeleton_cell(const layout::ColumnLayout& column, const layout::ListLayout& layout,
                       const model::ListItem& item, std::string_view placeholder);

}  // namespace qv::commands::listing::columns
