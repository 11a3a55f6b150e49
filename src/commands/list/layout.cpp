/*
 * Decides which columns of the list table fit a given width, how wide each is and where it starts.
 * compute_layout measures the rows' texts and turns the available, selected columns into
 * candidates; place_columns then spends the width on them. Room is handed out by effective
 * priority, while starts and the hidden list follow display order. Summary and Message enter at a
 * small fixed width and grow from what is left, Summary first, evicting lesser columns if need be.
 * The built-in tables are indexed by tag, so their entries must stay in tag order.
 */
#include "commands/list/layout.hpp"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "commands/list/collect/tasks.hpp"
#include "commands/list/model/item.hpp"
#include "commands/list/render.hpp"
#include "errors/debug_repr.hpp"
#include "styling/color.hpp"
#include "styling/hyperlink.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::layout {

namespace {

// builtin_candidate uses the tag as index, so a row must sit at the position of its tag value.
struct BuiltinColumn {
  ColumnKind::Tag tag;
  std::string_view header;
  std::string_view selection_name;  // empty: the gutter, never named
  // Lower values get room first, whatever the display position: CI with 5 is placed before
  // Upstream with 8, though it is displayed after it.
  uint8_t priority;
};

// The fourteen built-in columns in table order.
constexpr std::array<BuiltinColumn, kBuiltinColumnCount> kBuiltins = {{
    {ColumnKind::Gutter, "", "", 0},
    {ColumnKind::Branch, "Branch", "branch", 1},
    {ColumnKind::Status, "Status", "status", 2},
    {ColumnKind::WorkingDiff, "@±", "working-diff", 3},
    {ColumnKind::AheadBehind, "^↕", "ahead-behind", 4},
    {ColumnKind::BranchDiff, "^…±", "branch-diff", 6},
    {ColumnKind::Summary, "Summary", "summary", 10},
    {ColumnKind::Upstream, "Remote⇅", "upstream", 8},
    {ColumnKind::CiStatus, "CI", "ci", 5},
    {ColumnKind::Path, "Path", "path", 7},
    {ColumnKind::Url, "URL", "url", 9},
    {ColumnKind::Commit, "Commit", "commit", 11},
    {ColumnKind::Time, "Age", "age", 12},
    {ColumnKind::Message, "Message", "message", 13},
}};

constexpr std::array<std::string_view, kBuiltinColumnCount + 1> kDebugNames = {
    "Gutter", "Branch", "Status", "WorkingDiff", "AheadBehind", "BranchDiff", "Summary", "Upstream",
    "CiStatus", "Path", "Url", "Commit", "Time", "Message", "Custom"};

// A column not expected to carry data is demoted behind every column that does.
constexpr uint8_t kNoDataPenalty = 14;
// Summary and Message are first admitted at this width, which leaves room for the columns placed
// after them.
constexpr size_t kFreeTextReserve = 10;
constexpr size_t kSummaryMax = 70;
constexpr size_t kSummaryNarrow = 50;  // below it, columns of priority 11 to 14 may be evicted
constexpr size_t kMessageMax = 100;
constexpr size_t kGap = kColumnGap;

// Smaller goes first. Path has 7 with data and 7 + 14 = 21 without, which puts it behind Message
// at 13.
uint8_t effective_priority(const Candidate& c) {
  return static_cast<uint8_t>(c.spec.priority + (c.has_data ? 0 : kNoDataPenalty));
}

bool is_free_text(ColumnKind k) { return k == ColumnKind::Summary || k == ColumnKind::Message; }

// Display order: the selection's order when given (gutter first), else the tag order with
// custom columns after Url in list order.
std::pair<size_t, size_t> display_key(ColumnKind k, const std::optional<std::vector<ColumnKind>>& selection) {
  // Positions are shifted by one to leave 0 to the gutter, which a selection never names. A kind
  // missing from the selection would sort after the named ones.
  if (selection) {
    if (k == ColumnKind::Gutter) return {0, 0};
    auto it = std::find(selection->begin(), selection->end(), k);
    return {static_cast<size_t>(it - selection->begin()) + 1, 0};
  }
  // Custom columns share Url's first key and differ in the second: Url is {Url, 0}, the first
  // custom column {Url, 1}, the next {Url, 2}, all ahead of Commit.
  if (k.tag == ColumnKind::Custom) return {ColumnKind::Url, static_cast<size_t>(k.custom_index) + 1};
  return {k.tag, 0};
}

// Entries stay in the order of placement, not of display; eviction relies on that order to break
// ties.
struct Placed {
  size_t candidate;  // index into the candidate list
  size_t width;
};

}  // namespace

std::string ColumnKind::debug_text() const {
  if (tag == Custom) return fmt::format("Custom({})", custom_index);
  return std::string(kDebugNames[tag]);
}

// Expects a built-in tag: a Custom kind would index past the end of kBuiltins. For columns without
// a diff format, ideal_width is left for compute_layout to set.
Candidate builtin_candidate(ColumnKind kind) {
  const auto& b = kBuiltins[kind.tag];
  Candidate c;
  c.spec = {kind == ColumnKind::Branch, kind, b.priority};
  c.header = std::string(b.header);
  if (kind == ColumnKind::WorkingDiff || kind == ColumnKind::AheadBehind || kind == ColumnKind::BranchDiff ||
      kind == ColumnKind::Upstream) {
    c.format.diff = diff_format(kind);
    // The column must hold its header too. The counts need 7 or 9 cells; a wider header would
    // widen the format, and render_diff_cell pads the difference on the left.
    c.format.diff->total_width = std::max(c.format.diff->total_width, styling::line::display_width(c.header));
    c.ideal_width = c.format.diff->total_width;
  }
  return c;
}

// Resolves names in the order given, which display_key later uses as the display order, and stops
// with an error at the first unknown or repeated one. A built-in name wins over a custom header
// spelled the same.
Result<std::vector<ColumnKind>> resolve_column_selection(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& custom_headers) {
  std::vector<ColumnKind> out;
  for (const auto& name : names) {
    std::optional<ColumnKind> kind;
    for (const auto& b : kBuiltins)
      if (!b.selection_name.empty() && b.selection_name == name) kind = b.tag;
    if (!kind) {
      for (size_t i = 0; i < custom_headers.size(); ++i)
        if (custom_headers[i] == name) {
          kind = ColumnKind::custom(static_cast<uint8_t>(i));
          break;
        }
    }
    if (!kind) {
      std::string valid;
      for (auto n : selection_names()) valid += (valid.empty() ? "" : ", ") + std::string(n);
      if (!custom_headers.empty()) valid += "; custom columns: " + utils::join(custom_headers, ", ");
      return Error::msg(fmt::format("Unknown column {} in [list] columns. Valid columns: {}", errors::debug_quote(name), valid));
    }
    if (std::find(out.begin(), out.end(), *kind) != out.end())
      return Error::msg(fmt::format("Duplicate column {} in [list] columns", errors::debug_quote(name)));
    out.push_back(*kind);
  }
  return out;
}

std::vector<std::string_view> selection_names() {
  std::vector<std::string_view> out;
  for (const auto& b : kBuiltins)
    if (!b.selection_name.empty()) out.push_back(b.selection_name);
  return out;
}

DiffColumnFormat diff_format(ColumnKind kind) {
  DiffColumnFormat f;
  f.positive_style = styling::Style().fg(styling::colors::green);
  f.negative_style = styling::Style().fg(styling::colors::red);
  switch (kind.tag) {
    case ColumnKind::AheadBehind:
    case ColumnKind::Upstream:
      f.positive_digits = f.negative_digits = 2;
      f.negative_style.dim();
      f.variant = kind == ColumnKind::AheadBehind ? DiffVariant::AheadBehind : DiffVariant::Upstream;
      break;
    default:
      f.positive_digits = f.negative_digits = 3;
      f.variant = DiffVariant::Lines;
      break;
  }
  // Symbol and digits, a blank, symbol and digits: 1 + 2 + 1 + 1 + 2 = 7 for commit counts, 1 + 3
  // + 1 + 1 + 3 = 9 for line counts.
  f.total_width = 1 + f.positive_digits + 1 + 1 + f.negative_digits;
  return f;
}

// Estimates the width from the template alone. Outside None mode, a template that points to a port
// gets the fixed width of the short form drawn by format_url_cell; otherwise sample values stand
// in for the variables.
size_t url_column_width(std::string_view url_template, HyperlinkMode mode) {
  const std::string_view tmpl = url_template;
  const bool port_only = mode != HyperlinkMode::None &&
                         (tmpl.find("hash_port") != std::string_view::npos ||
                          tmpl.find(":{{") != std::string_view::npos || collect::url_port(tmpl).has_value());
  if (port_only) return 6;  // ":" and five digits
  std::string text(tmpl);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  // Has an effect in None mode alone, since in the other modes a template with hash_port has
  // already returned 6.
  replace_all("{{ branch | hash_port }}", "12345");
  replace_all("{{ branch }}", "feature-xx");
  // For example, /{{ branch }} becomes /feature-xx and gives 11. The floor of 3 is the width of
  // the URL header.
  return std::max<size_t>(text.size(), 3);
}

// One cell in front of the digits: 123 gives 4, and with no number known 9999 gives 5.
size_t ci_column_width(std::optional<uint64_t> max_pr_number) {
  const uint64_t n = max_pr_number.value_or(9999);
  return std::max<size_t>(fmt::formatted_size("{}", n) + 1, 2);
}

// Places candidates greedily by priority, grows the free-text columns, then lays out the survivors
// in display order. The budget includes the gaps.
ListLayout place_columns(const std::vector<Candidate>& candidates, size_t budget,
                         const std::optional<std::vector<ColumnKind>>& selection) {
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return effective_priority(candidates[a]) < effective_priority(candidates[b]);
  });

  std::vector<Placed> placed;
  size_t remaining = budget;
  bool dropped = false;
  for (size_t i : order) {
    const Candidate& c = candidates[i];
    // The first column and the one after the gutter pay no gap; the gutter brings its own blank in
    // its width of 2.
    const size_t gap =
        placed.empty() || candidates[placed.back().candidate].spec.kind == ColumnKind::Gutter ? 0 : kGap;
    // Once a column with data has found no room, columns without data are passed over, even narrow
    // ones that would fit. Columns with data are still tried.
    if (!c.has_data && dropped) continue;
    if (is_free_text(c.spec.kind)) {
      // The comparison with gap comes first because the subtraction is unsigned and would wrap.
      if (remaining > gap && remaining - gap >= kFreeTextReserve) {
        placed.push_back({i, kFreeTextReserve});
        remaining -= gap + kFreeTextReserve;
      } else if (c.has_data) {
        dropped = true;
      }
      continue;
    }
    const size_t header_width = styling::line::display_width(c.header);
    if (remaining >= gap && remaining - gap >= c.ideal_width) {
      placed.push_back({i, c.ideal_width});
      remaining -= gap + c.ideal_width;
    } else if (c.spec.shrinkable && remaining >= gap && remaining - gap >= std::max<size_t>(1, header_width)) {
      // The shrunk column takes the whole rest. With a budget of 20 and the gutter placed, a
      // Branch of ideal width 32 gets 18, which still covers its header's 6.
      placed.push_back({i, remaining - gap});
      remaining = 0;
    } else if (c.has_data) {
      dropped = true;
    }
  }

  auto find_placed = [&](ColumnKind k) {
    return std::find_if(placed.begin(), placed.end(),
                        [&](const Placed& p) { return candidates[p.candidate].spec.kind == k; });
  };

  if (auto summary = find_placed(ColumnKind::Summary); summary != placed.end()) {
    // Held as a candidate index because the erase below shifts the elements of placed; grow looks
    // the entry up again for the same reason.
    const size_t summary_candidate = summary->candidate;
    auto grow = [&] {
      auto s = find_placed(ColumnKind::Summary);
      const size_t take = std::min(kSummaryMax - s->width, remaining);
      s->width += take;
      remaining -= take;
    };
    if (summary->width < kSummaryMax && remaining != 0) grow();
    while (find_placed(ColumnKind::Summary)->width < kSummaryMax) {
      const size_t width = find_placed(ColumnKind::Summary)->width;
      std::optional<size_t> victim;
      for (size_t p = 0; p < placed.size(); ++p) {
        if (placed[p].candidate == summary_candidate) continue;
        const uint8_t prio = effective_priority(candidates[placed[p].candidate]);
        // The penalty lifts a priority of 1 or more to at least 15, so columns without data can go
        // until Summary reaches 70. Below 50, Message, Age and Commit can go too, in that order. A
        // Summary of 45 that evicts a 10-wide Message grows past 50, after which Age stays.
        const bool qualifies = prio >= 15 || (prio >= 11 && width < kSummaryNarrow);
        if (!qualifies) continue;
        // Highest priority; on a tie the later-placed one.
        if (!victim || prio >= effective_priority(candidates[placed[*victim].candidate])) victim = p;
      }
      if (!victim) break;
      // Summary stays, so taking out another column always frees one gap, even if that column
      // itself paid none.
      remaining += placed[*victim].width + kGap;
      placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(*victim));
      grow();
    }
  }

  // Gets room only if Summary is absent or already at 70; otherwise Summary has used up what
  // remained.
  if (auto message = find_placed(ColumnKind::Message); message != placed.end()) {
    if (message->width < kMessageMax && remaining != 0) {
      const size_t take = std::min(kMessageMax - message->width, remaining);
      message->width += take;
      remaining -= take;
    }
  }

  auto by_display = [&](size_t a, size_t b) {
    return display_key(candidates[a].spec.kind, selection) < display_key(candidates[b].spec.kind, selection);
  };
  std::vector<size_t> shown;
  for (const auto& p : placed) shown.push_back(p.candidate);
  std::stable_sort(shown.begin(), shown.end(), by_display);

  ListLayout layout;
  size_t start = 0;
  for (size_t i : shown) {
    const Candidate& c = candidates[i];
    const size_t width = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
                           return p.candidate == i;
                         })->width;
    if (!layout.columns.empty()) {
      const ColumnLayout& prev = layout.columns.back();
      // Same gap rule as in placement: a gutter of 2 puts the next column at 2, and a width of 12
      // there puts the third at 14 + kGap.
      start = prev.start + prev.width + (prev.kind == ColumnKind::Gutter ? 0 : kGap);
    }
    layout.columns.push_back({c.header, c.format, start, width, c.spec.kind});
    if (c.spec.kind == ColumnKind::Summary) layout.summary_width = width;
    if (c.spec.kind == ColumnKind::Message) layout.message_width = width;
  }

  std::vector<size_t> not_shown;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (std::find(shown.begin(), shown.end(), i) == shown.end()) not_shown.push_back(i);
  std::stable_sort(not_shown.begin(), not_shown.end(), by_display);
  for (size_t i : not_shown) layout.hidden.push_back(candidates[i].header);
  return layout;
}

// Names the tasks that supply a column's facts. The sets are function-local statics, so the
// returned reference stays valid. An empty set means that the column needs no task.
const model::TaskSet& source_tasks(ColumnKind::Tag tag) {
  using model::TaskKind;
  using model::TaskSet;
  static const TaskSet none;
  static const TaskSet status = {TaskKind::WorkingTreeDiff,    TaskKind::GitOperation,        TaskKind::AheadBehind,
                                 TaskKind::MergeTreeConflicts, TaskKind::WorkingTreeConflicts, TaskKind::CommittedTreesMatch,
                                 TaskKind::HasFileChanges,     TaskKind::WouldMergeAdd,       TaskKind::IsAncestor,
                                 TaskKind::Upstream,           TaskKind::UserMarker};
  static const TaskSet working_diff = {TaskKind::WorkingTreeDiff};
  static const TaskSet ahead_behind = {TaskKind::AheadBehind};
  static const TaskSet branch_diff = {TaskKind::BranchDiff};
  static const TaskSet summary = {TaskKind::SummaryGenerate};
  static const TaskSet upstream = {TaskKind::Upstream};
  static const TaskSet ci = {TaskKind::CiStatus};
  static const TaskSet url = {TaskKind::UrlStatus};
  switch (tag) {
    case ColumnKind::Status: return status;
    case ColumnKind::WorkingDiff: return working_diff;
    case ColumnKind::AheadBehind: return ahead_behind;
    case ColumnKind::BranchDiff: return branch_diff;
    case ColumnKind::Summary: return summary;
    case ColumnKind::Upstream: return upstream;
    case ColumnKind::CiStatus: return ci;
    case ColumnKind::Url: return url;
    default: return none;
  }
}

// One shared task is enough: a run with just UserMarker keeps Status and drops WorkingDiff.
bool column_available(ColumnKind kind, const model::TaskSet& tasks) {
  if (kind.tag == ColumnKind::Custom) return true;
  const model::TaskSet& needed = source_tasks(kind.tag);
  return needed.empty() || needed.intersects(tasks);
}

namespace {

size_t widest(const std::vector<std::string>& texts) {
  size_t w = 0;
  for (const auto& t : texts) w = std::max(w, styling::line::display_width(t));
  return w;
}

// Whether a column that only repeats what other columns imply is worth its room: paths
// follow from branches unless some worktree is detached, misplaced or shares its branch.
bool path_carries_data(const std::vector<model::ListItem>& items) {
  for (const auto& item : items) {
    const auto* wt = item.worktree();
    if (!wt) continue;
    if (!item.branch_name() || wt->branch_worktree_mismatch || wt->duplicate_branch) return true;
  }
  return false;
}

bool selected(ColumnKind kind, const std::optional<std::vector<ColumnKind>>& selection) {
  return !selection || std::find(selection->begin(), selection->end(), kind) != selection->end();
}

}  // namespace

HyperlinkMode table_hyperlink_mode() {
  if (!styling::hyperlink::supports_hyperlinks() || !styling::color_enabled(STDOUT_FILENO)) return HyperlinkMode::None;
  return HyperlinkMode::Terminal;
}

ListLayout compute_layout(const LayoutInputs& in) {
  std::vector<std::string> branch_names, paths, commits;
  for (const auto& item : in.items) {
    auto name = item.branch_name();
    // Escaped before measuring, as the renderer draws the escaped text. A row without a branch is
    // measured by its commit, as branch_cell draws it.
    branch_names.push_back(model::escape_cell_text(name ? *name : std::string_view(item.short_commit)));
    if (item.is_worktree()) paths.push_back(render::path_text(item.worktree_path(), in.path_base));
    commits.push_back(item.short_commit);
  }

  std::vector<Candidate> candidates;
  for (const auto& b : kBuiltins) {
    const ColumnKind kind = b.tag;
    // Columns skipped here never become candidates, so they are missing from the hidden list too.
    if (!column_available(kind, in.tasks)) continue;
    if (kind != ColumnKind::Gutter && !selected(kind, in.selection)) continue;
    if (kind == ColumnKind::Url && !in.url_template) continue;  // no format without a template
    Candidate c = builtin_candidate(kind);
    switch (b.tag) {
      case ColumnKind::Gutter: c.ideal_width = 2; break;
      // At least the header's 6 cells, at most 32: a longest name of 50 gives 32, and branch_cell
      // cuts it to the width.
      case ColumnKind::Branch: c.ideal_width = std::max<size_t>(6, std::min<size_t>(32, widest(branch_names))); break;
      case ColumnKind::Status: c.ideal_width = 8; break;
      case ColumnKind::WorkingDiff:
      case ColumnKind::AheadBehind:
      case ColumnKind::BranchDiff:
      case ColumnKind::Upstream: break;  // set with the format
      case ColumnKind::Summary:
      case ColumnKind::Message: c.ideal_width = kFreeTextMinWidth; break;
      case ColumnKind::CiStatus: c.ideal_width = ci_column_width(in.max_pr_number); break;
      case ColumnKind::Path: c.ideal_width = std::max<size_t>(4, widest(paths)); break;
      case ColumnKind::Url: c.ideal_width = url_column_width(*in.url_template, in.hyperlink_mode); break;
      case ColumnKind::Commit: c.ideal_width = std::max<size_t>(6, widest(commits)); break;
      case ColumnKind::Time: c.ideal_width = 4; break;
      case ColumnKind::Custom: break;
    }
    if (kind == ColumnKind::Path) c.has_data = path_carries_data(in.items);
    // Without a primary remote, Upstream falls from priority 8 to 22.
    if (kind == ColumnKind::Upstream) c.has_data = in.has_primary_remote;
    candidates.push_back(std::move(c));
  }
  for (size_t i = 0; i < in.custom.size() && i < custom_columns::kMaxColumns; ++i) {
    const ColumnKind kind = ColumnKind::custom(static_cast<uint8_t>(i));
    if (!selected(kind, in.selection)) continue;
    std::vector<std::string> cells;
    for (const auto& item : in.items)
      if (i < item.custom_cells.size()) cells.push_back(model::escape_cell_text(item.custom_cells[i]));
    const size_t cell_width = widest(cells);
    if (cell_width == 0) continue;  // empty on every row: neither shown nor hidden
    Candidate c;
    c.spec = {false, kind, in.custom[i].priority};
    c.header = in.custom[i].name;
    // The configured width is an upper limit and the header a lower one that wins: width 5,
    // longest cell 20 and an 8-cell header give max(min(5, 20), 8) = 8.
    const uint64_t capped = std::min<uint64_t>(in.custom[i].width, cell_width);
    c.ideal_width = std::max<size_t>(static_cast<size_t>(capped), styling::line::display_width(c.header));
    candidates.push_back(std::move(c));
  }

  ListLayout layout = place_columns(candidates, in.width, in.selection);
  layout.path_base = in.path_base;
  layout.hyperlink_mode = in.hyperlink_mode;
  return layout;
}

}  // namespace qv::commands::list::layout
