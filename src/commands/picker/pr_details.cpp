#include "commands/picker/pr_details.hpp"

#include "markdown/markdown.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {

std::string detail_label(std::string_view label) {
  std::string upper(label);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "\x1b[36m" + upper + "\x1b[39m\x1b[0m";
}

std::string detail_line(std::string_view label, std::string_view value) {
  std::string out = detail_label(label);
  if (label.size() < 9) out.append(9 - label.size(), ' ');
  out += value;
  out += '\n';
  return out;
}

std::string description_section(std::string_view body, size_t width) {
  std::string_view trimmed = utils::trim(body);
  if (trimmed.empty()) return {};
  return "\n\x1b[0m" + detail_label("description") + "\n\n" + markdown::render_markdown(trimmed, width, false) + "\n";
}

std::string pr_details_text(const cache::PrStatus& record, std::string_view label, size_t width) {
  std::string out = "\x1b[1m";
  if (record.number) out += (record.number->sigil == '!' ? "!" : "#") + std::to_string(record.number->number);
  out += "\x1b[22m\x1b[0m";
  if (record.title && !record.title->empty()) out += "  " + *record.title;
  out += "\n\n";
  out += detail_line("branch", "\x1b[1m" + std::string(label) + "\x1b[22m\x1b[0m");
  if (record.author && !record.author->empty()) out += detail_line("author", "@" + *record.author);
  if (record.review_state == cache::ReviewState::Draft) out += detail_line("state", "\x1b[33mdraft\x1b[39m\x1b[0m");
  if (record.url) out += detail_line("url", "\x1b[4m" + *record.url + "\x1b[24m\x1b[0m");
  if (record.comment_count) out += detail_line("comments", std::to_string(*record.comment_count));
  if (record.body) out += description_section(*record.body, width);
  return out;
}

}  // namespace qv::commands::picker
