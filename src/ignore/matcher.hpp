#pragma once
// Gitignore-style patterns matched the way git matches a root `.gitignore`: "#" comments,
// "!" re-includes, a trailing "/" for directories only, a "/" elsewhere anchoring the
// pattern at the root (otherwise it matches a name at any depth), "*", "?", "[...]" and
// "**" as in git's wildmatch, and the last matching line wins.
//
//   ignore::Matcher m;
//   QV_TRY_VOID(m.add_line("config/"));
//   m.is_ignored("config/local.env", false);  // true: its directory is ignored

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace qv::ignore {

class Matcher {
 public:
  // Adds one line. Blank lines and comments add nothing; a pattern git could never match
  // (an unclosed "[", an unknown "[:class:]", a trailing lone "\") is refused with a short
  // reason ("unclosed character class", …).
  Result<void> add_line(std::string_view line);

  enum class Match { None, Ignored, Included };
  // The last line that matches the path itself (relative to the root, "/"-separated).
  Match match_path(std::string_view path, bool is_dir) const;
  // As git decides: ignored when a parent directory is ignored (nothing inside it can be
  // re-included), else when the last line matching the path itself ignores it.
  bool is_ignored(std::string_view path, bool is_dir) const;

 private:
  struct Pattern {
    std::string glob;   // without "!", the leading "/" and the trailing "/"
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // held a "/" before its end: matched against the whole path
  };
  std::vector<Pattern> patterns_;
};

// git's wildmatch with WM_PATHNAME: "*" and "?" never match "/", "**" between slashes (or
// at either end) matches across them.
bool wildmatch(std::string_view pattern, std::string_view text);

}  // namespace qv::ignore
