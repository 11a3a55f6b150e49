#pragma once
// Quoted renderings of texts that travel inside error messages: one line, every character
// that could move the cursor or reorder the line written as an escape.

#include <span>
#include <string>
#include <string_view>

namespace qv::errors {

// A text rendered as a quoted one-line literal ("a\"b\n" style escapes): `"` and `\` get a
// backslash, NUL, tab, line feed and carriage return read \0 \t \n \r, other control
// characters (C0, DEL, C1) and the bidirectional overrides and isolates read \u{hex}.
std::string debug_quote(std::string_view text);
// The same escapes without the quotes around the text.
std::string debug_escape(std::string_view text);
// A list of texts in its compact diagnostic form: `["a", "b\"c"]`, `[]` when empty.
std::string debug_quote_list(std::span<const std::string> texts);

}  // namespace qv::errors
