#pragma once
// `wrap` with one attribute: the text dim ("\x1b[2m" … "\x1b[22m") or in a foreground colour
// ("\x1b[36m" … "\x1b[39m" for cyan). Bold and underline are in message.hpp.

#include <string>
#include <string_view>

#include "styling/style.hpp"

namespace qv::styling {

std::string dim(std::string_view text);
std::string colored(Color color, std::string_view text);

}  // namespace qv::styling
