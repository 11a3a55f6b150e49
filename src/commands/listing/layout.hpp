#pragma once
// The columns of the list table and their placement for one collection.
//
// Every column has a drop priority (lower stays longer); columns are placed in priority
// order while room remains, the two free-text columns (Summary, Message) get a reservation
// of 10 cells and grow into what is left, and the columns that found no room are named in
// the footer. The layout is computed once from the skeleton rows and never widens after.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/listing/custom_columns.hpp"
#include "commands/listing/model/status_symbols.hpp"
#include "commands/listing/model/task_kind.hpp"
#include "errors/error.hpp"
#include "styling/style.hpp"

namespace qv::commands::listing::model {
struct ListItem;
}

namespace qv::commands::listing::layout {

// One column of the table. The tag order is the default display order; custom columns
// (each with its index in the custom column list) sit between Url and Commit. Each built-in
// tag has its row in `columns::builtin_columns()` (commands/listing/columns.hpp).
struct ColumnKind {
  enum Tag : uint8_t {
    Gutter,
    Branch,
    Status,
    WorkingDiff,
    AheadBehind,
    BranchDiff,
    Summary,
    Upstream,
    CiStatus,
    Path,
    Url,
    Commit,
    Time,
    Message,
    Custom,
  };
  Tag tag = Gutter;
  uint8_t custom_index = 0;  // Custom only

  constexpr ColumnKind() = default;
  constexpr ColumnKind(Tag t) : tag(t) {}  // NOLINT: a built-in column reads as its tag
  static constexpr ColumnKind custom(uint8_t index) {
    ColumnKind k(Custom);
    k.custom_index = index;
    return k;
  }
  bool operator==(const ColumnKind&) const = default;

  // "Branch", "Custom(3)": the form the overflow diagnostics print.
  std::string debug_text() const;
};

inline constexpr size_t kBuiltinColumnCount = ColumnKind::Custom;

// The selection names of the nameable built-in columns, in table order.
std::vector<std::string_view> selection_names();

// The `[list] columns` names as column identities: built-in selection names first (exact,
// case-sensitive), then custom headers. Unknown and repeated names are errors.
Result<std::vector<ColumnKind>> resolve_column_selection(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& custom_headers);

enum class DiffVariant : uint8_t { Lines, AheadBehind, Upstream };

// Two counts side by side: one symbol plus `positive_digits` digits, a blank, one symbol
// plus `negative_digits` digits.
struct DiffColumnFormat {
  size_t positive_digits = 0;
  size_t negative_digits = 0;
  size_t total_width = 0;
  styling::Style positive_style;
  styling::Style negative_style;
  DiffVariant variant = DiffVariant::Lines;
};

// A text cell, or two counts.
struct ColumnFormat {
  std::optional<DiffColumnFormat> diff;
};

struct ColumnSpec {
  bool shrinkable = false;
  ColumnKind kind;
  uint8_t priority = 0;
};

struct ColumnLayout {
  std::string header;
  ColumnFormat format;
  size_t start = 0;
  size_t width = 0;
  ColumnKind kind;
};

enum class HyperlinkMode : uint8_t { Terminal, Picker, None };

// Links in the table only where they reach the reader: the link support of the terminal and a
// stdout that keeps escape sequences. Links forced onto a pipe that strips them would leave
// only a link's short visible text (":8080"); the table then shows whole URLs instead.
HyperlinkMode table_hyperlink_mode();

struct ListLayout {
  std::vector<ColumnLayout> columns;  // display order
  std::filesystem::path path_base;
  std::vector<std::string> hidden;  // header labels, display order
  size_t message_width = 0;
  size_t summary_width = 0;
  model::StatusWidths status_widths = model::kStatusWidths;
  HyperlinkMode hyperlink_mode = HyperlinkMode::None;
};

// The blank cells after every column but the gutter and the last.
inline constexpr size_t kColumnGap = 2;
// The least width of the two free-text columns (Summary, Message).
inline constexpr size_t kFreeTextMinWidth = 10;

// The width budget that fits everything (no terminal width known).
inline constexpr size_t kUnlimitedWidth = std::numeric_limits<size_t>::max();

// The format of a two-count column kind (WorkingDiff, AheadBehind, BranchDiff, Upstream).
DiffColumnFormat diff_format(ColumnKind kind);

// A layout candidate with what placement needs to know about it.
struct Candidate {
  ColumnSpec spec;
  std::string header;
  size_t ideal_width = 0;
  ColumnFormat format;
  bool has_data = true;
};

// A built-in column as a candidate: its header, priority and, for the diff columns, its
// format (no narrower than the header) and that width as the ideal; other ideals are 0.
Candidate builtin_candidate(ColumnKind kind);

// Places the candidates (in candidate order: built-ins in table order, then custom columns
// in list order) into `budget` cells. `selection` is the resolved `[list] columns` list;
// it orders the display when given.
ListLayout place_columns(const std::vector<Candidate>& candidates, size_t budget,
                         const std::optional<std::vector<ColumnKind>>& selection);

// The largest display width of the texts (0 for none).
size_t widest(const std::vector<std::string>& texts);

// Whether a column has its tasks in the run (any one of them; a column without tasks always
// has); custom columns always have.
bool column_available(ColumnKind kind, const model::TaskSet& tasks);

struct LayoutInputs {
  const std::vector<model::ListItem>& items;  // display order
  const model::TaskSet& tasks;
  size_t width = kUnlimitedWidth;
  HyperlinkMode hyperlink_mode = HyperlinkMode::None;
  std::filesystem::path path_base;
  const std::vector<custom_columns::CustomColumn>& custom;
  std::optional<std::vector<ColumnKind>> selection;  // none, never empty
  std::optional<uint64_t> max_pr_number;
  std::optional<std::string> url_template;
  bool has_primary_remote = false;
};

// The table's layout for one collection, from the skeleton rows. Never fails.
ListLayout compute_layout(const LayoutInputs& in);

// The URL column's width for a `[list] url` template (the port-only form when links or the
// picker show only ":port").
size_t url_column_width(std::string_view url_template, HyperlinkMode mode);

// The CI column's width for the largest PR/MR number seen (9999 when none is recorded).
size_t ci_column_width(std::optional<uint64_t> max_pr_number);

}  // namespace qv::commands::listing::layout
