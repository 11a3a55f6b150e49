/*
 * Chooses the cell's text by falling back from number to "#" to nothing as room shrinks, and
 * styles it only after measuring.
 */
#include "commands/list/ci_status/format.hpp"

#include <fmt/format.h>

#include "styling/line.hpp"
#include "styling/style.hpp"

namespace qv::commands::list::ci_status {

std::string format_pr_sigil_number(const cache::PrStatus& status, bool outdated, size_t width,
                                   layout::HyperlinkMode) {
  std::string text;
  if (status.ci_status == cache::CiStatus::Error) text = "⚠";
  else if (!status.number) text = "#";
  else {
    text = fmt::format("{}{}", status.number->sigil, status.number->number);
    // With sigil "#" and number 123, width 3 gives "#", not a cut number.
    if (styling::line::display_width(text) > width) text = "#";
  }
  if (styling::line::display_width(text) > width) return "";
  if (outdated) return styling::paint(styling::Style().dim(), text);
  return text;
}

}  // namespace qv::commands::list::ci_status
