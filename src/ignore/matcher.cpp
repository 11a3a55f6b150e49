/*
 * Parses ignore lines into glob patterns and decides from them whether a path is ignored. add_line
 * turns the markers of a line into flags, lets glob_problem refuse a malformed glob, and appends
 * the rest to patterns_. match_path tries that list from the back with wildmatch, so the order in
 * which lines are added decides the outcome. is_ignored asks it about the parent directories from
 * the top down, then about the path itself. dowild matches by recursing at stars, and its abort
 * codes cut off retries that cannot succeed.
 */
#include "ignore/matcher.hpp"

#include <cstring>
#include <optional>

namespace qv::ignore {

namespace {

using uchar = unsigned char;

// kNoMatch lets an enclosing star try again one character further on. kAbortAll says the text ran
// out or the set is malformed, so no star need retry. kAbortToStarStar says a single "*" met a
// slash, which only a "**" can pass.
enum : int { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

// The character classes of "[[:name:]]", ASCII only as in git.
std::optional<bool> in_class(std::string_view name, uchar c) {
  bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  bool alpha = upper || lower, print = c >= 0x20 && c < 0x7f;
  if (name == "alnum") return alpha || digit;
  if (name == "alpha") return alpha;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return print && c != ' ';
  if (name == "lower") return lower;
  if (name == "print") return print;
  if (name == "punct") return print && c != ' ' && !alpha && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return std::nullopt;
}

// git's dowild under WM_PATHNAME, on NUL-terminated texts.
int dowild(const uchar* p, const uchar* text, const uchar* start) {
  uchar p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    uchar t_ch = *text;
    // A star may still match nothing, but any other pattern character needs text, and a longer
    // star earlier on would leave even less.
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // A backslash at the pattern's end loads the terminator here. t_ch is not NUL at this
        // point, so the comparison below returns before the loop can step past the end.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash = false;
        if (*++p == '*') {
          // p is on the second star, so p[-2] is the character before the first one, and a
          // distance below 2 means the stars open the pattern. Recursive calls pass start on for
          // this test. In "a**b" it fails, and the stars act as one "*".
          bool after_slash = p - start < 2 || p[-2] == '/';
          while (*++p == '*') {
          }
          if (after_slash && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may also match no directory at all.
            if (p[0] == '/' && dowild(p + 1, text, start) == kMatch) return kMatch;
            match_slash = true;
          }
        }
        if (*p == '\0') {
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One "*" before a slash takes the rest of this path component.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the loop steps over both slashes
        }
        while (t_ch != '\0') {
          int matched = dowild(p, text, start);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            // With "*b" on "a/b" the attempts at "a" and "/" fail, and the star cannot take the
            // slash, so it stops here instead of reaching "b".
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        uchar prev_ch = 0;
        bool matched = false;
        // The body runs before the test for "]", so a "]" placed first is a member, as in "[]a]".
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range is no start of the next one
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') p++;
            if (!p_ch) return kAbortAll;
            // In "[:digit:]" s is on "d" and p on the "]" six further, giving a name of five. In
            // "[[:]" the length is below zero, and p[-1] would be the opening colon.
            if (p - s - 1 < 0 || p[-1] != ':') {
              // No ":]": the "[" is an ordinary member of the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            auto member = in_class(std::string_view(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s - 1)),
                                   t_ch);
            if (!member) return kAbortAll;
            if (*member) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // A negated set such as "[!a]" does not match "/" either.
        if (matched == negated || t_ch == '/') return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

// Why git could never match the glob, or none.
std::optional<std::string> glob_problem(std::string_view glob) {
  for (size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '\\') {
      if (i + 1 == glob.size()) return "dangling escape";
      ++i;
      continue;
    }
    if (c != '[') continue;
    size_t j = i + 1;
    if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
    bool first = true;
    while (true) {
      if (j >= glob.size()) return "unclosed character class";
      char m = glob[j];
      if (m == ']' && !first) break;
      first = false;
      if (m == '\\') {
        if (j + 1 >= glob.size()) return "unclosed character class";
        j += 2;
        continue;
      }
      if (m == '[' && j + 1 < glob.size() && glob[j + 1] == ':') {
        size_t close = glob.find(']', j + 2);
        if (close == std::string_view::npos) return "unclosed character class";
        if (close >= j + 3 && glob[close - 1] == ':') {
          // Only whether the name is known matters here; 'a' is just some character to test.
          if (!in_class(glob.substr(j + 2, close - j - 3), 'a')) return "invalid character class";
          j = close + 1;
          continue;
        }
      }
      ++j;
    }
    i = j;
  }
  return std::nullopt;
}

// git drops trailing blanks unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = line.size();
  std::optional<size_t> last_space;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      // Remembers where the current run of spaces began; any other character clears it, so only a
      // run that reaches the end is cut. After "a\" and two spaces the first space stays, as the
      // backslash skips it.
      if (!last_space) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i == line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  if (last_space) end = *last_space;
  return line.substr(0, end);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  std::string p(pattern), t(text);
  auto* start = reinterpret_cast<const uchar*>(p.c_str());
  return dowild(start, reinterpret_cast<const uchar*>(t.c_str()), start) == kMatch;
}

Result<void> Matcher::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return ok();
  line = trim_trailing_spaces(line);
  Pattern pattern;
  if (!line.empty() && line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pattern.dir_only = true;
    line.remove_suffix(1);
  }
  // A line of spaces, a lone "!" or a lone "/" is empty by now and adds nothing; front() below
  // needs at least one character.
  if (line.empty()) return ok();
  // Tested after the trailing slash is gone and before the leading one goes: "build/" stays
  // unanchored, "/build" is anchored with the glob "build".
  pattern.anchored = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (auto problem = glob_problem(line)) return Error::msg(*problem);
  pattern.glob = std::string(line);
  patterns_.push_back(std::move(pattern));
  return ok();
}

Matcher::Match Matcher::match_path(std::string_view path, bool is_dir) const {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (wildmatch(it->glob, it->anchored ? path : name)) return it->negated ? Match::Included : Match::Ignored;
  }
  return Match::None;
}

bool Matcher::is_ignored(std::string_view path, bool is_dir) const {
  // For "a/b/c" this asks about "a" and "a/b" as directories. A leading slash gives an empty
  // prefix, which is skipped, and a re-included parent does not end the walk.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (slash > 0 && match_path(path.substr(0, slash), true) == Match::Ignored) return true;
  return match_path(path, is_dir) == Match::Ignored;
}

}  // namespace qv::ignore
