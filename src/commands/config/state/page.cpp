/*
 * Builds listing pages in memory and prints single values and one-line messages. A listing appends
 * headings, gutter lines and tables to a string its caller owns, and show_page hands over the
 * whole string at the end. Values go to stdout and messages to stderr, so a script that captures
 * stdout gets no messages mixed in.
 */
#include "commands/config/state/page.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "help/pager.hpp"
#include "markdown/markdown.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

std::string cell(std::string_view text) {
  std::string escaped = utils::escape_for_display(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    // A tab that survives the general escaping becomes a backslash and a "t": "a", tab, "b" ends
    // up as four characters.
    if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

std::string shown(std::string_view text) { return utils::escape_line_for_display(text); }

std::string bold_shown(std::string_view text) { return styling::bold(shown(text)); }

void write_line(std::string& page, std::string_view line) {
  page += line;
  page += '\n';
}

void write_heading(std::string& page, std::string_view title) { write_line(page, styling::cyan_label(title)); }

void write_dir_heading(std::string& page, std::string_view title, const std::string& shown_dir) {
  write_line(page, styling::cyan_label(title, "@ " + shown_dir));
}

void write_gutter(std::string& page, std::string_view text) {
  write_line(page, styling::format::format_with_gutter(text));
}

void write_none(std::string& page) { write_gutter(page, "(none)"); }

void write_table(std::string& page, const std::vector<std::string>& headers, const Rows& rows) {
  std::string table = markdown::render_table(headers, rows);
  // write_line adds the one line feed wanted. Line feeds left here would widen the blank line that
  // write_sections puts between sections.
  while (!table.empty() && (table.back() == ' ' || table.back() == '\t' || table.back() == '\n' ||
                            table.back() == '\r' || table.back() == '\f' || table.back() == '\v'))
    table.pop_back();
  write_line(page, table);
}

Result<void> show_page(std::string_view page) { return help::pager::show_in_pager(page, true); }

void print_value(std::string_view value) {
  std::string line(styling::is_terminal(1) ? utils::escape_for_display(value) : std::string(value));
  line += '\n';
  auto status = output::write_stdout_raw(line);
  // errno has to be read before another call can overwrite it.
  if (status == output::WriteStatus::Failed) output::fatal_write_error("stdout", errno);
}

void print_success(std::string_view text) { output::eprintln(styling::success_message(text)); }
void print_info(std::string_view text) { output::eprintln(styling::info_message(text)); }
void print_warning(std::string_view text) { output::eprintln(styling::warning_message(text)); }

std::string plural(uint64_t count, std::string_view noun) {
  return count == 1 ? std::string(noun) : std::string(noun) + "s";
}

bool print_cleared(uint64_t count, std::string_view singular, std::string_view plural_noun) {
  // Zero prints nothing and returns false, which lets the caller print its own message. Both nouns
  // are passed in because `plural` can only add an "s", which does not fit "repositories".
  if (count == 0) return false;
  print_success(fmt::format("Cleared {} {}", styling::bold(std::to_string(count)), count == 1 ? singular : plural_noun));
  return true;
}

}  // namespace qv::commands::config::state
