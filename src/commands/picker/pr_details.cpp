/*
 * Builds the preview text of a request from a cached record: a heading with number and title, then
 * labelled lines for the facts the record holds, then the body rendered as markdown.
 * pr_details_text drives this and appends what detail_line and description_section return, so an
 * absent optional field leaves no line behind. No state is kept between calls, and the width
 * matters only to the markdown renderer.
 */
#include "commands/picker/pr_details.hpp"

#include "commands/picker/preview_tabs.hpp"
#include "markdown/markdown.hpp"
#include "styling/style.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

// A value in its style, closed, then every style reset.
std::string styled_value(const styling::Style& style, std::string_view value) {
  return styling::wrap(style, value) + std::string(styling::kReset);
}

}  // namespace

std::string detail_label(std::string_view label) {
  std::string upper(label);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return styled_value(styling::Style().fg(styling::colors::cyan), upper);
}

std::string detail_line(std::string_view label, std::string_view value) {
  std::string out = detail_label(label);
  // Padding counts the bare label, not the escape codes around it: "url" gets 6 spaces and
  // "comments" gets 1, so both values start in the tenth column. A label of 9 or more gets no gap.
  if (label.size() < 9) out.append(9 - label.size(), ' ');
  out += value;
  out += '\n';
  return out;
}

std::string description_section(std::string_view body, size_t width) {
  std::string_view trimmed = utils::trim(body);
  if (trimmed.empty()) return {};
  return "\n" + std::string(styling::kReset) + detail_label("description") + "\n\n" + markdown::render_markdown(trimmed, width, false) + "\n";
}

std::string pr_details_text(const cache::PrStatus& record, std::string_view label, size_t width) {
  std::string number;
  // Only '!' is kept; any other sigil is drawn as '#'.
  if (record.number) number = (record.number->sigil == '!' ? "!" : "#") + std::to_string(record.number->number);
  std::string out = note_value(number);
  if (record.title && !record.title->empty()) out += "  " + *record.title;
  out += "\n\n";
  out += detail_line("branch", note_value(label));
  if (record.author && !record.author->empty()) out += detail_line("author", "@" + *record.author);
  if (record.review_state == cache::ReviewState::Draft) out += detail_line("state", styled_value(styling::Style().fg(styling::colors::yellow), "draft"));
  if (record.url) out += detail_line("url", styled_value(styling::Style().underline(), *record.url));
  if (record.comment_count) out += detail_line("comments", std::to_string(*record.comment_count));
  if (record.body) out += description_section(*record.body, width);
  return out;
}

}  // namespace qv::commands::picker
