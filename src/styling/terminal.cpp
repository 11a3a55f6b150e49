/*
 * Finds the terminal's size by asking the standard streams in turn and then the COLUMNS variable;
 * the width function is the same query with the rows dropped.
 */
#include "styling/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qv::styling {

// "+120" gives 120; null, "", "+", "0", "-5" and "12a" give nullopt.
std::optional<size_t> parse_columns(const char* v) {
  if (!v) return std::nullopt;
  const char* p = v;
  if (*p == '+') ++p;
  if (!*p) return std::nullopt;
  uint64_t n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so `n * 10 + d` cannot wrap; a value beyond 64 bits is rejected.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return static_cast<size_t>(n);
}

std::optional<TerminalSize> terminal_size() {
  for (int fd : {2, 1, 0}) {
    struct winsize ws {};
    // A stream can answer with zero columns, which counts as no answer, so the next one is tried.
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
      return TerminalSize{TerminalSize::Source::Console, ws.ws_col, static_cast<size_t>(ws.ws_row)};
  }
  if (auto cols = parse_columns(std::getenv("COLUMNS")))
    return TerminalSize{TerminalSize::Source::Columns, *cols, std::nullopt};
  return std::nullopt;
}

std::optional<size_t> terminal_width() {
  if (auto s = terminal_size()) return s->columns;
  return std::nullopt;
}

}  // namespace qv::styling
