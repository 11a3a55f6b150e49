#pragma once
// The seven message kinds and their formatted lines.
//
// A formatted line is the kind's glyph span, one space and the text span, closed with the
// specific off codes (ESC[39m, ESC[22m), never ESC[0m, and without a newline:
//   success_message("Created")  ->  "\x1b[32m✓\x1b[39m \x1b[32mCreated\x1b[39m"
// Inside a text, names and values are bold (ESC[1m … ESC[22m) and commands underlined
// (ESC[4m … ESC[24m); use `bold()` and `underline()`.
// Print lines with output::eprintln (stderr) or output::println (a command's result).

#include <optional>
#include <string>
#include <string_view>

#include "path/command.hpp"

namespace qv::styling {

enum class MessageKind { Success, Error, Warning, Progress, Info, Hint, Prompt };

// "✓", "✗", "▲", "◎", "○", "↳", "❯".
std::string_view glyph(MessageKind kind);
std::string format_message(MessageKind kind, std::string_view text);

std::string success_message(std::string_view text);
std::string error_message(std::string_view text);
std::string warning_message(std::string_view text);
std::string progress_message(std::string_view text);
std::string prompt_message(std::string_view text);
std::string info_message(std::string_view text);
std::string hint_message(std::string_view text);

// "\x1b[36m" label "\x1b[39m", then a space and the value unstyled when a value is given.
std::string cyan_label(std::string_view label, std::optional<std::string_view> value = std::nullopt);

// "\x1b[1m" text "\x1b[22m" and "\x1b[4m" text "\x1b[24m".
std::string bold(std::string_view text);
std::string underline(std::string_view text);

// A printed command in bold or underlined, as the builder made it: never escaped again.
std::string bold(const path::ShellCommand& command);
std::string underline(const path::ShellCommand& command);

}  // namespace qv::styling
