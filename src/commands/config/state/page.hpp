#pragma once
// The pieces every `config state` listing and message is made of: a page of sections built
// whole in memory (a cyan heading, then a table or gutter lines), shown at the end; table
// cells and gutter lines of stored text escaped for the terminal; the one-line messages.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace qv::commands::config::state {

using Rows = std::vector<std::vector<std::string>>;

// A table cell of stored text: control characters (tab among them) escaped; line breaks
// and "|" stay for the table to handle.
std::string cell(std::string_view text);
// A name or value inside a message or a gutter line: bold is the caller's; this is the
// one-line escaped text.
std::string shown(std::string_view text);
// `shown` in bold.
std::string bold_shown(std::string_view text);

// The text and one line feed.
void write_line(std::string& page, std::string_view line);
// The title in cyan.
void write_heading(std::string& page, std::string_view title);
// The title in cyan, a space, "@ " and the directory as shown for display.
void write_dir_heading(std::string& page, std::string_view title, const std::string& shown_dir);
// One gutter line of plain text.
void write_gutter(std::string& page, std::string_view text);
void write_none(std::string& page);
// The rendered table without its trailing white space, as one line.
void write_table(std::string& page, const std::vector<std::string>& headers, const Rows& rows);

// Appends each section, one blank line between them.
template <class Repo>
void write_sections(std::string& page, const Repo& repo, std::initializer_list<void (*)(std::string&, const Repo&)> sections) {
  bool first = true;
  for (auto section : sections) {
    if (!first) page += '\n';
    first = false;
    section(page, repo);
  }
}

// Runs clearing steps in order, stopping at the first error; whether any printed a line.
template <class Repo>
Result<bool> run_clear_steps(const Repo& repo, std::initializer_list<Result<bool> (*)(const Repo&)> steps) {
  bool printed = false;
  for (auto step : steps) {
    QV_TRY(bool p, step(repo));
    printed = printed || p;
  }
  return printed;
}

// Shows a finished page (through the pager when stdout is a terminal).
Result<void> show_page(std::string_view page);

// Values of get-style commands on stdout: the bytes as stored and a line feed; on a terminal
// their control characters are escaped.
void print_value(std::string_view value);

void print_success(std::string_view text);
void print_info(std::string_view text);
void print_warning(std::string_view text);

// "Cleared {count} {noun}" (count bold, the singular noun for 1) when count > 0; whether it
// printed.
bool print_cleared(uint64_t count, std::string_view singular, std::string_view plural);
// "s" appended unless the count is 1.
std::string plural(uint64_t count, std::string_view noun);

}  // namespace qv::commands::config::state
