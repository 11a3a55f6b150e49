#pragma once
// What the watched tables on a terminal share: the keyboard read from the finder's raw
// terminal, the summary line with its closing note and what failed, and the table's fit to
// the screen.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/listing/progressive_table.hpp"
#include "errors/error.hpp"

namespace qv::commands::list::watch {

// Raw mode keeps line feeds as they are; the table's lines need them to return to column one.
void keep_output_processing(int fd);

// Reads what was typed on `fd`; true when it ends the watch (q, Esc, Ctrl-C, or the terminal
// went away). `pending` keeps a key that came in part.
bool read_keys(int fd, std::string& pending);

// The summary line of a watched table: `summary(room)` wrapped short of the note's width, so
// that "· refreshed 14:03:07" ends its last line whole, then, on lines of their own, the
// repositories whose last refresh failed ("refresh failed: <repository>: <why>; …", each
// already escaped for the terminal).
std::string watched_footer(const std::function<std::string(size_t room)>& summary, size_t width,
                           const std::vector<std::string>& problems);

// How a watched table of `height` lines holds a footer of `footer_lines`: the header, one row,
// the footer (cut to its last lines when the screen is short), then as many more rows as fit,
// with the blank line above the footer when a row still fits beside it. The footer's lines to
// keep, and the fit.
struct ScreenPlan {
  size_t footer_lines = 1;
  listing::progressive_table::ScreenFit fit;
};
ScreenPlan plan_screen(size_t height, size_t footer_lines);

// `footer` cut to the lines `plan` keeps: its last ones.
std::string planned_footer(const std::string& footer, const ScreenPlan& plan);

}  // namespace qv::commands::list::watch
