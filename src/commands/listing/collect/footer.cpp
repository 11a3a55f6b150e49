// The count parts of the list footer and of the progress line.

#include <fmt/format.h>

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/messages.hpp"
#include "styling/format.hpp"
#include "styling/terminal.hpp"

namespace qv::commands::listing::collect {

// Each row adds to exactly one of the three kind counts, while with_changes and ahead cut across
// them. A status or ahead/behind pair that is still unset adds nothing, so the same function
// serves the summary before any task has run and the footer after the drain.
FooterCounts footer_counts(const std::vector<ListItem>& items) {
  FooterCounts c;
  for (const auto& i : items) {
    if (const auto* w = i.worktree()) {
      ++c.worktrees;
      if (w->working_tree && w->working_tree->any()) ++c.with_changes;
    } else if (i.is_remote()) {
      ++c.remote_branches;
    } else {
      ++c.branches;
    }
    if (i.ahead_behind && i.ahead_behind->first > 0) ++c.ahead;
  }
  return c;
}

// The worktree count is shown even at 0, while a branch count of 0 is left out: 2, 1 and 0 with
// branch rows requested give "2 worktrees, 1 branch".
std::string count_summary(const FooterCounts& c, bool branch_rows_requested) {
  std::string out = fmt::format("{} worktree{}", c.worktrees, c.worktrees == 1 ? "" : "s");
  if (branch_rows_requested) {
    if (c.branches > 0) out += fmt::format(", {} branch{}", c.branches, c.branches == 1 ? "" : "es");
    if (c.remote_branches > 0)
      out += fmt::format(", {} remote branch{}", c.remote_branches, c.remote_branches == 1 ? "" : "es");
  }
  return out;
}

std::string footer(const std::vector<ListItem>& items, size_t timed_out, const std::vector<std::string>& hidden,
                   bool branch_rows_requested, std::optional<size_t> width) {
  auto counts = footer_counts(items);
  std::string parts = count_summary(counts, branch_rows_requested);
  if (counts.with_changes > 0) parts += fmt::format(", {} with changes", counts.with_changes);
  if (counts.ahead > 0) parts += fmt::format(", {} ahead", counts.ahead);
  if (!hidden.empty()) {
    std::string names;
    for (const auto& h : hidden) names += (names.empty() ? "" : ", ") + h;
    parts += ", hidden: " + names;
  }
  std::string text = timed_out > 0 ? fmt::format("Showing {}; {} task{} timed out", parts, timed_out,
                                                 timed_out == 1 ? "" : "s")
                                   : fmt::format("Showing {}", parts);
  std::optional<size_t> w = width ? width : styling::terminal_width();
  if (w) {
    // Two columns are held back because continuation lines are indented by two spaces below: a
    // width of 80 wraps at 78. Widths under 2 pass 0, since the unsigned subtraction would wrap
    // round to a huge number. With no known width the text stays on one line.
    auto lines = styling::format::wrap_styled_line(text, *w >= 2 ? *w - 2 : 0);
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n  ") + l;
    text = joined;
  }
  return dim_info(text);
}

}  // namespace qv::commands::listing::collect
