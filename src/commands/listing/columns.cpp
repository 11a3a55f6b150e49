/*
 * Describes the list's built-in columns as rows of one constant table and draws their cells from
 * it. Each row of kColumns ties a column to its tasks, gate, width rule and cell functions. The
 * width rules measure the items of the whole list, while a cell function draws one item from a
 * CellInput. full_cell and skeleton_cell are the entries for drawing: both blank the columns an
 * unborn row cannot fill, then find the table row by tag, and a column without one is drawn as a
 * custom cell. In the cells, a placeholder stands for a value not known yet and an empty result
 * for one known to be absent.
 */
#include "commands/listing/columns.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "commands/listing/ci_status/format.hpp"
#include "commands/listing/render.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "utils/age.hpp"

namespace qv::commands::listing::columns {

namespace {

using layout::LayoutInputs;
using layout::widest;
using model::ListItem;
using model::TaskKind;
using styling::Style;

// Width rules.

template <size_t N>
std::optional<size_t> fixed_width(const LayoutInputs&) {
  // N is a template argument so that each instance is a plain function of the same shape as the
  // other width rules and fits the same table slot.
  return N;
}

// Measures the text branch_cell draws: the escaped branch name, or the short commit for an item
// without a branch. The two must keep the same fallback and escaping, or the column is sized for
// other text than it shows.
std::optional<size_t> branch_width(const LayoutInputs& in) {
  std::vector<std::string> names;
  for (const auto& item : in.items) {
    auto name = item.branch_name();
    names.push_back(model::escape_cell_text(name ? *name : std::string_view(item.short_commit)));
  }
  // Clamped to 6 through 32: a widest name of 40 gives 32, and one of 3 gives 6, the width of the
  // header. text_cell cuts names that are wider than the column.
  return std::max<size_t>(6, std::min<size_t>(32, widest(names)));
}

// Only worktree rows count, as path_cell draws nothing for the others. There is a minimum, the
// width of the header, but no upper limit here.
std::optional<size_t> path_width(const LayoutInputs& in) {
  std::vector<std::string> paths;
  for (const auto& item : in.items)
    if (item.is_worktree()) paths.push_back(render::path_text(item.worktree_path(), in.path_base));
  return std::max<size_t>(4, widest(paths));
}

std::optional<size_t> commit_width(const LayoutInputs& in) {
  std::vector<std::string> commits;
  for (const auto& item : in.items) commits.push_back(item.short_commit);
  // At least as wide as the header, even when there are no items.
  return std::max<size_t>(6, widest(commits));
}

std::optional<size_t> ci_width(const LayoutInputs& in) { return layout::ci_column_width(in.max_pr_number); }

// No format without a template.
std::optional<size_t> url_width(const LayoutInputs& in) {
  if (!in.url_template) return std::nullopt;
  return layout::url_column_width(*in.url_template, in.hyperlink_mode);
}

// Paths follow from branches unless some worktree is detached, misplaced or shares its branch.
bool path_carries_data(const LayoutInputs& in) {
  for (const auto& item : in.items) {
    const auto* wt = item.worktree();
    if (!wt) continue;
    if (!item.branch_name() || wt->branch_worktree_mismatch || wt->duplicate_branch) return true;
  }
  // Also the answer when the list has no worktree rows at all.
  return false;
}

bool upstream_carries_data(const LayoutInputs& in) { return in.has_primary_remote; }

// Cells.

Style dim_style() { return Style().dim(); }
Style detached_style() { return Style().fg(styling::colors::yellow).dim(); }

// Goes through `aligned`, so the placeholder is centred or set to the right just as content
// aligned for that column is.
Segments placeholder_cell(const CellInput& in) { return aligned(in.column, {{std::string(in.placeholder), dim_style()}}); }

// One segment cut to the column width with a trailing "…" when it is wider.
Segments text_cell(const layout::ColumnLayout& column, std::string text, std::optional<Style> style) {
  styling::line::StyledLine line;
  line.segments.push_back({std::move(text), style});
  return styling::line::fit_to_width(std::move(line), column.width).segments;
}

// The column's format must have `diff` set, since it is dereferenced here. The cells that call
// this belong to the table rows that give `.counts`; a new caller needs that entry too.
Segments diff_cell(const CellInput& in, uint64_t a, uint64_t b) {
  return render::render_diff_cell(*in.column.format.diff, a, b);
}

// False for branch rows, which have no worktree. The cells comparing with the default branch use
// it to stay blank.
bool is_main_worktree(const ListItem& item) {
  const auto* wt = item.worktree();
  return wt && wt->is_main;
}

// Dims a row whose branch is safe to delete. Until the main state is known there is no style, so a
// row can turn dim only once that state has arrived. The branch, path and custom cells apply it.
std::optional<Style> row_style(const ListItem& item) {
  const auto& state = item.status_symbols.main_state;
  if (state && state->safe_to_delete()) return dim_style();
  return std::nullopt;
}

Segments gutter_cell(const CellInput& in) {
  if (const auto* wt = in.item.worktree()) {
    // Current is tested before main, so the main worktree shows "@ " while it is the current one.
    // Each symbol is two columns wide, matching the gutter's fixed width.
    const char* symbol = wt->is_current ? "@ " : wt->is_main ? "^ " : "+ ";
    return {{symbol, std::nullopt}};
  }
  return {{in.item.is_remote() ? "| " : "/ ", dim_style()}};
}

// A worktree's kind shows once the row is drawn in full.
Segments gutter_skeleton(const CellInput& in) {
  // A branch row gets its final symbol at once, because whether it is remote or local is already
  // known.
  if (in.item.is_worktree()) return {{std::string(in.placeholder) + " ", dim_style()}};
  return gutter_cell(in);
}

Segments branch_cell(const CellInput& in) {
  if (auto name = in.item.branch_name()) return text_cell(in.column, model::escape_cell_text(*name), in.row_style);
  // The detached style takes the place of the row style, so such a row's commit stays yellow even
  // when the rest of the row is dimmed.
  return text_cell(in.column, model::escape_cell_text(in.item.short_commit), detached_style());
}

Segments status_cell(const CellInput& in) {
  std::string text = in.item.status_symbols.render(in.layout.status_widths, in.placeholder);
  // Only blanks (unknown facts before the reveal): draw nothing, so that a row never ends
  // in blanks hidden inside escape sequences.
  if (styling::ansi::strip(text).find_first_not_of(' ') == std::string::npos) return {};
  styling::line::StyledLine line;
  // Pushed raw because the rendered symbols may already carry escape sequences, which is also why
  // the test above strips them first.
  line.push_raw(std::move(text));
  line = styling::line::fit_to_width(std::move(line), in.column.width);
  // Cut first and padded after, so that the cell fills the column exactly whether the symbols were
  // too wide or too narrow.
  styling::line::pad_to_width(line, in.column.width);
  return line.segments;
}

Segments working_diff_cell(const CellInput& in) {
  const auto* wt = in.item.worktree();
  if (!wt) return {};
  // Missing counts mean not known yet. Counts of zero are known and go on to the renderer, unlike
  // in ahead_behind_cell, which blanks them itself.
  if (!wt->working_diff) return placeholder_cell(in);
  return diff_cell(in, wt->working_diff->added, wt->working_diff->deleted);
}

Segments ahead_behind_cell(const CellInput& in) {
  const auto& counts = in.item.ahead_behind;
  // Tested before the missing counts, so that the main worktree is blank in the full row rather
  // than showing a placeholder.
  if (is_main_worktree(in.item)) return {};
  if (!counts) return placeholder_cell(in);
  // Level with the default branch draws nothing; one side alone being zero, as in 2 and 0, still
  // draws both counts.
  if (counts->first == 0 && counts->second == 0) return {};
  return diff_cell(in, counts->first, counts->second);
}

Segments branch_diff_cell(const CellInput& in) {
  if (is_main_worktree(in.item)) return {};
  if (!in.item.branch_diff) return placeholder_cell(in);
  return diff_cell(in, in.item.branch_diff->added, in.item.branch_diff->deleted);
}

// Tells three states apart: not known yet gives the placeholder, known without a text gives
// nothing, and a text is cut to the layout's summary width.
Segments summary_cell(const CellInput& in) {
  if (!in.item.summary.known()) return placeholder_cell(in);
  const auto* text = in.item.summary.value();
  if (!text) return {};
  return {{styling::line::truncate_to_width(model::escape_cell_text(*text), in.layout.summary_width), Style()}};
}

// Four outcomes, in this order: not known yet, known to have no upstream, in sync, and diverging
// by some count. The order matters, since ahead and behind are read only after an upstream is
// known to exist. In sync shows a dim "|", so that it differs from the blank of a branch without
// an upstream.
Segments upstream_cell(const CellInput& in) {
  const auto& upstream = in.item.upstream;
  if (!upstream) return placeholder_cell(in);
  if (!upstream->has_upstream()) return {};
  if (upstream->ahead == 0 && upstream->behind == 0) return aligned(in.column, {{"|", dim_style()}});
  return diff_cell(in, upstream->ahead, upstream->behind);
}

// A cached CI state may be there before the tasks report.
Segments ci_cell(const CellInput& in) {
  if (!in.item.ci.known()) return placeholder_cell(in);
  const auto* ci = in.item.ci.value();
  if (!ci) return {};
  // The column width goes to the formatter, as this text is not cut here afterwards.
  return {{ci_status::format_pr_sigil_number(ci->status, ci->outdated, in.column.width, in.layout.hyperlink_mode),
           std::nullopt}};
}

Segments path_cell(const CellInput& in) {
  if (!in.item.is_worktree()) return {};
  return text_cell(in.column, render::path_text(in.item.worktree_path(), in.layout.path_base), in.row_style);
}

Segments url_cell(const CellInput& in) {
  if (!in.item.url) return {};
  std::optional<Style> style;
  // Only a known true leaves the URL undimmed: an answer still to come looks the same as a server
  // that is not listening.
  if (in.item.url_listening != true) style = dim_style();
  return text_cell(in.column, render::format_url_cell(*in.item.url, in.layout.hyperlink_mode), style);
}

Segments commit_cell(const CellInput& in) {
  return text_cell(in.column, model::escape_cell_text(in.item.short_commit), dim_style());
}

// Age and Message come with the commit details, before the tasks report.
Segments time_cell(const CellInput& in) {
  if (!in.item.commit_details) return placeholder_cell(in);
  return aligned(in.column, {{utils::format_signed_age(in.item.commit_details->committed_at), dim_style()}});
}

Segments message_cell(const CellInput& in) {
  if (!in.item.commit_details) return placeholder_cell(in);
  // Escaped before it is cut, so that the width is measured on the text as drawn.
  std::string subject = styling::line::truncate_to_width(model::escape_cell_text(in.item.commit_details->subject),
                                                         in.layout.message_width);
  return {{std::move(subject), dim_style()}};
}

Segments custom_cell(const CellInput& in) {
  const size_t i = in.column.kind.custom_index;
  // A row may hold fewer custom cells than there are custom columns; an index past its end gives
  // an empty cell instead of reading out of range.
  std::string text = i < in.item.custom_cells.size() ? in.item.custom_cells[i] : std::string();
  return text_cell(in.column, model::escape_cell_text(text), in.row_style);
}

// What the status symbols are built from. WorkingTreeDiff, AheadBehind and Upstream also serve
// columns of their own, so the same task can appear in several table rows.
constexpr model::TaskSet kStatusTasks = {
    TaskKind::WorkingTreeDiff,    TaskKind::GitOperation,        TaskKind::AheadBehind,
    TaskKind::MergeTreeConflicts, TaskKind::WorkingTreeConflicts, TaskKind::CommittedTreesMatch,
    TaskKind::HasFileChanges,     TaskKind::WouldMergeAdd,       TaskKind::IsAncestor,
    TaskKind::Upstream,           TaskKind::UserMarker};

// Rows stand in tag order because lookups index by tag; `priority` is a separate order, as Summary
// with 10 stands before Upstream with 8. A row without `.skeleton` shows a placeholder until it is
// drawn in full, one without `.selection_name` cannot be found by name, and `.grows_to` marks free
// text.
constexpr std::array<BuiltinColumn, layout::kBuiltinColumnCount> kColumns = {{
    {.tag = ColumnKind::Gutter, .debug_name = "Gutter", .priority = 0,
     .width = {.ideal = fixed_width<2>},
     .cell = gutter_cell, .skeleton = gutter_skeleton, .json_member = "worktree"},
    {.tag = ColumnKind::Branch, .debug_name = "Branch", .header = "Branch", .selection_name = "branch", .priority = 1,
     .width = {.ideal = branch_width, .shrinkable = true},
     .cell = branch_cell, .skeleton = branch_cell, .json_member = "branch"},
    {.tag = ColumnKind::Status, .debug_name = "Status", .header = "Status", .selection_name = "status", .priority = 2,
     .tasks = kStatusTasks, .width = {.ideal = fixed_width<8>},
     .cell = status_cell, .json_member = "display.symbols"},
    {.tag = ColumnKind::WorkingDiff, .debug_name = "WorkingDiff", .header = "@±", .selection_name = "working-diff",
     .priority = 3, .tasks = {TaskKind::WorkingTreeDiff}, .counts = layout::DiffVariant::Lines,
     .cell = working_diff_cell, .blank_when_unborn = true, .json_member = "worktree.changes.diff"},
    {.tag = ColumnKind::AheadBehind, .debug_name = "AheadBehind", .header = "^↕", .selection_name = "ahead-behind",
     .priority = 4, .tasks = {TaskKind::AheadBehind}, .counts = layout::DiffVariant::AheadBehind,
     .cell = ahead_behind_cell, .blank_when_unborn = true, .json_member = "default_branch.ahead"},
    {.tag = ColumnKind::BranchDiff, .debug_name = "BranchDiff", .header = "^…±", .selection_name = "branch-diff",
     .priority = 6, .tasks = {TaskKind::BranchDiff}, .counts = layout::DiffVariant::Lines,
     .cell = branch_diff_cell, .blank_when_unborn = true, .json_member = "default_branch.diff"},
    {.tag = ColumnKind::Summary, .debug_name = "Summary", .header = "Summary", .selection_name = "summary",
     .priority = 10, .tasks = {TaskKind::SummaryGenerate}, .gate = TaskGate::Summary,
     .width = {.ideal = fixed_width<layout::kFreeTextMinWidth>, .grows_to = 70},
     .cell = summary_cell, .json_member = "summary"},
    {.tag = ColumnKind::Upstream, .debug_name = "Upstream", .header = "Remote⇅", .selection_name = "upstream",
     .priority = 8, .tasks = {TaskKind::Upstream}, .width = {.carries_data = upstream_carries_data},
     .counts = layout::DiffVariant::Upstream, .cell = upstream_cell, .blank_when_unborn = true,
     .json_member = "upstream"},
    {.tag = ColumnKind::CiStatus, .debug_name = "CiStatus", .header = "CI", .selection_name = "ci", .priority = 5,
     .tasks = {TaskKind::CiStatus}, .gate = TaskGate::Full, .width = {.ideal = ci_width},
     .cell = ci_cell, .skeleton = ci_cell, .blank_when_unborn = true, .json_member = "pr"},
    {.tag = ColumnKind::Path, .debug_name = "Path", .header = "Path", .selection_name = "path", .priority = 7,
     .width = {.ideal = path_width, .carries_data = path_carries_data},
     .cell = path_cell, .skeleton = path_cell, .json_member = "worktree.path"},
    {.tag = ColumnKind::Url, .debug_name = "Url", .header = "URL", .selection_name = "url", .priority = 9,
     .tasks = {TaskKind::UrlStatus}, .gate = TaskGate::UrlTemplate, .width = {.ideal = url_width},
     .cell = url_cell, .json_member = "dev_server"},
    {.tag = ColumnKind::Commit, .debug_name = "Commit", .header = "Commit", .selection_name = "commit", .priority = 11,
     .width = {.ideal = commit_width},
     .cell = commit_cell, .skeleton = commit_cell, .json_member = "head.short_sha"},
    {.tag = ColumnKind::Time, .debug_name = "Time", .header = "Age", .selection_name = "age", .priority = 12,
     .width = {.ideal = fixed_width<4>}, .right_aligned = true,
     .cell = time_cell, .skeleton = time_cell, .blank_when_unborn = true, .json_member = "head.committed_at"},
    {.tag = ColumnKind::Message, .debug_name = "Message", .header = "Message", .selection_name = "message",
     .priority = 13, .width = {.ideal = fixed_width<layout::kFreeTextMinWidth>, .grows_to = 100},
     .cell = message_cell, .skeleton = message_cell, .blank_when_unborn = true, .json_member = "head.subject"},
}};

// Checked while compiling, because row_of and builtin_column use the tag as an index. With the
// Path and Url rows swapped, for instance, a lookup of one would return the other's widths and
// cells.
constexpr bool rows_in_tag_order() {
  for (size_t i = 0; i < kColumns.size(); ++i)
    if (static_cast<size_t>(kColumns[i].tag) != i) return false;
  return true;
}
static_assert(rows_in_tag_order(), "one row per built-in tag, in tag order");

// The row of a column; none for a custom one.
const BuiltinColumn* row_of(ColumnKind kind) {
  // Custom columns must be turned away before the indexing, as their tag has no place in the
  // table. Callers test for null and treat it as a custom column.
  return kind.tag == ColumnKind::Custom ? nullptr : &kColumns[kind.tag];
}

// An unborn head has no commit to compare or describe, so the marked columns are left blank
// instead of showing a placeholder. Custom columns are not affected.
bool unborn_blank(const ListItem& item, ColumnKind kind) {
  const BuiltinColumn* row = row_of(kind);
  return row && row->blank_when_unborn && item.is_unborn();
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const BuiltinColumn> builtin_columns() { return kColumns; }

// `tag` must be a built-in one; it is used as an index directly, without the test for custom
// columns that row_of makes.
const BuiltinColumn& builtin_column(ColumnKind::Tag tag) { return kColumns[tag]; }

// The match is exact, including case, and null means no such column. Columns without a selection
// name are skipped, so an empty argument does not find the gutter.
const BuiltinColumn* find_builtin_column(std::string_view selection_name) {
  for (const auto& c : kColumns)
    if (!c.selection_name.empty() && c.selection_name == selection_name) return &c;
  return nullptr;
}

// Summary and Message are the rows that set a width to grow to, 70 and 100. A custom column never
// counts as free text.
bool is_free_text(ColumnKind kind) {
  const BuiltinColumn* row = row_of(kind);
  return row && row->width.grows_to != 0;
}

// Adds up visible widths rather than bytes, since one column on screen can take several bytes, as
// "…" does.
size_t segments_width(const Segments& segments) {
  size_t w = 0;
  for (const auto& s : segments) w += styling::line::visible_width(s.text);
  return w;
}

Segments aligned(const layout::ColumnLayout& column, Segments content) {
  const size_t w = segments_width(content);
  // Content that fills or exceeds the column is returned as it is. This also keeps the unsigned
  // subtractions below from wrapping around.
  if (w >= column.width) return content;
  size_t pad = 0;
  // Columns with a diff format are centred, an odd blank going to the right: "|" in a width of 8
  // gets 7 / 2 = 3 blanks before it. A right-aligned column gets all of them: "3d" in a width of 4
  // gets 2. Other content stays at the left, and no blanks are added after it.
  if (column.format.diff) pad = (column.width - w) / 2;
  else if (const BuiltinColumn* row = row_of(column.kind); row && row->right_aligned) pad = column.width - w;
  // The blanks are a segment of their own without a style, so the content's style does not spread
  // over them.
  if (pad > 0) content.insert(content.begin(), styling::line::StyledSegment{std::string(pad, ' '), std::nullopt});
  return content;
}

// Draws a cell from whatever is known of the item at this moment; the cell functions themselves
// fall back to the placeholder for facts still to come.
Segments full_cell(const layout::ColumnLayout& column, const layout::ListLayout& layout, const ListItem& item,
                   std::string_view placeholder) {
  if (unborn_blank(item, column.kind)) return {};
  const CellInput in{column, layout, item, placeholder, row_style(item)};
  const BuiltinColumn* row = row_of(column.kind);
  return row ? row->cell(in) : custom_cell(in);
}

Segments skeleton_cell(const layout::ColumnLayout& column, const layout::ListLayout& layout, const ListItem& item,
                       std::string_view placeholder) {
  if (unborn_blank(item, column.kind)) return {};
  // No row style here, so a skeleton row is not dimmed as safe to delete even when its state is
  // already known.
  const CellInput in{column, layout, item, placeholder, std::nullopt};
  const BuiltinColumn* row = row_of(column.kind);
  if (!row) return custom_cell(in);
  // Without a skeleton function the placeholder is drawn whatever the row is. The main worktree
  // therefore shows one under AheadBehind at first, and full_cell then blanks it.
  return row->skeleton ? row->skeleton(in) : placeholder_cell(in);
}

}  // namespace qv::commands::listing::columns
