/*
 * Forwards each call to the styling layer, or to the text utilities for trimming, and adds no
 * formatting of its own.
 */
#include "app_error/render_style.hpp"

#include "styling/ansi.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::app_error::style {

std::string bold(std::string_view text) { return styling::bold(text); }
std::string underline(std::string_view text) { return styling::underline(text); }

std::string error_line(std::string_view text) { return styling::error_message(text); }
std::string hint_line(std::string_view text) { return styling::hint_message(text); }
std::string info_line(std::string_view text) { return styling::info_message(text); }

std::string gutter(std::string_view text) { return styling::format::format_with_gutter(text); }
std::string bash_gutter(std::string_view command) { return styling::format::format_bash_with_gutter(command); }

// A separate overload, so the command reaches styling with its type intact instead of as loose
// text.
std::string underline(const path::ShellCommand& command) { return styling::underline(command); }

// The result owns its characters, so it may outlive the buffer behind the argument.
std::string trim_unicode(std::string_view text) { return std::string(utils::trim_unicode(text)); }

std::string strip_ansi(std::string_view text) { return styling::ansi::strip(text); }

}  // namespace qv::app_error::style
