// The methods of strings, lists and maps that templates may call: Python's, as a sandbox
// allows them, less those that change a value (values here never change) and those that
// need a type the engine has not (bytes, translation tables). Positions and lengths count
// characters, not bytes.

#include <algorithm>
#include <utf8proc.h>

#include "tmpl/arglist.hpp"
#include "tmpl/builtin_helpers.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::detail {

namespace {

using Chars = std::vector<std::string_view>;

// Bytes that are not valid UTF-8 give -1 instead of a failure.
int32_t code_point(std::string_view ch) {
  utf8proc_int32_t cp = -1;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(ch.data()), static_cast<utf8proc_ssize_t>(ch.size()), &cp);
  return cp;
}

bool is_space(int32_t cp) {
  // The control characters, 0x85 among them, are listed by hand, because Unicode puts them in the
  // control category and not in one of the separator categories tested below.
  if ((cp >= 0x09 && cp <= 0x0d) || (cp >= 0x1c && cp <= 0x20) || cp == 0x85) return true;
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Wider than "\n" and "\r": vertical tab, form feed, the file, group and record separators, next
// line, and the Unicode line and paragraph separators break lines too.
bool is_line_break(int32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0b || cp == 0x0c || (cp >= 0x1c && cp <= 0x1e) || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
}

utf8proc_category_t category(std::string_view ch) { return utf8proc_category(code_point(ch)); }
bool is_letter(std::string_view ch) {
  auto c = category(ch);
  // Relies on utf8proc numbering its letter categories (upper, lower, title, modifier, other) one
  // after another.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}
bool is_decimal(std::string_view ch) { return category(ch) == UTF8PROC_CATEGORY_ND; }
bool is_numeric(std::string_view ch) {
  auto c = category(ch);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}
bool is_upper_char(std::string_view ch) {
  int32_t cp = code_point(ch);
  // The mapping finds characters with a lower case partner; the category adds capitals that have
  // none.
  return utf8proc_tolower(cp) != cp || category(ch) == UTF8PROC_CATEGORY_LU;
}
bool is_lower_char(std::string_view ch) {
  int32_t cp = code_point(ch);
  return utf8proc_toupper(cp) != cp || category(ch) == UTF8PROC_CATEGORY_LL;
}
bool is_cased(std::string_view ch) { return is_upper_char(ch) || is_lower_char(ch) || category(ch) == UTF8PROC_CATEGORY_LT; }

// The text of chars[from, to). An end past the last character is cut off, and an empty or reversed
// range gives an empty text.
std::string joined(const Chars& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
  return out;
}

// Python's slice bounds of `start` and `end` over `n` characters.
std::pair<size_t, size_t> bounds(const ArgList& a, size_t first, size_t n) {
  // Negative positions count from the end and everything is held within 0 and n. For n = 5, -2
  // becomes 3, -9 becomes 0 and 9 becomes 5. The start may still lie past the end, which callers
  // have to handle.
  auto at = [&](size_t i, int64_t fallback) {
    auto v = a.integer(i, {});
    int64_t x = v.value_or(fallback);
    if (x < 0) x += static_cast<int64_t>(n);
    return static_cast<size_t>(std::clamp<int64_t>(x, 0, static_cast<int64_t>(n)));
  };
  return {at(first, 0), at(first + 1, static_cast<int64_t>(n))};
}

// The character index of `needle` in chars[from, to), searching from the left or the right.
std::optional<size_t> find_in(const Chars& chars, size_t from, size_t to, const std::string& needle, bool right) {
  // In a reversed range nothing is found, not even an empty needle. With from equal to to, an
  // empty needle is found at `from`.
  if (from > to) return std::nullopt;
  std::vector<size_t> starts;  // byte offset of each character in the window
  std::string window;
  for (size_t i = from; i < to; ++i) {
    starts.push_back(window.size());
    window += chars[i];
  }
  size_t at = right ? window.rfind(needle) : window.find(needle);
  if (at == std::string::npos) return std::nullopt;
  // Turns the byte offset of the match back into a character index. In "héllo" the first "l" is at
  // byte 3; the starts are 0, 1, 3, 4, 5, so the index is 2. An empty needle searched from the
  // right matches at the end of the window, past all starts, and gives `to`.
  auto it = std::lower_bound(starts.begin(), starts.end(), at);
  return from + static_cast<size_t>(it - starts.begin());
}

Value pieces(std::vector<std::string> parts) {
  std::vector<Value> out;
  out.reserve(parts.size());
  for (auto& p : parts) out.emplace_back(std::move(p));
  return Value::list(std::move(out));
}

std::string fill_char(const ArgList& a, size_t i) {
  const Value* f = a.get(i, {});
  if (!f) return " ";
  // Measured in characters, so a fill of several bytes is accepted.
  if (!f->is_string() || characters(f->str()).size() != 1)
    fail(ErrorKind::InvalidOperation, "The fill character must be exactly one character long");
  return f->str();
}

// A missing or negative width becomes 0, which makes callers return the text unchanged. The charge
// comes before they build the padding.
size_t width_arg(const ArgList& a, size_t i) {
  int64_t w = a.integer(i, {}).value_or(0);
  if (w < 0) return 0;
  charge_bytes(static_cast<size_t>(w));
  return static_cast<size_t>(w);
}

std::string repeat_text(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// strip, lstrip and rstrip: white space, or the characters given.
std::string stripped(const std::string& s, const ArgList& a, bool left, bool right) {
  Chars chars = characters(s);
  const Value* set_v = a.given(1);
  // Must stay a named variable: `set` holds views into it.
  const std::string set_text = set_v ? text_of(*set_v) : std::string();
  const Chars set = characters(set_text);
  // The characters given are a set and not a prefix, so their order does not matter: "xyabcyx"
  // stripped of "xy" is "abc".
  auto strip_this = [&](std::string_view ch) {
    if (!set_v) return is_space(code_point(ch));
    return std::find(set.begin(), set.end(), ch) != set.end();
  };
  size_t from = 0, to = chars.size();
  if (left)
    while (from < to && strip_this(chars[from])) ++from;
  // Bounded by the new `from`, so a text that is stripped entirely ends as an empty range and not
  // a reversed one.
  if (right)
    while (to > from && strip_this(chars[to - 1])) --to;
  return joined(chars, from, to);
}

// split (from the left) and rsplit: at a separator, or at runs of white space.
Value split_text(const std::string& s, const ArgList& a, bool from_right) {
  const Value* sep_v = a.given(1, "sep");
  int64_t max = a.integer(2, "maxsplit").value_or(-1);
  // A negative maxsplit, the default, means no limit.
  size_t limit = max < 0 ? SIZE_MAX : static_cast<size_t>(max);
  std::vector<std::string> out;
  if (!sep_v) {
    Chars chars = characters(s);
    // Words are noted as ranges first, because whether and where the rest is kept whole depends on
    // how many there are. Runs of white space yield no empty pieces, and an empty text gives an
    // empty list.
    std::vector<std::pair<size_t, size_t>> words;  // character ranges
    for (size_t i = 0; i < chars.size();) {
      while (i < chars.size() && is_space(code_point(chars[i]))) ++i;
      if (i == chars.size()) break;
      size_t start = i;
      while (i < chars.size() && !is_space(code_point(chars[i]))) ++i;
      words.emplace_back(start, i);
    }
    // For SIZE_MAX the sum wraps to 0 and the first test would hold for any word at all, so the
    // second one is needed.
    if (words.size() > limit + 1 && limit != SIZE_MAX) {
      // The rest keeps its white space on the far side, as Python's does.
      if (from_right) {
        // The last `limit` words are split off and the rest stays one piece from the very start of
        // the text. " a b  c " with a limit of 1 has three words, so keep is 2 and the result is "
        // a b" and "c".
        size_t keep = words.size() - limit;
        out.push_back(joined(chars, 0, words[keep - 1].second));
        for (size_t k = keep; k < words.size(); ++k) out.push_back(joined(chars, words[k].first, words[k].second));
      } else {
        for (size_t k = 0; k < limit; ++k) out.push_back(joined(chars, words[k].first, words[k].second));
        out.push_back(joined(chars, words[limit].first, chars.size()));
      }
      return pieces(std::move(out));
    }
    for (const auto& [b, e] : words) out.push_back(joined(chars, b, e));
    return pieces(std::move(out));
  }
  std::string sep = text_of(*sep_v);
  // An empty separator would match without moving on.
  if (sep.empty()) fail(ErrorKind::InvalidOperation, "empty separator");
  if (!from_right) {
    size_t last = 0;
    // Searching bytes is enough, since in valid UTF-8 a separator cannot match in the middle of a
    // character. Neighbouring separators give an empty piece between them, and the remainder is
    // added even when empty, so splitting "" gives one empty piece.
    for (size_t at = s.find(sep); at != std::string::npos && out.size() < limit; at = s.find(sep, last)) {
      out.push_back(s.substr(last, at - last));
      last = at + sep.size();
    }
    out.push_back(s.substr(last));
    return pieces(std::move(out));
  }
  size_t end = s.size();
  std::vector<std::string> reversed;
  // `end` marks the part not yet split. The search starts at the last place where a separator
  // still fits within it, and the loop condition keeps that subtraction from wrapping. "a,b,c"
  // with a limit of 1 yields "c", then the remainder "a,b"; the pieces are collected backwards and
  // reversed at the end.
  while (reversed.size() < limit && end >= sep.size()) {
    size_t at = s.rfind(sep, end - sep.size());
    if (at == std::string::npos) break;
    reversed.push_back(s.substr(at + sep.size(), end - at - sep.size()));
    end = at;
  }
  reversed.push_back(s.substr(0, end));
  std::reverse(reversed.begin(), reversed.end());
  return pieces(std::move(reversed));
}

Value splitlines(const std::string& s, const ArgList& a) {
  bool keep = a.flag(1, "keepends", false);
  Chars chars = characters(s);
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < chars.size(); ++i) {
    int32_t cp = code_point(chars[i]);
    if (!is_line_break(cp)) {
      line += chars[i];
      continue;
    }
    std::string end(chars[i]);
    // "\r\n" is one line break, so the second character is consumed here and does not produce an
    // empty line.
    if (cp == '\r' && i + 1 < chars.size() && chars[i + 1] == "\n") {
      end += '\n';
      ++i;
    }
    out.push_back(keep ? line + end : line);
    line.clear();
  }
  // A break at the end does not open another line: "a\n" is the one line "a", and an empty text
  // has none. Empty lines in between are kept.
  if (!line.empty()) out.push_back(line);
  return pieces(std::move(out));
}

// An empty text fails whatever the test is, as with Python's predicates of this kind.
template <class Pred>
bool all_chars(const std::string& s, Pred pred) {
  Chars chars = characters(s);
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), pred);
}

// Capitals may stand only where no cased character precedes, small letters only after one.
// Anything else starts a new word, so "They'Re" passes and "HeLlo" does not. At least one cased
// character is required.
bool is_title_text(const std::string& s) {
  bool cased = false, previous_cased = false;
  for (auto ch : characters(s)) {
    if (is_upper_char(ch) || category(ch) == UTF8PROC_CATEGORY_LT) {
      if (previous_cased) return false;
      previous_cased = cased = true;
    } else if (is_lower_char(ch)) {
      if (!previous_cased) return false;
      previous_cased = cased = true;
    } else {
      previous_cased = false;
    }
  }
  return cased;
}

// The answer of a string method, or none when strings have no method of that name.
std::optional<Value> string_method(const std::string& s, std::string_view name, const Args& args) {
  // The string goes in as argument 0, so a method's own arguments count from 1 and the limits
  // given to `a` include the string: a(1, {}) stands for a method without arguments.
  Args with_self = args;
  with_self.positional.insert(with_self.positional.begin(), Value(s));
  auto a = [&](size_t max, std::initializer_list<std::string_view> keywords) { return ArgList(with_self, max, keywords); };
  auto map_chars = [&](auto f) {
    a(1, {});
    return Value(utils::map_code_points(s, f));
  };
  if (name == "upper") return map_chars([](int32_t c) { return utf8proc_toupper(c); });
  if (name == "lower" || name == "casefold") {
    a(1, {});
    return Value(lower(s));
  }
  if (name == "swapcase")
    return map_chars([](int32_t c) {
      int32_t up = utf8proc_toupper(c);
      // A character that the upper case mapping changes takes that form; the others are tried for
      // lower case.
      return up != c ? up : utf8proc_tolower(c);
    });
  if (name == "title") {
    a(1, {});
    return Value(title(s));
  }
  if (name == "capitalize") {
    a(1, {});
    return Value(capitalize(s));
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    ArgList l = a(2, {});
    // Each one-sided name switches off the other side, and "strip" leaves both on.
    return Value(stripped(s, l, name != "rstrip", name != "lstrip"));
  }
  if (name == "split" || name == "rsplit") return split_text(s, a(3, {"sep", "maxsplit"}), name == "rsplit");
  if (name == "splitlines") return splitlines(s, a(2, {"keepends"}));
  if (name == "startswith" || name == "endswith") {
    ArgList l = a(4, {});
    Chars chars = characters(s);
    auto [from, to] = bounds(l, 2, chars.size());
    std::string window = from <= to ? joined(chars, from, to) : std::string();
    const Value& what = l.required(1);
    // A list stands for Python's tuple of alternatives, of which one match is enough.
    std::vector<Value> options = what.is_list() ? what.items() : std::vector<Value>{what};
    for (const auto& o : options) {
      std::string p = text_of(o);
      bool hit = name == "startswith" ? window.compare(0, p.size(), p) == 0
                                      : window.size() >= p.size() && window.compare(window.size() - p.size(), p.size(), p) == 0;
      // With a start beyond the end the window is empty and an empty prefix would match it; the
      // range test rules that out.
      if (hit && from <= to) return Value(true);
    }
    return Value(false);
  }
  if (name == "find" || name == "rfind" || name == "index" || name == "rindex") {
    ArgList l = a(4, {});
    Chars chars = characters(s);
    auto [from, to] = bounds(l, 2, chars.size());
    auto at = find_in(chars, from, to, l.text(1), name[0] == 'r');
    if (at) return Value(static_cast<int64_t>(*at));
    if (name == "index" || name == "rindex") fail(ErrorKind::InvalidOperation, "substring not found");
    return Value(-1);
  }
  if (name == "count") {
    ArgList l = a(4, {});
    Chars chars = characters(s);
    auto [from, to] = bounds(l, 2, chars.size());
    if (from > to) return Value(0);
    std::string window = joined(chars, from, to), needle = l.text(1);
    // An empty needle fits before each character and once after the last, so in "abc" it counts 4.
    if (needle.empty()) return Value(static_cast<int64_t>(to - from + 1));
    int64_t n = 0;
    // Continues behind each match, so matches do not overlap: "aa" occurs twice in "aaaa".
    for (size_t at = window.find(needle); at != std::string::npos; at = window.find(needle, at + needle.size())) ++n;
    return Value(n);
  }
  // The filter takes the string as its first argument, which is what with_self provides.
  if (name == "replace") return unwrap(builtin_filters().at("replace")(with_self));
  if (name == "center" || name == "ljust" || name == "rjust") {
    ArgList l = a(3, {});
    size_t width = width_arg(l, 1);
    std::string fill = fill_char(l, 2);
    size_t len = characters(s).size();
    if (width <= len) return Value(s);
    size_t margin = width - len;
    // Python's rule for an odd margin: the extra place goes to the left only if the width is odd
    // as well. "ab" in 5 gets two before and one after; "abc" in 6 gets one before and two after.
    // The '^' alignment in format specifications differs and puts the extra on the right.
    size_t left = name == "ljust" ? 0 : name == "rjust" ? margin : margin / 2 + (margin & width & 1);
    return Value(repeat_text(fill, left) + s + repeat_text(fill, margin - left));
  }
  if (name == "zfill") {
    ArgList l = a(2, {});
    size_t width = width_arg(l, 1);
    size_t len = characters(s).size();
    if (width <= len) return Value(s);
    // The zeros go after a leading sign: "-42" in width 5 becomes "-0042".
    size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    return Value(s.substr(0, sign) + std::string(width - len, '0') + s.substr(sign));
  }
  if (name == "expandtabs") {
    ArgList l = a(2, {"tabsize"});
    int64_t size = l.integer(1, "tabsize").value_or(8);
    std::string out;
    size_t column = 0;
    for (auto ch : characters(s)) {
      if (ch == "\t") {
        // Fills up to the next multiple of the tab size: at column 3 with size 8 that is 5 spaces,
        // at column 8 it is 8. A size of zero or less removes tabs, and the test also keeps the
        // remainder from dividing by zero.
        size_t n = size <= 0 ? 0 : static_cast<size_t>(size) - column % static_cast<size_t>(size);
        charge_bytes(out.size() + n);
        out.append(n, ' ');
        column += n;
      } else {
        out += ch;
        column = ch == "\n" || ch == "\r" ? 0 : column + 1;
      }
    }
    return Value(std::move(out));
  }
  if (name == "partition" || name == "rpartition") {
    ArgList l = a(2, {});
    std::string sep = l.text(1);
    if (sep.empty()) fail(ErrorKind::InvalidOperation, "empty separator");
    size_t at = name == "partition" ? s.find(sep) : s.rfind(sep);
    // The result has three pieces even without a match; the whole text is then on the side where
    // the search began its way, first for partition and last for rpartition.
    if (at == std::string::npos)
      return name == "partition" ? pieces({s, "", ""}) : pieces({"", "", s});
    return pieces({s.substr(0, at), sep, s.substr(at + sep.size())});
  }
  if (name == "removeprefix" || name == "removesuffix") {
    ArgList l = a(2, {});
    std::string affix = l.text(1);
    if (name == "removeprefix" && s.compare(0, affix.size(), affix) == 0) return Value(s.substr(affix.size()));
    // The length is compared first, as the subtraction would wrap for a suffix longer than the
    // text.
    if (name == "removesuffix" && !affix.empty() && s.size() >= affix.size() &&
        s.compare(s.size() - affix.size(), affix.size(), affix) == 0)
      return Value(s.substr(0, s.size() - affix.size()));
    return Value(s);
  }
  if (name == "join") {
    ArgList l = a(2, {});
    std::string out;
    size_t i = 0;
    for (const auto& item : iterate(l.required(1))) {
      if (!item.is_string())
        fail(ErrorKind::InvalidOperation,
             "sequence item " + std::to_string(i) + ": expected str instance, " + std::string(item.kind_name()) + " found");
      // The counter both skips the separator before the first item and gives the position for the
      // error message.
      if (i++) out += s;
      out += item.str();
      charge_bytes(out.size());
    }
    return Value(std::move(out));
  }
  // Passes the arguments without the string itself, which would otherwise be field 0.
  if (name == "format") return Value(brace_format(s, args));
  if (name == "format_map") {
    ArgList l = a(2, {});
    const Value& m = l.required(1);
    if (!is_mapping(m)) fail(ErrorKind::InvalidOperation, "format_map expects a mapping");
    // The keys become keyword arguments and the positional list stays empty, so a field such as
    // "{0}" finds nothing to refer to.
    Args named;
    for (const auto& key : iterate(m)) named.kwargs.emplace_back(key.to_string(), get_item(m, key));
    return Value(brace_format(s, named));
  }
  auto predicate = [&](auto test) {
    a(1, {});
    return Value(test());
  };
  if (name == "isalpha") return predicate([&] { return all_chars(s, is_letter); });
  if (name == "isdecimal") return predicate([&] { return all_chars(s, is_decimal); });
  // Letter numbers such as the Roman numeral Ⅷ are left out here, while isnumeric accepts them.
  if (name == "isdigit") return predicate([&] { return all_chars(s, is_numeric) && all_chars(s, [](std::string_view ch) {
                                               return category(ch) != UTF8PROC_CATEGORY_NL;
                                             }); });
  if (name == "isnumeric") return predicate([&] { return all_chars(s, is_numeric); });
  if (name == "isalnum")
    return predicate([&] { return all_chars(s, [](std::string_view ch) { return is_letter(ch) || is_numeric(ch); }); });
  if (name == "isspace") return predicate([&] { return all_chars(s, [](std::string_view ch) { return is_space(code_point(ch)); }); });
  // Works on bytes, as each byte of a longer UTF-8 character is 0x80 or above. Unlike the tests
  // built on all_chars it holds for an empty text.
  if (name == "isascii")
    return predicate([&] { return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }); });
  if (name == "isidentifier")
    return predicate([&] {
      Chars chars = characters(s);
      if (chars.empty() || !(is_letter(chars[0]) || chars[0] == "_")) return false;
      return std::all_of(chars.begin(), chars.end(),
                         [](std::string_view ch) { return is_letter(ch) || is_decimal(ch) || ch == "_"; });
    });
  if (name == "islower" || name == "isupper")
    return predicate([&] {
      bool any = false;
      for (auto ch : characters(s)) {
        // Characters without case do not count against the text, but one with case is needed: "a1"
        // is lower, "1" is neither.
        if (!is_cased(ch)) continue;
        any = true;
        if (name == "islower" ? is_upper_char(ch) && !is_lower_char(ch) : is_lower_char(ch) && !is_upper_char(ch))
          return false;
      }
      return any;
    });
  if (name == "istitle") return predicate([&] { return is_title_text(s); });
  if (name == "isprintable")
    return predicate([&] {
      for (auto ch : characters(s)) {
        auto c = category(ch);
        // The plain space belongs to the separator category ZS refused below and has to be let
        // through by itself. An empty text counts as printable.
        bool space = code_point(ch) == ' ';
        if (!space && (c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_CS ||
                       c == UTF8PROC_CATEGORY_CO || c == UTF8PROC_CATEGORY_CN || c == UTF8PROC_CATEGORY_ZS ||
                       c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP))
          return false;
      }
      return true;
    });
  // Tells the caller that there is no such method, which differs from a method that answers with
  // none.
  return std::nullopt;
}

std::optional<Value> list_method(const std::vector<Value>& items, std::string_view name, const Args& args) {
  Args with_self = args;
  with_self.positional.insert(with_self.positional.begin(), Value::list(items));
  if (name == "copy") {
    ArgList(with_self, 1, {});
    return Value::list(items);
  }
  if (name == "count") {
    ArgList a(with_self, 2, {});
    const Value& x = a.required(1);
    return Value(static_cast<int64_t>(std::count(items.begin(), items.end(), x)));
  }
  if (name == "index") {
    ArgList a(with_self, 4, {});
    const Value& x = a.required(1);
    // A start past the end makes the loop below run not at all, so the item is reported as
    // missing.
    auto [from, to] = bounds(a, 2, items.size());
    for (size_t i = from; i < to; ++i)
      if (items[i] == x) return Value(static_cast<int64_t>(i));
    fail(ErrorKind::InvalidOperation, repr_of(x) + " is not in list");
  }
  return std::nullopt;
}

// Reads through iterate and get_item and not from a Map directly, so the same code serves plain
// maps and objects shaped like one.
std::optional<Value> map_method(const Value& m, std::string_view name, const Args& args) {
  Args with_self = args;
  with_self.positional.insert(with_self.positional.begin(), m);
  if (name == "get") {
    ArgList a(with_self, 3, {});
    Value v = get_item(m, a.required(1));
    // An undefined item counts as a missing key. Without a second argument the answer is then none
    // and not undefined.
    if (!v.is_undefined()) return v;
    const Value* fallback = a.get(2);
    return fallback ? *fallback : Value::none();
  }
  if (name == "keys" || name == "values" || name == "items" || name == "copy") {
    ArgList(with_self, 1, {});
    std::vector<Value> out;
    Map copy;
    // One walk over the keys serves all four methods, so keys, values and items come in the same
    // order.
    for (auto& key : iterate(m)) {
      Value value = get_item(m, key);
      if (name == "keys") out.push_back(key);
      else if (name == "values") out.push_back(value);
      else if (name == "items") out.push_back(Value::list({key, value}));
      else copy.set(key, value);
    }
    return name == "copy" ? Value::map(std::move(copy)) : Value::list(std::move(out));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> builtin_method(const Value& obj, std::string_view name, const Args& args) {
  if (obj.is_string()) return string_method(obj.str(), name, args);
  if (obj.is_list()) return list_method(obj.items(), name, args);
  if (obj.is_map()) return map_method(obj, name, args);
  if (obj.is_object()) {
    if (obj.object().shape() == Object::Shape::Map) return map_method(obj, name, args);
    // The object is read out into a plain list first, so `copy` of a sequence object returns an
    // ordinary list.
    if (obj.object().shape() == Object::Shape::Sequence) return list_method(obj.object().iterate(), name, args);
  }
  return std::nullopt;
}

}  // namespace qv::tmpl::detail
