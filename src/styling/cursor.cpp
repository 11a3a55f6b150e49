/*
 * Gives nothing for zero, since terminals read ESC[0A as one line up.
 */
#include "styling/cursor.hpp"

#include <fmt/format.h>

namespace qv::styling::cursor {

std::string up(size_t lines) { return lines == 0 ? std::string() : fmt::format("\x1b[{}A", lines); }

}  // namespace qv::styling::cursor
