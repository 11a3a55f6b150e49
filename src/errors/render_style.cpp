/*
 * Builds ANSI-styled error text, and the shell-ready commands and paths shown in it, from the
 * standard library and POSIX alone. The inline styles close with a code for their own attribute
 * instead of a full reset, so bold text inside a red line leaves the red running. Both
 * suggest_command and display_path quote through shell_quote. trim_unicode and strip_ansi work the
 * other way, taking whitespace and escape sequences off text.
 */
#include "errors/render_style.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::errors::style {

namespace {

constexpr std::string_view kGutter = "\x1b[107m \x1b[0m ";

std::string wrap(std::string_view open, std::string_view text, std::string_view close) {
  std::string out;
  out.reserve(open.size() + text.size() + close.size());
  out.append(open).append(text).append(close);
  return out;
}

// A non-empty HOME wins over the password database. With neither, the path is empty and
// display_path shortens nothing.
std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return {};
}

bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == ',' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string bold(std::string_view text) { return wrap("\x1b[1m", text, "\x1b[22m"); }
std::string underline(std::string_view text) { return wrap("\x1b[4m", text, "\x1b[24m"); }

std::string error_line(std::string_view text) {
  return "\x1b[31m✗\x1b[39m " + wrap("\x1b[31m", text, "\x1b[39m");
}
// Code 22 ends bold as well as dim, so bold text inside a hint would stop the dimming; underline
// closes with 24 and leaves it on.
std::string hint_line(std::string_view text) { return "\x1b[2m↳\x1b[22m " + wrap("\x1b[2m", text, "\x1b[22m"); }
std::string info_line(std::string_view text) { return "\x1b[2m○\x1b[22m " + std::string(text); }

std::string gutter(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.empty() || start > 0) out += '\n';
    out.append(kGutter).append(line);
    // A final newline opens no further row: "a\nb\n" gives two rows, just as "a\nb" does.
    if (nl == std::string_view::npos || nl + 1 == text.size()) break;
    start = nl + 1;
  }
  return out;
}

std::string bash_gutter(std::string_view command) { return gutter(command); }

std::string shell_quote(std::string_view text) {
  if (text.empty()) return "''";
  if (plain_word(text)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // Either character closes the quotes, follows a backslash and reopens them, so it's becomes
    // 'it'\''s'.
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string suggest_command(std::string_view subcommand, const std::vector<std::string>& flags,
                            const std::vector<std::string>& args) {
  std::string out = "qv ";
  out.append(subcommand);
  for (const auto& f : flags) out.append(" ").append(f);
  bool separated = false;
  for (const auto& a : args) {
    // One -- goes before the first argument with a leading dash, so none is read as a flag: x, -y,
    // -z gives x -- -y -z.
    if (!separated && !a.empty() && a.front() == '-') {
      out += " --";
      separated = true;
    }
    out.append(" ").append(shell_quote(a));
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) {
  std::filesystem::path home = home_dir();
  if (!home.empty() && path.is_absolute()) {
    auto rel = path.lexically_relative(home);
    std::string r = rel.generic_string();
    // The tilde stays outside the quotes, where a shell still expands it: with home /home/u,
    // "/home/u/a b" becomes ~/'a b'.
    if (!rel.empty() && r != "." && r.rfind("..", 0) != 0) return "~/" + shell_quote(r);
    if (r == ".") return "~";
  }
  return shell_quote(path.string());
}

namespace {

// Decodes the code point at `i` (advancing `len`); invalid bytes count as themselves.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; a sequence cut off by the end of the text falls
  // back to one byte, which keeps the reads below inside it.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  len = static_cast<size_t>(n);
  if (n == 1) return c;
  // The mask drops the length bits: for E3 80 80, n is 3, 0xE3 & 0x0F is 3, and two shifts by 6
  // give U+3000.
  char32_t cp = c & (0xff >> (n + 1));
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
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t len = 1;
    bool space = unicode_space(decode_at(text, i, len));
    i += len;
    // Moves only past non-space, so inner spaces stay and trailing ones drop: " a b " ends with
    // begin 1, end 4.
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // Skips parameters up to the final byte, 0x40 to 0x7e; the for loop's own step then passes
      // that byte.
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      i = j;
    } else if (i + 1 < text.size() && text[i + 1] == ']') {
      // This form ends at BEL or at ESC backslash; an unterminated one swallows the rest of the
      // text.
      size_t j = i + 2;
      while (j < text.size() && text[j] != '\x07' && !(text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\'))
        ++j;
      i = (j < text.size() && text[j] == '\x1b') ? j + 1 : j;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace qv::errors::style
