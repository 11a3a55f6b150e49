#pragma once
// Terminal size: ioctl(TIOCGWINSZ) on stderr, then stdout, then stdin; then COLUMNS (a
// positive decimal, optional leading "+"). Queried afresh on every call.

#include <cstddef>
#include <optional>

namespace qv::styling {

struct TerminalSize {
  enum class Source { Console, Columns };
  Source source = Source::Console;
  size_t columns = 0;
  std::optional<size_t> rows;  // only from a console
};

std::optional<TerminalSize> terminal_size();
std::optional<size_t> terminal_width();

// COLUMNS as the size rule reads it (exposed for tests).
std::optional<size_t> parse_columns(const char* value);

}  // namespace qv::styling
