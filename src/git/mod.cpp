/*
 * Text rules for git's config keys, boolean words and branch names, and a reader of the branch
 * that a rebase in progress belongs to. The functions share no state, and only `rebase_head_name`
 * touches the disk. `is_valid_branch_name` judges a name without starting git: first its ends and
 * forbidden pairs, then its characters, then each part between slashes.
 */
#include "git/git.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "git/parse.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
using utils::ascii_lower;
using utils::read_file;

// Decodes the next scalar value of valid UTF-8 at `i`, advancing it.
char32_t next_scalar(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return v;
}
}  // namespace

// The part between the first and the last dot is a subsection, whose case git keeps:
// `Branch.Feature.X.Remote` becomes `branch.Feature.X.remote`. With fewer than two dots the whole
// key is lowered.
std::string normalize_config_key(std::string_view key) {
  size_t first = key.find('.');
  size_t last = key.rfind('.');
  if (first == std::string_view::npos || first == last) return ascii_lower(key);
  return ascii_lower(key.substr(0, first)) + std::string(key.substr(first, last - first + 1)) +
         ascii_lower(key.substr(last + 1));
}

// Not the opposite of `parse_bool`: a text such as `2` is neither, while an empty one is false.
bool says_false(std::string_view text) {
  std::string t = ascii_lower(utils::trim(text));
  return t.empty() || t == "false" || t == "no" || t == "off" || t == "0";
}

bool parse_bool(std::string_view text) {
  std::string t = ascii_lower(utils::trim(text));
  return t == "true" || t == "yes" || t == "on" || t == "1";
}

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  // `next_scalar` checks nothing, so invalid bytes must become U+FFFD before the walk.
  std::string safe = utils::is_valid_utf8(name) ? std::string(name) : utils::utf8_lossy(name);
  for (size_t i = 0; i < safe.size();) {
    char32_t c = next_scalar(safe, i);
    if (c < 0x20 || c == 0x7E || c == 0x7F) return false;
    switch (c) {
      case ' ': case '*': case ':': case '?': case '[': case '\\': case '^':
        return false;
      default:
        break;
    }
  }
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view comp = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part refuses a leading, trailing or doubled slash alike.
    if (comp.empty() || comp.front() == '.') return false;
    if (comp.size() >= 5 && comp.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> rebase_head_name(const fs::path& git_dir) {
  auto text = read_file(git_dir / "rebase-merge" / "head-name");
  // The two rebase backends keep their state in different directories; the merge one is asked
  // first.
  if (!text) text = read_file(git_dir / "rebase-apply" / "head-name");
  if (!text) return std::nullopt;
  std::string_view s = utils::trim(*text);
  // A rebase started on a detached HEAD writes the words "detached HEAD" here.
  if (!s.starts_with("refs/heads/") || s.size() == 11) return std::nullopt;
  s.remove_prefix(11);
  return utils::utf8_lossy(s);
}

}  // namespace qv::git
