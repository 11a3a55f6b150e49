#pragma once
// Cursor movement and erasing for redrawn terminal lines (not styles: see style.hpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::styling::cursor {

inline constexpr std::string_view kColumnOne = "\x1b[1G";
inline constexpr std::string_view kClearLine = "\x1b[2K";  // the whole line, the cursor stays
inline constexpr std::string_view kClearToEnd = "\x1b[J";  // from the cursor to the end of the screen

// Up `lines` lines ("\x1b[<n>A"); "" for none.
std::string up(size_t lines);

}  // namespace qv::styling::cursor
