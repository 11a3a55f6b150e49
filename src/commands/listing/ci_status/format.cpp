/*
 * Turns a CI status into the finished text of one list cell. format_pr_sigil_number picks the
 * text, gives it up when it is too wide, and only then adds link, underline and style, so escape
 * sequences do not count as width.
 */
#include "commands/listing/ci_status/format.hpp"

#include <fmt/format.h>

#include "styling/hyperlink.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using cache::CiStatus;
using cache::ReviewState;
namespace colors = styling::colors;

std::string cell_text(const cache::PrStatus& status, size_t width) {
  if (status.ci_status == CiStatus::Error) return "⚠";
  if (!status.number) return "#";
  std::string number = fmt::format("{}", status.number->number);
  // The sigil takes one column: number 123 needs width 4, and at width 3 the cell falls back to
  // "#".
  if (width < 1 + number.size()) return "#";
  return std::string(1, status.number->sigil) + number;
}

}  // namespace

styling::Style style_ci_cell(const cache::PrStatus& status, bool outdated) {
  styling::Style style;
  if (outdated) return style.dim();
  const auto review = status.review_state;
  // First match wins: a failed run with changes requested is magenta, and a passed one still
  // awaiting review is cyan, not green.
  if (status.ci_status == CiStatus::Conflicts || status.ci_status == CiStatus::Error)
    style.fg(colors::yellow);
  else if (review == ReviewState::ChangesRequested)
    style.fg(colors::magenta);
  else if (status.ci_status == CiStatus::Running)
    style.fg(colors::blue);
  else if (status.ci_status == CiStatus::Failed)
    style.fg(colors::red);
  else if (review == ReviewState::Pending)
    style.fg(colors::cyan);
  else
    style.fg(status.ci_status == CiStatus::Passed ? colors::green : colors::bright_black);
  if (review == ReviewState::Draft || status.is_stale) style.dim();
  return style;
}

std::string format_pr_sigil_number(const cache::PrStatus& status, bool outdated, size_t width,
                                   layout::HyperlinkMode mode) {
  std::string text = cell_text(status, width);
  // At width 0 even "#" is too wide, so the cell is empty.
  if (styling::line::display_width(text) > width) return "";
  if (mode == layout::HyperlinkMode::Terminal && status.url)
    text = styling::underline(styling::hyperlink::link(*status.url, text));
  return styling::paint(style_ci_cell(status, outdated), text);
}

}  // namespace qv::commands::listing::ci_status
