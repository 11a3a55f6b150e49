#pragma once
// The message pieces every error report is assembled from: bold and underlined spans, the
// error, hint and info line forms, gutter blocks, printed commands (as built) and paths as shown
// to people. Error rendering goes only through these functions, which hand the work to the
// output layer (styling) and the path display.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "path/command.hpp"

namespace qv::app_error::style {

// A span in bold (SGR 1 … 22).
std::string bold(std::string_view text);
// A span underlined (SGR 4 … 24).
std::string underline(std::string_view text);

// Red "✗", a space, the text in red; bold spans inside stay bold.
std::string error_line(std::string_view text);
// Dim "↳", a space, the text dim.
std::string hint_line(std::string_view text);
// Dim "○", a space, the text unstyled.
std::string info_line(std::string_view text);

// A plain text laid out inside the gutter; empty text gives an empty block.
std::string gutter(std::string_view text);
// A shell command highlighted as bash inside the gutter.
std::string bash_gutter(std::string_view command);

// A printed command underlined, as the builder made it (never escaped again).
std::string underline(const path::ShellCommand& command);
// The text without leading and trailing white space (Unicode white space included).
std::string trim_unicode(std::string_view text);

// The text with every terminal escape sequence removed (what a colourless stream shows).
std::string strip_ansi(std::string_view text);

}  // namespace qv::app_error::style
