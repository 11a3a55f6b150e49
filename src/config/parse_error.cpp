#include "config/parse_error.hpp"

#include <cstdlib>

namespace qv::config {

namespace {

// A text as a POSIX shell word: unchanged when made only of safe characters, else quoted.
std::string shell_word(std::string_view s) {
  bool safe = !s.empty();
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '=' || c == '/' || c == ',' || c == '.' || c == '+'))
      safe = false;
  if (safe) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '!') out += std::string("'\\") + c + "'";
    else out += c;
  }
  return out + "'";
}

// How a path is shown to people: "~" for the home directory, "~/rest" below it, shell-quoted
// where needed. The shared path helper takes this over once the path module has it.
std::string display_path(const std::filesystem::path& path) {
  const char* home = std::getenv("HOME");
  std::string p = path.generic_string();
  if (home && *home) {
    std::filesystem::path h(home);
    auto rel = path.lexically_normal().lexically_relative(h.lexically_normal());
    if (path.is_absolute() && !rel.empty() && *rel.begin() != "..") {
      if (rel == ".") return "~";
      std::string rest = rel.generic_string();
      std::string quoted = shell_word(rest);
      if (quoted == rest) return "~/" + rest;
    }
  }
  return shell_word(p);
}

// Each line in the gutter ("\e[107m \e[0m "), joined by line feeds; a final line feed does not
// start another line. The shared styling helper (with terminal-width wrapping) takes this over.
std::string gutter(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.empty()) out += '\n';
    out += "\x1b[107m \x1b[0m ";
    out += line;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string_view kind_word(ConfigKind kind) {
  switch (kind) {
    case ConfigKind::User: return "User config";
    case ConfigKind::System: return "System config";
    case ConfigKind::Project: return "Project config";
    case ConfigKind::Approvals: return "Approvals";
  }
  return "Config";
}

std::string ConfigParseError::header() const {
  return std::string(kind_word(source)) + " @ \x1b[1m" + display_path(path) + "\x1b[22m failed to parse";
}

std::string ConfigParseError::with_details(std::string_view first_line, const ConfigReadError& error) {
  return std::string(first_line) + "\n" + gutter(error.display());
}

std::string ConfigParseError::render_warning() const {
  return with_details("\x1b[33m\xE2\x96\xB2\x1b[39m \x1b[33m" + header() + ", skipping\x1b[39m", error);
}

std::string ConfigParseError::render_error() const {
  return with_details("\x1b[31m\xE2\x9C\x97\x1b[39m \x1b[31m" + header() + "\x1b[39m", error);
}

std::string ConfigParseError::message() const {
  return std::string(kind_word(source)) + " @ " + display_path(path) + " failed to parse";
}

}  // namespace qv::config
