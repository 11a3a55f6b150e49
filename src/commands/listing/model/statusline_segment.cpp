/*
 * Turns a row's facts into an ordered list of text segments and joins them into one line.
 * statusline_segments reads the row as it stands and adds a segment for a fact that is known and
 * has something to show; the name segment is added in any case. fit_to_width thins such a list for
 * a given width before it is joined. fill_statusline goes straight from segments to join and
 * stores the result in the row.
 */
#include "commands/listing/model/statusline_segment.hpp"

#include "commands/listing/ci_status/format.hpp"
#include "commands/listing/columns.hpp"
#include "commands/listing/render.hpp"
#include "styling/line.hpp"
#include "styling/wraps.hpp"

namespace qv::commands::listing::model {

namespace {

using layout::ColumnKind;

// Green first count, red second count, neither dimmed.
layout::DiffColumnFormat segment_format(ColumnKind kind) {
  // A copy of the column's format is changed, so the table's own format keeps its styles.
  layout::DiffColumnFormat f = layout::diff_format(kind);
  f.positive_style = styling::Style().fg(styling::colors::green);
  f.negative_style = styling::Style().fg(styling::colors::red);
  return f;
}

size_t total_width(const std::vector<StatuslineSegment>& segments) {
  if (segments.empty()) return 0;
  // Two cells for each gap, matching the separator in join: widths 4, 3 and 5 make 12 + 2 * 2 =
  // 16. The return above keeps size() - 1 from wrapping round on an empty list.
  size_t w = 2 * (segments.size() - 1);
  for (const auto& s : segments) w += styling::line::visible_width(s.text);
  return w;
}

}  // namespace

std::string StatuslineSegment::join(const std::vector<StatuslineSegment>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += "  ";
    out += segments[i].text;
  }
  return out;
}

std::vector<StatuslineSegment> StatuslineSegment::fit_to_width(std::vector<StatuslineSegment> segments,
                                                               size_t max_width) {
  // Each pass removes one segment, so the loop ends, perhaps with a single segment that is still
  // too wide, since text is not cut. The width is measured anew because a removal also frees a
  // separator.
  while (segments.size() > 1 && total_width(segments) > max_width) {
    size_t drop = 0;
    // The >= moves the choice to the later of two equals: priorities 1, 5, 5 pick index 2 first
    // and index 1 on the next pass.
    for (size_t i = 1; i < segments.size(); ++i)
      if (segments[i].priority >= segments[drop].priority) drop = i;
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  return segments;
}

std::vector<StatuslineSegment> statusline_segments(const ListItem& item) {
  std::vector<StatuslineSegment> out;
  // The priority comes from the matching table column, so changing it there also changes which
  // segments the statusline drops first.
  auto add = [&](std::string text, ColumnKind::Tag kind) {
    out.push_back({std::move(text), kind, columns::builtin_column(kind).priority});
  };

  // A row without a branch name is shown by its short commit. That string is empty in the
  // skeleton, and the segment is added even then.
  if (auto name = item.branch_name()) add(escape_cell_text(*name), ColumnKind::Branch);
  else add(escape_cell_text(item.short_commit), ColumnKind::Branch);

  if (std::string symbols = item.status_symbols.joined(true); !symbols.empty())
    add(std::move(symbols), ColumnKind::Status);

  // The row must be a worktree whose diff has been reported, and there must be counts to print.
  // The "@" here and the "^" of the branch diff below tell apart counts that would otherwise look
  // alike.
  if (const auto* wt = item.worktree(); wt && wt->working_diff)
    if (auto counts = render::format_diff_counts(segment_format(ColumnKind::WorkingDiff), wt->working_diff->added,
                                                 wt->working_diff->deleted))
      add("@" + *counts, ColumnKind::WorkingDiff);

  if (item.ahead_behind)
    if (auto counts = render::format_diff_counts(segment_format(ColumnKind::AheadBehind), item.ahead_behind->first,
                                                 item.ahead_behind->second))
      add(*counts, ColumnKind::AheadBehind);

  if (item.branch_diff)
    if (auto counts = render::format_diff_counts(segment_format(ColumnKind::BranchDiff), item.branch_diff->added,
                                                 item.branch_diff->deleted))
      add("^" + *counts, ColumnKind::BranchDiff);

  // A known status without a remote means there is no upstream, so its zero counts are not
  // formatted.
  if (item.upstream && item.upstream->has_upstream())
    if (auto counts = render::format_diff_counts(segment_format(ColumnKind::Upstream), item.upstream->ahead,
                                                 item.upstream->behind))
      add(*counts, ColumnKind::Upstream);

  if (const auto* ci = item.ci.value())
    add(ci_status::format_pr_sigil_number(ci->status, ci->outdated, layout::kUnlimitedWidth,
                                          layout::HyperlinkMode::Terminal),
        ColumnKind::CiStatus);

  if (item.url) {
    std::string url = render::format_url_cell(*item.url, layout::HyperlinkMode::Terminal);
    // Compared with true because the flag has three states: not yet checked and not listening both
    // leave the URL dimmed.
    if (item.url_listening != true) url = styling::dim(url);
    add(std::move(url), ColumnKind::Url);
  }
  return out;
}

// The stored line is a snapshot: a fact filled in later reaches it when this is called again.
void fill_statusline(ListItem& item) { item.statusline = StatuslineSegment::join(statusline_segments(item)); }

}  // namespace qv::commands::listing::model
