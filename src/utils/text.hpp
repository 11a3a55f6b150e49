#pragma once
// Small text helpers shared across the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::utils {

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view bytes);
// An environment variable's value when it is set and valid UTF-8 (empty included).
std::optional<std::string> env_text(const char* name);
// Offset of the first byte that does not begin a well-formed sequence, or npos.
size_t invalid_utf8_at(std::string_view bytes);
// The bytes with every byte that is not part of a UTF-8 character written as "\xhh" (the
// form of a path that is no UTF-8 on a terminal); valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view bytes);

// The code points of a text; each byte that does not begin a valid sequence is one U+FFFD.
std::vector<char32_t> code_points(std::string_view text);
// How many there are, by the same rule.
size_t code_point_count(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// The pieces joined by `sep` (a part of a list: `std::span(pieces).subspan(from, n)`).
std::string join(std::span<const std::string> pieces, std::string_view sep);
std::string join(std::span<const std::string_view> pieces, std::string_view sep);

// Split at every `sep`, empty pieces kept.
std::vector<std::string_view> split(std::string_view text, char sep);

// Whitespace (space, tab, CR, LF, VT, FF) removed from both ends.
std::string_view trim(std::string_view text);
// Unicode White_Space.
bool is_unicode_space(char32_t cp);
// Unicode white space removed from both ends / from the end; invalid bytes are not space.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Each character of the UTF-8 text replaced by `f(code point)`; invalid bytes stay as they are.
std::string map_code_points(std::string_view text, const std::function<int32_t(int32_t)>& f);
// Full Unicode lower case of each character; invalid bytes stay as they are.
std::string unicode_lower(std::string_view text);
// ASCII letters A-Z and a-z, and digits 0-9 (never the locale's).
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A-Z mapped to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal once A-Z are mapped to a-z; every other byte must match.
bool ascii_ieq(std::string_view a, std::string_view b);

// Control characters of text from outside sources in escaped form: U+0000..U+001F other
// than tab and line feed, and U+007F..U+009F, become "\0", "\r" or "\u{hex}". Everything
// else, quotes and backslashes included, stays.
std::string escape_control_chars(std::string_view text);
// Text from outside sources for a terminal (commands for approval, file lines):
// escape_control_chars, and also the bidirectional override and isolate characters
// (U+202A..U+202E, U+2066..U+2069) as "\u{hex}" and every byte that is not part of a UTF-8
// character as "\xhh", so that a checked-in text can neither drive the terminal nor look
// like another.
std::string escape_for_display(std::string_view text);
// The same for a name or path shown within one line (headings, errors, listings): tab and
// line feed too, as "\t" and "\n".
std::string escape_line_for_display(std::string_view text);
// Where escape_line_for_display escapes: the byte ranges [first, second) in order, each run
// of neighbouring escapes as one.
std::vector<std::pair<size_t, size_t>> line_display_escapes(std::string_view text);

// "user" / "project", or "project:post-start" with a name.
std::string scoped_label(std::string_view source_word, std::optional<std::string_view> name);

// Seconds since the Unix epoch; `QUORVEL_TEST_EPOCH` (unsigned decimal, optional "+")
// overrides. A clock before the epoch reads as 0.
std::uint64_t now_epoch_secs();
// Whole seconds of a wall-clock time since the epoch; 0 for a time before it.
std::uint64_t epoch_secs_of(std::chrono::system_clock::time_point t);

// Unsigned decimal with at most one leading "+", no other characters, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// Decimal digits only (no sign), no overflow.
std::optional<std::uint64_t> parse_digits(std::string_view text);

}  // namespace qv::utils
