/*
 * Implements the error style functions by handing them to the styling and path modules, so errors
 * look like the program's other messages. Whitespace trimming is the exception: trim_unicode does
 * it here, stepping through UTF-8 with decode_at and testing each code point with unicode_space.
 */
#include "errors/report/render_style.hpp"

#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"

namespace qv::errors::style {

std::string bold(std::string_view text) { return styling::bold(text); }
std::string underline(std::string_view text) { return styling::underline(text); }

std::string error_line(std::string_view text) { return styling::error_message(text); }
std::string hint_line(std::string_view text) { return styling::hint_message(text); }
std::string info_line(std::string_view text) { return styling::info_message(text); }

std::string gutter(std::string_view text) { return styling::format::format_with_gutter(text); }
std::string bash_gutter(std::string_view command) { return styling::format::format_bash_with_gutter(command); }

std::string shell_quote(std::string_view text) { return path::shell_quote(text); }

std::string suggest_command(std::string_view subcommand, const std::vector<std::string>& flags,
                            const std::vector<std::string>& args) {
  // Callers of this wrapper have no way to set the leading optional argument, so it is passed
  // empty each time.
  return styling::suggest_command(std::nullopt, subcommand, flags, args);
}

std::string display_path(const std::filesystem::path& path) { return path::format_path_for_display(path); }

namespace {

// Decodes the code point at `i` (setting `len`); an invalid byte counts as itself.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so the loop below never reads
  // past s.
  if (i + n > s.size()) n = 1;
  len = static_cast<size_t>(n);
  if (n == 1) return c;
  char32_t cp = c & (0xff >> (n + 1));
  // Each following byte adds its low six bits: C2 A0 starts as 2, then (2 << 6) | 0x20 gives 0xA0,
  // the no-break space.
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    if (!unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // If the first loop used up the whole text, end stays equal to begin and the result is empty.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t len = 1;
    bool space = unicode_space(decode_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string strip_ansi(std::string_view text) { return styling::ansi::strip(text); }

}  // namespace qv::errors::style
