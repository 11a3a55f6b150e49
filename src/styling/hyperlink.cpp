/*
 * Builds OSC 8 links, decides whether the terminal should get them, and takes them out of text
 * again. Link output goes through the target encoder before the text is framed by an opening and
 * an empty closing sequence; the conditional form asks the terminal check first and falls back to
 * the bare text. Stripping works the other way, pairing each opening sequence with the next one
 * found.
 */
#include "styling/hyperlink.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "errors/control_chars.hpp"
#include "styling/color.hpp"
#include "styling/text.hpp"

namespace qv::styling::hyperlink {

std::string link_target(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  auto encode = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  };
  // Walks by decoded code point, so a multi-byte control is encoded whole: ESC gives "%1B" and
  // U+0085 gives "%C2%85". A "%" already in the URL passes through, so existing escapes are not
  // doubled.
  for (size_t pos = 0; pos < url.size();) {
    size_t len = 1;
    int32_t cp = text::decode(url, pos, len);
    if (len == 0) len = 1;
    std::string_view piece = url.substr(pos, len);
    // Control characters (C0, DEL, C1) could end the sequence and start another; a byte
    // that is not UTF-8 might be read as one by the terminal.
    if (cp < 0 || errors::is_control_char(static_cast<char32_t>(cp)))
      encode(piece);
    else
      out += piece;
    pos += len;
  }
  return out;
}

std::string link(std::string_view url, std::string_view text) {
  std::string out = "\x1b]8;;";
  out += link_target(url);
  out += "\x1b\\";
  out += text;
  out += "\x1b]8;;\x1b\\";
  return out;
}

bool supports_hyperlinks() {
  // Checked before the colour test, so it can turn links on even where colour is off; a set but
  // empty value also counts as on.
  if (const char* f = std::getenv("FORCE_HYPERLINK")) return std::strcmp(f, "0") != 0;
  if (!color_enabled(2)) return false;
  auto env_is = [](const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
  };
  // Presence alone counts for these three, whatever their value.
  if (std::getenv("DOMTERM") || std::getenv("WT_SESSION") || std::getenv("KONSOLE_VERSION")) return true;
  if (const char* v = std::getenv("VTE_VERSION"); v && std::atoi(v) >= 5000) return true;
  for (const char* prog : {"Hyper", "iTerm.app", "terminology", "WezTerm", "vscode", "ghostty", "zed"})
    if (env_is("TERM_PROGRAM", prog)) return true;
  for (const char* term : {"xterm-kitty", "alacritty", "alacritty-direct", "xterm-ghostty", "foot", "wezterm"})
    if (env_is("TERM", term)) return true;
  return false;
}

std::string link_if_supported(std::string_view url, std::string_view text) {
  return supports_hyperlinks() ? link(url, text) : std::string(text);
}

namespace {
struct Osc8 {
  size_t start, end;
};

// Parses an OSC 8 sequence at `pos` ("\x1b]8;" params ";" target terminator).
std::optional<Osc8> parse_at(std::string_view t, size_t pos) {
  size_t i = pos + 4;  // after "\x1b]8;"
  size_t semi = t.find(';', i);
  if (semi == std::string_view::npos) return std::nullopt;
  for (size_t j = semi + 1; j < t.size(); ++j) {
    if (t[j] == '\x07') return Osc8{pos, j + 1};
    if (t[j] == '\x1b') {
      if (j + 1 < t.size() && t[j + 1] == '\\') return Osc8{pos, j + 2};
      return std::nullopt;
    }
  }
  return std::nullopt;
}
}  // namespace

std::string strip_hyperlinks(std::string_view text) {
  static constexpr std::string_view kOpen = "\x1b]8;";
  if (text.find(kOpen) == std::string_view::npos) return std::string(text);
  std::string s(text);
  for (;;) {
    size_t a = s.find(kOpen);
    if (a == std::string::npos) break;
    auto first = parse_at(s, a);
    if (!first) break;
    size_t b = s.find(kOpen, first->end);
    std::optional<Osc8> second = b == std::string::npos ? std::nullopt : parse_at(s, b);
    if (!second) {
      s.erase(first->start, first->end - first->start);
      break;
    }
    // The inner text holds no further opener, since the second was the first one found after it.
    // Each pass thus removes two sequences and shortens the string, which ends the loop.
    std::string inner = s.substr(first->end, second->start - first->end);
    s.replace(first->start, second->end - first->start, inner);
  }
  return s;
}

}  // namespace qv::styling::hyperlink
