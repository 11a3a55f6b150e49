// The filters over text: center, truncate, wordwrap, format, filesizeformat, striptags,
// urlencode, urlize, xmlattr, forceescape and pprint.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>

#include "tmpl/arglist.hpp"
#include "tmpl/builtin_helpers.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::detail {

namespace {

// Turns template values into new text values for the text filters, which add_text_filters enters
// in a filter table under their template names. Most filters read their arguments through an
// ArgList, whose count is the number of names plus one because the filtered value sits at index 0;
// format reads the raw Args instead. Widths and cuts are counted in the items of characters(), not
// in bytes, and joined_chars puts such items back together. Filters that build markup escape the
// text they insert and return a safe string; the others return a plain one. Bad arguments end in
// fail(), which throws.
std::string joined_chars(const std::vector<std::string_view>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
  return out;
}

// Pads with spaces on both sides until the text is `width` characters wide; text that is already
// that wide, or a width of zero or less, returns the text unchanged.
Value center(const Args& args) {
  ArgList a(args, 2, {"width"});
  std::string s = text_of(a.input());
  int64_t width = a.integer(1, "width").value_or(80);
  size_t len = characters(s).size();
  // Past this line the width is positive and greater than the length, so the cast and the
  // subtraction below cannot wrap around.
  if (width <= 0 || static_cast<size_t>(width) <= len) return Value(s);
  // Charged before the padding is built, so a huge width is refused without allocating it.
  charge_bytes(static_cast<size_t>(width));
  size_t margin = static_cast<size_t>(width) - len;
  // An odd margin puts its spare space on the left only when the width is odd too. Width 5 with 2
  // characters has margin 3 and gets 2 left, 1 right; width 4 with 1 character also has margin 3
  // but gets 1 left, 2 right.
  size_t left = margin / 2 + (margin & static_cast<size_t>(width) & 1);
  return Value(std::string(left, ' ') + s + std::string(margin - left, ' '));
}

// truncate(s, length=255, killwords=False, end='...', leeway=5).
Value truncate(const Args& args) {
  ArgList a(args, 5, {"length", "killwords", "end", "leeway"});
  std::string s = text_of(a.input());
  int64_t length = a.integer(1, "length").value_or(255);
  bool killwords = a.flag(2, "killwords", false);
  std::string end = a.get(3, "end") ? a.text(3, "end") : std::string("...");
  int64_t leeway = a.integer(4, "leeway").value_or(5);
  auto chars = characters(s);
  const int64_t end_len = static_cast<int64_t>(characters(end).size());
  // The end marker counts towards the length, so this check keeps length - end_len below from
  // going negative before its cast to size_t.
  if (length < end_len)
    fail(ErrorKind::InvalidOperation, "expected length >= " + std::to_string(end_len) + ", got " + std::to_string(length));
  if (leeway < 0) fail(ErrorKind::InvalidOperation, "expected leeway >= 0, got " + std::to_string(leeway));
  // Text slightly over the length stays whole. With the defaults 260 characters (255 + 5) pass
  // unchanged, while 261 are cut to at most 255 including the marker.
  if (static_cast<int64_t>(chars.size()) <= length + leeway) return Value(s);
  std::string kept = joined_chars(chars, 0, static_cast<size_t>(length - end_len));
  if (!killwords) {
    // Drops the word that the cut may have split. "foo bar baz" with length 9 and leeway 0 keeps
    // "foo ba", goes back to the space and gives "foo...". Without a space the hard cut stands.
    size_t space = kept.rfind(' ');
    if (space != std::string::npos) kept.erase(space);
  }
  return Value(kept + end);
}

// One paragraph wrapped as Python's textwrap does it with replace_whitespace and
// expand_tabs off: words and the white space between them, lines filled greedily, white space
// at the line breaks dropped, words longer than a line cut when allowed.
std::vector<std::string> wrap_line(std::string_view line, size_t width, bool break_long, bool on_hyphens) {
  // Chunks: runs of white space, and words (cut after hyphens between letters when asked).
  std::vector<std::string> chunks;
  auto chars = characters(line);
  auto space = [](std::string_view ch) { return ch == " " || ch == "\t" || ch == "\n" || ch == "\r" || ch == "\v" || ch == "\f"; };
  for (size_t i = 0; i < chars.size();) {
    size_t j = i;
    bool white = space(chars[i]);
    auto alnum = [](std::string_view ch) {
      return ch.size() == 1 && std::isalnum(static_cast<unsigned char>(ch[0]));
    };
    // A chunk grows while its characters are of the same kind, so it is either all white space or
    // has none. With hyphen breaks on, "well-known" becomes "well-" and "known", but "covid-19"
    // stays one chunk because a digit follows the hyphen.
    while (j < chars.size() && space(chars[j]) == white) {
      ++j;
      // "well-known" breaks after its hyphen: a letter or digit before it, a letter after.
      if (!white && on_hyphens && chars[j - 1] == "-" && j >= i + 2 && j < chars.size() && alnum(chars[j - 2]) &&
          alnum(chars[j]) && !std::isdigit(static_cast<unsigned char>(chars[j][0])))
        break;
    }
    chunks.push_back(joined_chars(chars, i, j));
    i = j;
  }
  // Testing the first character is enough because chunks never mix white space with other
  // characters.
  auto is_white = [&](const std::string& c) { return !c.empty() && space(c.substr(0, 1)); };
  auto length = [](const std::string& c) { return characters(c).size(); };
  std::vector<std::string> lines;
  // Reversed so that the next chunk is at the back, where it can be taken or shortened without
  // moving the rest.
  std::reverse(chunks.begin(), chunks.end());
  while (!chunks.empty()) {
    std::vector<std::string> current;
    size_t used = 0;
    // A line never starts with white space (after the first line).
    if (!lines.empty() && is_white(chunks.back())) chunks.pop_back();
    while (!chunks.empty()) {
      size_t l = length(chunks.back());
      // White space counts towards the width here even if it is dropped at the end of the line. At
      // width 5, "aaa bbb" takes "aaa" and the space (4), then stops because "bbb" would make 7.
      if (used + l <= width) {
        used += l;
        current.push_back(std::move(chunks.back()));
        chunks.pop_back();
      } else {
        break;
      }
    }
    // Only a chunk wider than a whole line is handled here; a chunk that merely missed the
    // remaining room waits for the next line.
    if (!chunks.empty() && length(chunks.back()) > width) {
      const size_t room = width > used ? width - used : 0;
      // The cut fills what is left of the current line. At width 5, "ab cdefghij" gives "ab cd",
      // "efghi" and "j".
      if (break_long && room > 0) {
        auto piece = characters(chunks.back());
        current.push_back(joined_chars(piece, 0, room));
        // `piece` holds views of the characters in this chunk, so the head is copied out first and
        // the views are not used after this assignment.
        chunks.back() = joined_chars(piece, room, piece.size());
      } else if (current.empty()) {
        // A word that may not be cut gets a line of its own, wider than the limit. Taking it when
        // the line is empty is also what keeps the outer loop moving forward.
        current.push_back(std::move(chunks.back()));
        chunks.pop_back();
      }
    }
    // White space at the end of a line is dropped. A line that held nothing else adds no entry, so
    // blank input returns an empty vector.
    if (!current.empty() && is_white(current.back())) current.pop_back();
    if (!current.empty()) {
      std::string text;
      for (auto& c : current) text += c;
      lines.push_back(std::move(text));
    }
  }
  return lines;
}

// Wraps each source line separately through wrap_line, so existing line breaks are kept as breaks,
// and joins all resulting lines with `wrapstring`, which is a line feed by default.
Value wordwrap(const Args& args) {
  ArgList a(args, 5, {"width", "break_long_words", "wrapstring", "break_on_hyphens"});
  std::string s = text_of(a.input());
  int64_t width = a.integer(1, "width").value_or(79);
  if (width <= 0) fail(ErrorKind::InvalidOperation, "invalid width " + std::to_string(width) + " (must be > 0)");
  bool break_long = a.flag(2, "break_long_words", true);
  std::string wrap = a.given(3, "wrapstring") ? a.text(3, "wrapstring") : std::string("\n");
  bool hyphens = a.flag(4, "break_on_hyphens", true);
  std::string out;
  bool first = true;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line(s.data() + start, (nl == std::string::npos ? s.size() : nl) - start);
    // Lines ending in CR LF lose the CR as well, so it neither counts as a character nor reaches
    // the output.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line break closes the last line and does not open an empty one, so "a\n" gives "a".
    if (nl == std::string::npos && line.empty() && start == s.size() && start != 0) break;
    std::string wrapped;
    auto lines = wrap_line(line, static_cast<size_t>(width), break_long, hyphens);
    for (size_t i = 0; i < lines.size(); ++i) wrapped += (i ? wrap : "") + lines[i];
    // The separator is added even when wrap_line returned nothing, which preserves blank lines
    // between paragraphs.
    out += (first ? "" : wrap) + wrapped;
    first = false;
    // Passing the whole size so far lets the output limit stop the work at the line that crosses
    // it.
    charge_bytes(out.size());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return Value(std::move(out));
}

// The filtered value is the format string itself. The arguments that fill it are either all
// positional, passed on as a list, or all keywords, passed on as a map by name; mixing the two is
// an error.
Value format_filter(const Args& args) {
  if (args.positional.empty()) fail(ErrorKind::MissingArgument);
  std::string format = text_of(args.positional[0]);
  if (args.positional.size() > 1 && !args.kwargs.empty())
    fail(ErrorKind::InvalidOperation, "can't handle positional and keyword arguments at the same time");
  if (!args.kwargs.empty()) {
    Map named;
    for (const auto& [name, value] : args.kwargs) named.set(Value(name), value);
    return Value(percent_format(format, Value::map(std::move(named))));
  }
  std::vector<Value> values(args.positional.begin() + 1, args.positional.end());
  return Value(percent_format(format, Value::list(std::move(values)), true));
}

// "13 Bytes", "1.2 kB" (powers of 1000), or "1.2 KiB" (powers of 1024) with `binary`.
Value filesizeformat(const Args& args) {
  ArgList a(args, 2, {"binary"});
  const Value& v = a.input();
  double bytes = 0;
  if (v.is_number()) bytes = v.as_number();
  else if (v.is_bool()) bytes = v.as_bool() ? 1 : 0;
  else if (v.is_string() && parse_float(v.str())) bytes = *parse_float(v.str());
  else fail(ErrorKind::InvalidOperation, "cannot convert " + repr_of(v) + " to a float");
  bool binary = a.flag(1, "binary", false);
  const double base = binary ? 1024 : 1000;
  static const char* decimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static const char* powers[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  if (bytes == 1) return Value("1 Byte");
  // Below the first unit the fraction is dropped, so 12.7 gives "12 Bytes".
  if (bytes < base) return Value(std::to_string(static_cast<int64_t>(bytes)) + " Bytes");
  char buf[64];
  double unit = base;
  for (int i = 0; i < 8; ++i) {
    // `unit` is one power above the unit printed, hence the extra factor `base` in the output. For
    // 1200, unit is 1000000 and 1000 * 1200 / 1000000 prints "1.2 kB". The last round accepts
    // whatever is left, so `buf` is always filled and larger sizes stay in the last unit.
    unit = std::pow(base, i + 2);
    if (bytes < unit || i == 7) {
      std::snprintf(buf, sizeof buf, "%.1f %s", base * bytes / unit, binary ? powers[i] : decimal[i]);
      break;
    }
  }
  return Value(std::string(buf));
}

// The text of HTML entities that striptags and urlize meet.
std::string unescape_html(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    // An entity name has at most 9 characters, just enough for "&#x10FFFF;" with its 8. A stray
    // ampersand far from any semicolon is copied as it is.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      // `end` stays null when there are no digits and points at the first unread character
      // otherwise, so "&#;" and "&#12a;" both fail the test below and remain literal text.
      unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) {
        utils::append_utf8(out, static_cast<char32_t>(cp));
        done = true;
      }
    } else {
      for (const auto& [n, text] : named)
        if (name == n) {
          out += text;
          done = true;
        }
    }
    // Continuing after the semicolon means decoded text is not scanned again: "&amp;lt;" becomes
    // "&lt;", not "<".
    if (done) i = semi;
    else out += s[i];
  }
  return out;
}

// Removes comments and tags first, then collapses white space, and decodes entities last, so
// "&lt;b&gt;" survives as the text "<b>". The result is a plain string, not a safe one.
Value striptags(const Args& args) {
  ArgList a(args, 1, {});
  std::string s = text_of(a.input());
  std::string text;
  for (size_t i = 0; i < s.size();) {
    // Comments are tested before tags because they may contain ">". In "a<!-- x > y -->b" the tag
    // rule would stop at the first ">" and leave " y -->" behind.
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      if (end != std::string::npos) {
        i = end + 3;
        continue;
      }
    }
    if (s[i] == '<') {
      size_t end = s.find('>', i + 1);
      // A "<" with no ">" after it is kept as ordinary text.
      if (end != std::string::npos) {
        i = end + 1;
        continue;
      }
    }
    text += s[i++];
  }
  std::string collapsed;
  // Splitting at spaces, line feeds and tabs and joining the non-empty pieces with one space turns
  // each run of white space into a single space and removes it at both ends.
  for (auto word : utils::split(text, ' ')) {
    for (auto piece : utils::split(word, '\n'))
      for (auto part : utils::split(piece, '\t')) {
        std::string_view w = utils::trim_unicode(part);
        if (w.empty()) continue;
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += w;
      }
  }
  return Value(unescape_html(collapsed));
}

// Percent-encoding of UTF-8 bytes; letters, digits, "_.-~" and `safe` stay.
std::string url_quote(std::string_view s, std::string_view safe, bool plus_for_space) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up positive, which the shift into the `hex`
  // table relies on. The two bytes C3 A9 come out as "%C3%A9".
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                 c == '-' || c == '~' || safe.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) out += static_cast<char>(c);
    else if (c == ' ' && plus_for_space) out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A string is quoted as a path: slashes stay and a space becomes "%20". A mapping or a sequence of
// pairs becomes a query string, where slashes are encoded and a space becomes "+": the key "a b"
// with value "c/d" gives "a+b=c%2Fd".
Value urlencode(const Args& args) {
  ArgList a(args, 1, {});
  const Value& v = a.input();
  if (v.is_string()) return Value(url_quote(v.str(), "/", false));
  if (!is_mapping(v) && !is_sequence(v)) return Value(url_quote(text_of(v), "/", false));
  std::string out;
  auto pair = [&](const Value& k, const Value& val) {
    // Every pair writes at least "=", so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    out += url_quote(text_of(k), "", true) + "=" + url_quote(text_of(val), "", true);
  };
  if (is_mapping(v)) {
    for (const auto& key : iterate(v)) pair(key, get_item(v, key));
  } else {
    for (const auto& item : iterate(v)) {
      auto parts = iterate(item);
      if (parts.size() != 2) fail(ErrorKind::InvalidOperation, "urlencode expects pairs");
      pair(parts[0], parts[1]);
    }
  }
  return Value(std::move(out));
}

bool starts_with_any(std::string_view word, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (word.size() > p.size() && word.substr(0, p.size()) == p) return true;
  return false;
}

// urlize(value, trim_url_limit=None, nofollow=False, target=None, rel=None, extra_schemes=None).
Value urlize(const Args& args) {
  ArgList a(args, 6, {"trim_url_limit", "nofollow", "target", "rel", "extra_schemes"});
  std::string s = text_of(a.input());
  auto limit = a.integer(1, "trim_url_limit");
  bool nofollow = a.flag(2, "nofollow", false);
  std::string target = a.given(3, "target") ? a.text(3, "target") : std::string();
  std::string rel = a.given(4, "rel") ? a.text(4, "rel") : std::string("noopener");
  // An explicit `rel` is extended rather than replaced, and "nofollow" is not added twice: the
  // default becomes "nofollow noopener".
  if (nofollow && rel.find("nofollow") == std::string::npos) rel = "nofollow " + rel;
  std::vector<std::string> schemes{"http://", "https://", "mailto:"};
  if (const Value* extra = a.given(5, "extra_schemes"))
    for (const auto& e : iterate(*extra)) schemes.push_back(text_of(e));
  auto attrs = [&] {
    std::string out;
    if (!rel.empty()) out += " rel=\"" + html_escape(rel) + "\"";
    if (!target.empty()) out += " target=\"" + html_escape(target) + "\"";
    return out;
  };
  // As Jinja trims: the first `limit` characters, and "..." once the URL is that long.
  auto shorten = [&](const std::string& url) {
    if (!limit) return url;
    auto chars = characters(url);
    // A negative limit is treated as zero, which shows only "...". Only the visible text is
    // shortened; the href keeps the full URL.
    size_t keep = static_cast<size_t>(std::max<int64_t>(*limit, 0));
    return joined_chars(chars, 0, keep) + (chars.size() >= keep ? "..." : "");
  };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s.find_first_of(" \t\n\r", i);
    if (end == std::string::npos) end = s.size();
    std::string word = s.substr(i, end - i);
    // Surrounding punctuation stays outside the link.
    size_t lead = word.find_first_not_of("(<");
    // A word made only of opening punctuation has an empty middle and falls through every link
    // test.
    if (lead == std::string::npos) lead = word.size();
    size_t trail = word.size();
    while (trail > lead && std::string_view(".,)>\n!'\"").find(word[trail - 1]) != std::string_view::npos) --trail;
    std::string head = word.substr(0, lead), middle = word.substr(lead, trail - lead), tail = word.substr(trail);
    std::string link;
    bool scheme = false;
    // Schemes are compared as plain prefixes, so entries in `extra_schemes` must include their own
    // colon or slashes.
    for (const auto& sch : schemes)
      if (middle.size() > sch.size() && middle.compare(0, sch.size(), sch) == 0) scheme = true;
    if (scheme) {
      link = "<a href=\"" + html_escape(middle) + "\"" + attrs() + ">" + html_escape(shorten(middle)) + "</a>";
    } else if (starts_with_any(middle, {"www."}) ||
               (middle.find('@') == std::string::npos && middle.find(':') == std::string::npos &&
                (middle.ends_with(".org") || middle.ends_with(".net") || middle.ends_with(".com")))) {
      link = "<a href=\"https://" + html_escape(middle) + "\"" + attrs() + ">" + html_escape(shorten(middle)) + "</a>";
    } else if (middle.find('@') != std::string::npos && middle.find(':') == std::string::npos &&
               middle.find('@') == middle.rfind('@') && middle.find('@') > 0 &&
               middle.find('.', middle.find('@')) != std::string::npos) {
      // Bare mail addresses get neither the `rel` and `target` attributes nor the trimming,
      // whereas a word already starting with "mailto:" takes the scheme branch above and gets
      // both.
      link = "<a href=\"mailto:" + html_escape(middle) + "\">" + html_escape(middle) + "</a>";
    }
    // Each part taken from the input is escaped here or while the link is built, which is what
    // allows the result to be returned as a safe string.
    out += link.empty() ? html_escape(word) : html_escape(head) + link + html_escape(tail);
    size_t next = s.find_first_not_of(" \t\n\r", end);
    if (next == std::string::npos) next = s.size();
    // White space is copied unchanged, so line breaks and indentation survive. Input that starts
    // with white space yields an empty first word and still advances here.
    out += s.substr(end, next - end);
    i = next;
  }
  charge_bytes(out.size());
  return Value::safe_string(std::move(out));
}

// ' key="value"' for every item whose value is neither none nor undefined, escaped.
Value xmlattr(const Args& args) {
  ArgList a(args, 2, {"autospace"});
  const Value& m = a.input();
  if (!is_mapping(m)) fail(ErrorKind::InvalidOperation, "xmlattr expects a mapping");
  bool autospace = a.flag(1, "autospace", true);
  std::string out;
  for (const auto& key : iterate(m)) {
    Value value = get_item(m, key);
    // Skipped before the name is checked, so a key without a value can neither fail nor leave a
    // stray space.
    if (value.is_none() || value.is_undefined()) continue;
    std::string name = text_of(key);
    // These characters would end the attribute name in HTML, so a key containing one could add
    // attributes of its own to the tag.
    if (name.find_first_of(" /\t\n\f>=") != std::string::npos)
      fail(ErrorKind::InvalidOperation, "Invalid character in attribute name: " + repr_of(key));
    if (!out.empty()) out += ' ';
    out += html_escape(name) + "=\"" + html_escape(text_of(value)) + "\"";
  }
  // The leading space lets the filter follow a tag name directly, and an empty result adds none,
  // so "<ul" is closed without a gap.
  if (autospace && !out.empty()) out.insert(0, " ");
  return Value::safe_string(std::move(out));
}

Value pprint(const Args& args) {
  ArgList a(args, 1, {});
  return Value(repr_of(a.input()));
}

}  // namespace

void add_text_filters(FilterTable& m) {
  m["center"] = filter_of(center);
  m["truncate"] = filter_of(truncate);
  m["wordwrap"] = filter_of(wordwrap);
  m["format"] = filter_of(format_filter);
  m["filesizeformat"] = filter_of(filesizeformat);
  m["striptags"] = filter_of(striptags);
  m["urlencode"] = filter_of(urlencode);
  m["urlize"] = filter_of(urlize);
  m["xmlattr"] = filter_of(xmlattr);
  // Escapes the display text without asking whether the input is already marked safe, then marks
  // the result safe so that it is not escaped again on output.
  m["forceescape"] = filter_of([](const Args& args) {
    ArgList a(args, 1, {});
    return Value::safe_string(html_escape(text_of(a.input())));
  });
  m["pprint"] = filter_of(pprint);
}

}  // namespace qv::tmpl::detail
