/*
 * Turns paths into text for people, terminals and shell commands, turns text into file names, and
 * compares paths by their components alone. The three path formatters first try the "~" form and
 * otherwise quote the whole path; they differ in what happens to bytes a reader or terminal cannot
 * take. Quoting rests on one test of which characters may stay bare. The home directory is looked
 * up again on each call, so a changed HOME takes effect at once.
 */
#include "path/path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "utils/hash.hpp"
#include "utils/exe_name.hpp"
#include "utils/text.hpp"

namespace qv::path {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, but with `found` null. The strings of `pw` lie in
  // `buf`, so the result is built as a path of its own before `buf` goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> xdg_base_dir(const char* variable, std::string_view under_home) {
  // An empty value is not absolute either and falls through to the home directory.
  if (const char* xdg = std::getenv(variable); xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / under_home;
}

namespace {
// "~" is not in the set, so a file really named "~" gets quoted and does not expand.
bool bare_shell_char(unsigned char c) { return std::isalnum(c) || std::string_view("-_=/,.+").find(c) != std::string_view::npos; }

bool needs_quoting(std::string_view s) {
  // Without quotes an empty word would vanish from the command line.
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c >= 0x80 || !bare_shell_char(c)) return true;
  return false;
}

// The path with "/" between its components, as its bytes.
std::string slash_bytes(const fs::path& p) {
  std::string out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s == "/") {
      out.assign(1, '/');
      continue;
    }
    // Skips the empty component a trailing separator leaves: "/a//b/" comes out as "/a/b".
    if (s.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += s;
  }
  return out;
}
}  // namespace

std::string shell_quote(std::string_view word) {
  if (!needs_quoting(word)) return std::string(word);
  // Nothing can be escaped inside single quotes, so they are closed, the character is written with
  // a backslash, and they are opened again: "it's" becomes `'it'\''s'`.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '!')
      out += "'\\!'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string shell_quote_inert(std::string_view word) {
  if (!needs_quoting(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    switch (c) {
      case '\'': out += "'\\''"; break;
      case '!': out += "'\\!'"; break;
      case '$':
      case '`':
      case '"':
      case '\\':
        // a$b becomes `'a'\$'b'`. Inside double quotes the single quotes are plain text, and the
        // backslash alone keeps the character from acting.
        out += "'\\";
        out += c;
        out += '\'';
        break;
      default: out += c;
    }
  }
  out += '\'';
  return out;
}

namespace {
// Bytes as printf's format gives them back: letters, digits and "-_./" as they are, tab, line
// feed and carriage return by their escapes, every other byte in octal.
std::string printf_format(std::string_view bytes) {
  // "%", "\" and "'" leave as \045, \134 and \047, so printf sees no directive and the quotes
  // around the format stay closed off. Octal has three digits each time, so a digit that follows
  // is not read as part of the escape.
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (b < 0x80 && (std::isalnum(b) || std::string_view("-_./").find(c) != std::string_view::npos)) out += c;
    else out += fmt::format("\\{:03o}", b);
  }
  return out;
}

// The length of the character that starts with `lead`, a byte of well-formed UTF-8.
size_t char_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}
}  // namespace

std::string shell_quote_for_terminal(std::string_view word) {
  // The escapes are ranges [start, end) of the word. Pieces are written with no space between
  // them, so the shell joins them into one word: "a\nb" has the range [1, 2), which grows to 3 to
  // take in "b", and gives `a"$(printf '\nb')"`.
  auto escapes = utils::line_display_escapes(word);
  if (escapes.empty()) return shell_quote(word);
  std::string out;
  size_t at = 0;  // word[at, …) still to be written
  for (auto [start, end] : escapes) {
    // An empty stretch is skipped, as `shell_quote` would write it as ''.
    if (start > at) out += shell_quote(word.substr(at, start - at));
    size_t trailing = 0;
    if (word[end - 1] == '\n') {
      if (end < word.size()) {
        // A command substitution drops the line feeds it ends with: the next character goes with them.
        end += std::min(char_length(static_cast<unsigned char>(word[end])), word.size() - end);
      } else {
        // Nothing follows: no substitution keeps them, so they go inside quotes as they are.
        while (trailing < end - start && word[end - 1 - trailing] == '\n') ++trailing;
      }
    }
    // A final run of line feeds alone leaves nothing for printf; a tab before them still goes
    // through it.
    if (end - trailing > start)
      out += "\"$(printf '" + printf_format(word.substr(start, end - trailing - start)) + "')\"";
    if (trailing) out += "'" + std::string(trailing, '\n') + "'";
    at = end;
  }
  if (at < word.size()) out += shell_quote(word.substr(at));
  return out;
}

fs::path normalize_lexically(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already kept is not removed by the next: "a/../../b" gives "../b", while "/../a"
      // gives "/a". Where "a" is a symbolic link, "a/.." may be another place on disk than the
      // result.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!path.has_root_directory()) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& part : parts) out /= part;
  return out;
}

std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    // Components are compared whole, so "/a/bc" is not below "/a/b"; "." and ".." are compared
    // like other names.
    if (p == path.end() || *p != *q) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  // Equal paths leave an empty rest and do not count as inside.
  auto rest = strip_prefix(inner, outer);
  return rest && !rest->empty();
}

namespace {
// "~" for the home directory, "~/<rest>" below it where the rest needs no quoting.
std::optional<std::string> home_form(const fs::path& path) {
  if (auto home = home_dir()) {
    auto h = home->begin(), he = home->end();
    auto p = path.begin(), pe = path.end();
    // Components of home, ignoring a trailing empty one ("/home/me/").
    std::vector<fs::path> hc, pc;
    for (; h != he; ++h)
      if (!h->empty()) hc.push_back(*h);
    for (; p != pe; ++p)
      if (!p->empty()) pc.push_back(*p);
    // A home without components, as an empty entry in the password database gives, would otherwise
    // match each path.
    bool under = !hc.empty() && pc.size() >= hc.size();
    for (size_t i = 0; under && i < hc.size(); ++i) under = hc[i] == pc[i];
    if (under) {
      if (pc.size() == hc.size()) return "~";
      fs::path rest;
      for (size_t i = hc.size(); i < pc.size(); ++i) rest /= pc[i];
      std::string r = slash_bytes(rest);
      // A shell expands "~" only unquoted, so "/home/me/a b" is left to the caller to quote in
      // full.
      if (!needs_quoting(r)) return "~/" + r;
    }
  }
  return std::nullopt;
}

// The display form as bytes: a name that is no UTF-8 keeps them.
std::string display_bytes(const fs::path& path) {
  if (auto short_form = home_form(path)) return *short_form;
  return shell_quote(slash_bytes(path));
}
}  // namespace

std::string format_path_for_display(const fs::path& path) { return utils::utf8_lossy(display_bytes(path)); }

std::string format_path_for_terminal(const fs::path& path) {
  return utils::escape_line_for_display(display_bytes(path));
}

std::string format_path_for_command(const fs::path& path) {
  // The short form holds bare characters only, so it has nothing to escape for the terminal.
  if (auto short_form = home_form(path)) return *short_form;
  return shell_quote_for_terminal(slash_bytes(path));
}

std::optional<std::string> file_name_without_exe(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) {
    // "dir/" has an empty filename; take the last non-empty component.
    for (const auto& part : path)
      if (!part.empty() && part != "/") name = part;
  }
  // Both "" and "/" end here.
  if (name.empty()) return std::nullopt;
  std::string s(utils::strip_exe_suffix(utils::utf8_lossy(name.string())));
  if (s.empty()) return std::nullopt;
  return s;
}

namespace {
bool reserved_device_name(std::string_view s) {
  // Windows reserves these names in either case and with an extension: "CON.txt" is cut to "con"
  // and matches, "console" does not.
  std::string lower = utils::ascii_lower(s);
  std::string_view base = lower;
  if (auto dot = base.find('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") &&
      std::isdigit(static_cast<unsigned char>(base[3])))
    return true;
  return false;
}
}  // namespace

std::string sanitize_for_filename(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::string_view("/?<>\\:*|\"").find(static_cast<char>(c)) != std::string_view::npos || c < 0x20) {
      out += '-';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The two bytes are one control character, U+0080 to U+009F in UTF-8, and become a single
      // "-".
      out += '-';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Names of dots alone, "." and ".." among them, would point at directories.
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.assign(1, '-');
  if (reserved_device_name(out)) out.assign(1, '-');
  size_t keep = out.find_last_not_of(". ");
  if (keep == std::string::npos) {
    if (!out.empty()) out.assign(1, '-');
  } else if (keep + 1 < out.size()) {
    // "a. " is cut to "a" and becomes "a-", as Windows drops dots and spaces at the end of a name.
    out.resize(keep + 1);
    out += '-';
  }
  // "a-b" returns here as it is, while "a/b" also becomes "a-b" but goes on to get the hash that
  // tells them apart. Empty text goes on too, as "_empty".
  if (out == text && !text.empty()) return out;
  std::string result = out.empty() ? "_empty" : out;
  if (result.back() != '-') result += '-';
  result += utils::short_hash(text);
  return result;
}

}  // namespace qv::path
