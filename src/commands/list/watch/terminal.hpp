#pragma once
// What the watched tables on a terminal share: the keyboard read from the finder's raw
// terminal, the summary line's closing note, and the old table erased before a new one.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "commands/list/progressive_table.hpp"
#include "errors/error.hpp"

namespace qv::commands::list::watch {

// Raw mode keeps line feeds as they are; the table's lines need them to return to column one.
void keep_output_processing(int fd);

// Reads what was typed on `fd`; true when it ends the watch (q, Esc, Ctrl-C, or the terminal
// went away). `pending` keeps a key that came in part.
bool read_keys(int fd, std::string& pending);

// The summary line of a watched table: `summary(room)` wrapped short of the note's width, so
// that "· refreshed 14:03:07" ends its last line whole, then what failed in the last refresh.
std::string watched_footer(const std::function<std::string(size_t room)>& summary, size_t width,
                           const std::optional<std::string>& problem);

// Moves from the table's home up to its header line and clears from there down, so that a
// new table can be drawn in its place. Nothing when the table was never drawn.
Result<void> erase_table(const progressive_table::ProgressiveTable& table, size_t terminal_lines,
                         const progressive_table::TableOutput& out);

}  // namespace qv::commands::list::watch
