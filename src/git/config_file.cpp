#include "git/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::config_file {

namespace {

bool is_name_char(char c) { return utils::is_ascii_alpha(c) || utils::is_ascii_digit(c) || c == '-'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

bool plain_name(std::string_view s) {
  if (s.empty() || !utils::is_ascii_alpha(s.front())) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

bool plain_subsection(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

bool plain_value(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_name_char(c) && c != '.' && c != '/') return false;
  return true;
}

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// Nothing, or only a comment, is left on the line.
bool ends_line(std::string_view rest) {
  rest = skip_space(rest);
  return rest.empty() || rest.front() == '#' || rest.front() == ';';
}

enum class Kind { Blank, Header, Key };

struct Line {
  Kind kind = Kind::Blank;
  bool ours = false;  // a header of the key's section, or the key itself inside it
};

// A header in one of the two forms read here: `[name]` and `[name "subsection"]`; none for
// any other (the dotted form, escapes, a key after the bracket).
std::optional<Line> read_header(std::string_view s, const Key& key) {
  s.remove_prefix(1);
  size_t n = 0;
  while (n < s.size() && is_name_char(s[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string section = utils::ascii_lower(s.substr(0, n));
  s.remove_prefix(n);
  std::optional<std::string_view> subsection;
  if (!s.empty() && is_space(s.front())) {
    s = skip_space(s);
    if (s.empty() || s.front() != '"') return std::nullopt;
    s.remove_prefix(1);
    size_t close = s.find_first_of("\"\\");
    if (close == std::string_view::npos || s[close] != '"') return std::nullopt;
    subsection = s.substr(0, close);
    s.remove_prefix(close + 1);
  }
  if (s.empty() || s.front() != ']') return std::nullopt;
  if (!ends_line(s.substr(1))) return std::nullopt;
  bool ours = section == key.section &&
              (key.subsection.empty() ? !subsection : subsection && *subsection == key.subsection);
  return Line{Kind::Header, ours};
}

// A key line: a name, then nothing, a comment or "=" and a value.
std::optional<Line> read_key(std::string_view s, const Key& key, bool in_section) {
  size_t n = 0;
  while (n < s.size() && is_name_char(s[n])) ++n;
  std::string_view name = s.substr(0, n);
  std::string_view rest = skip_space(s.substr(n));
  if (!rest.empty() && rest.front() != '=' && !ends_line(rest)) return std::nullopt;
  return Line{Kind::Key, in_section && utils::ascii_lower(name) == key.name};
}

std::optional<std::vector<Line>> read_lines(const std::vector<std::string_view>& lines, const Key& key) {
  std::vector<Line> out;
  out.reserve(lines.size());
  bool in_section = false, any_section = false;
  for (std::string_view raw : lines) {
    // A continued value could make the next line part of it.
    if (!raw.empty() && raw.back() == '\\') return std::nullopt;
    std::string_view s = skip_space(raw);
    if (s.empty() || s.front() == '#' || s.front() == ';') {
      out.push_back({});
      continue;
    }
    std::optional<Line> line;
    if (s.front() == '[') {
      line = read_header(s, key);
      if (line) in_section = line->ours, any_section = true;
    } else if (utils::is_ascii_alpha(s.front()) && any_section) {
      line = read_key(s, key, in_section);
    }
    if (!line) return std::nullopt;
    out.push_back(*line);
  }
  return out;
}

// The text's lines, each as read for `key`; none when the text holds a byte or a line this
// reading is not sure of.
struct ReadText {
  std::vector<std::string_view> lines;
  std::vector<Line> read;
};

std::optional<ReadText> read_text(std::string_view text, const Key& key) {
  if (text.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
  ReadText out;
  out.lines = utils::split(text, '\n');
  if (!text.empty() && text.back() == '\n') out.lines.pop_back();  // the empty piece after the last newline
  if (text.empty()) out.lines.clear();
  auto read = read_lines(out.lines, key);
  if (!read) return std::nullopt;
  out.read = std::move(*read);
  return out;
}

Key lowered(const Key& key) { return {utils::ascii_lower(key.section), key.subsection, utils::ascii_lower(key.name)}; }

// The value a key line sets, when it is plain: after "=", up to a comment, without the space
// around it; none for a line without "=" (git's bare boolean), a quote or an escape.
std::optional<std::string> plain_value_of(std::string_view line) {
  line = skip_space(line);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = skip_space(line.substr(eq + 1));
  rest = rest.substr(0, rest.find_first_of("#;"));
  if (rest.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

std::optional<std::optional<std::string>> value_in(std::string_view text, const Key& key) {
  const Key k = lowered(key);
  if (!plain_name(k.section) || !plain_name(k.name)) return std::nullopt;
  auto text_read = read_text(text, k);
  if (!text_read) return std::nullopt;
  std::optional<std::string> value;
  for (size_t i = 0; i < text_read->read.size(); ++i) {
    const Line& line = text_read->read[i];
    if (line.kind != Kind::Key || !line.ours) continue;
    auto set = plain_value_of(text_read->lines[i]);
    if (!set) return std::nullopt;
    value = std::move(*set);  // the last one counts
  }
  return value;
}

std::optional<std::optional<std::string>> read_value(const std::filesystem::path& file, const Key& key) {
  auto text = utils::read_regular_file(file, utils::Links::Refuse);
  if (!text) return std::nullopt;
  return value_in(*text, key);
}

std::optional<std::string> with_value(std::string_view text, const Key& key, std::string_view value) {
  const Key k = lowered(key);
  if (!plain_name(k.section) || !plain_name(k.name) || !plain_subsection(k.subsection) || !plain_value(value))
    return std::nullopt;
  auto text_read = read_text(text, k);
  if (!text_read) return std::nullopt;
  const std::vector<std::string_view>& lines = text_read->lines;
  const std::vector<Line>& read = text_read->read;

  // The line that sets the key, and the last line of the key's last section.
  std::optional<size_t> set_at, section_end;
  bool in_ours = false;
  for (size_t i = 0; i < read.size(); ++i) {
    const Line& line = read[i];
    if (line.kind == Kind::Header) in_ours = line.ours;
    if (line.kind == Kind::Blank || !in_ours) continue;
    section_end = i;
    if (line.kind == Kind::Key && line.ours) {
      if (set_at) return std::nullopt;  // git refuses to replace a key set twice
      set_at = i;
    }
  }

  // As git edits: the file's own lines keep their endings (a last line without one stays so),
  // and every line written here ends with a newline, after one put before it where needed.
  const std::string entry = "\t" + k.name + " = " + std::string(value);
  const bool final_newline = !text.empty() && text.back() == '\n';
  std::string out;
  out.reserve(text.size() + entry.size() + k.subsection.size() + 16);
  auto append_own = [&](std::string_view l) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(l).push_back('\n');
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (set_at == i) {
      append_own(entry);
    } else {
      out.append(lines[i]);
      if (i + 1 < lines.size() || final_newline) out.push_back('\n');
    }
    if (!set_at && section_end == i) append_own(entry);
  }
  if (!set_at && !section_end) {
    append_own("[" + k.section + " \"" + k.subsection + "\"]");
    append_own(entry);
  }
  return out;
}

Result<bool> set_value(const std::filesystem::path& file, const Key& key, std::string_view value) {
  if (const char* env = std::getenv("GIT_CONFIG"); env && *env) return false;
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string lock_path = file.string() + ".lock";
  utils::UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock) return false;  // another writer holds it, or the lock cannot be made here: git decides
  auto give_up = [&] { ::unlink(lock_path.c_str()); };
  // Read under the lock: every writer of the file takes it first.
  auto fd = utils::open_regular_file(file, utils::Links::Refuse);
  if (!fd) return give_up(), false;
  struct stat opened{};
  if (::fstat(fd->get(), &opened) != 0) return give_up(), false;
  auto text = utils::read_open_file(fd->get());
  if (!text) return give_up(), false;
  auto edited = with_value(*text, key, value);
  if (!edited) return give_up(), false;
  std::string_view rest = *edited;
  while (!rest.empty()) {
    ssize_t n = ::write(lock.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      give_up();
      return utils::os_error(err).context("Failed to write " + lock_path);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fchmod(lock.get(), opened.st_mode & 07777) != 0 || ::close(lock.release()) != 0) {
    int err = errno;
    give_up();
    return utils::os_error(err).context("Failed to write " + lock_path);
  }
  if (::rename(lock_path.c_str(), file.c_str()) != 0) {
    int err = errno;
    give_up();
    return utils::os_error(err).context("Failed to replace " + file.string());
  }
  return true;
}

}  // namespace qv::git::config_file
