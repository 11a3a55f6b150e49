// The TOML 1.0 parser: one pass over the text, building the spanned tree, the sections and
// the key lines of a Document.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "toml/document.hpp"
#include "utils/numbers.hpp"
#include "utils/text.hpp"

namespace qv::toml {

namespace {

struct Fail {
  std::string message;
  Span span;
};

[[noreturn]] void fail(std::string message, Span span) { throw Fail{std::move(message), span}; }

// Tables and arrays nest at most this deep, counting the tables that headers and dotted keys
// name: every walk of the tree recurses once per level.
constexpr size_t kMaxDepth = 128;

constexpr std::array<bool, 256> kBareChars = [] {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c)
    out[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  return out;
}();
bool is_bare(char c) { return kBareChars[static_cast<unsigned char>(c)]; }
bool is_hex(char c) { return utils::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }
// The characters a basic string takes as they are, by byte.
constexpr std::array<bool, 256> kPlainStringChars = [] {
  std::array<bool, 256> out{};
  for (int c = 0; c < 256; ++c) out[c] = c != '"' && c != '\\' && (c >= 0x20 || c == '\t') && c != 0x7f;
  return out;
}();
bool plain_string_char(char c) { return kPlainStringChars[static_cast<unsigned char>(c)]; }

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

void freeze(Value& v) {
  if (Table* t = v.as_table()) {
    t->frozen_ = true;
    for (auto& e : t->entries()) freeze(e.value);
  } else if (Array* a = v.as_array()) {
    for (auto& item : a->items) freeze(item);
  }
}

// One segment of a key: a view into the text, or into the parser's unescaped keys when
// escapes made it differ from the text.
struct KeySeg {
  std::string_view key;
  Span span;
};

}  // namespace

class Parser {
 public:
  explicit Parser(Document& doc) : doc_(doc), s_(doc.text_), n_(doc.text_.size()) {}

  void run() {
    size_t bad = utils::invalid_utf8_at(s_);
    if (bad != std::string_view::npos) fail("invalid UTF-8", {bad, bad + 1});
    // Room for a key line or a header per line: large blocks take memory only where written.
    size_t lines = 1;
    header_lines_ = s_.starts_with('[');
    for (const char* c = s_.data(); (c = static_cast<const char*>(std::memchr(c, '\n', s_.data() + n_ - c))); ++c) {
      ++lines;
      header_lines_ += c[1] == '[';  // the NUL after the text ends the last line
    }
    doc_.items_.reserve(lines);
    doc_.sections_.reserve(lines / 2 + 1);
    doc_.key_spans_.reserve(lines * 2);
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    Table& root = doc_.root_;
    root.style = TableStyle::Root;
    root.syntax.section = 0;
    root.defined_ = true;
    doc_.sections_.push_back(Section{{0, 0}, {0, 0}, p_, false});
    table_ = &root;
    size_t prefix = p_;
    while (p_ < n_) {
      skip_ws();
      if (p_ >= n_) break;
      char c = s_[p_];
      if (c == '#') {
        skip_comment();
        end_of_line("expected a line end after the comment");
      } else if (c == '\n' || c == '\r') {
        newline();
      } else if (c == '[') {
        header(prefix);
        prefix = p_;
      } else {
        key_line(prefix);
        prefix = p_;
      }
    }
    finish(root, 0);
  }

 private:
  // --- lexical helpers ---
  bool at(char c) const { return p_ < n_ && s_[p_] == c; }
  bool starts(std::string_view w) const { return n_ - p_ >= w.size() && std::memcmp(s_.data() + p_, w.data(), w.size()) == 0; }
  bool same_text(Span a, Span b) const {
    return a.size() == b.size() && std::memcmp(s_.data() + a.start, s_.data() + b.start, a.size()) == 0;
  }
  Span here() const { return p_ < n_ ? Span{p_, p_ + 1} : Span{p_, p_}; }

  void skip_ws() {
    const char* d = s_.data();  // the NUL after the text stops the scan
    size_t q = p_;
    while (d[q] == ' ' || d[q] == '\t') ++q;
    p_ = q;
  }

  Span skip_comment() {
    size_t start = p_;
    ++p_;
    while (p_ < n_) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '\n') break;
      if (c == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n') break;
      if (is_control(c)) fail("control character not allowed in a comment", {p_, p_ + 1});
      ++p_;
    }
    return {start, p_};
  }

  void newline() {
    if (at('\n')) {
      ++p_;
    } else if (starts("\r\n")) {
      p_ += 2;
    } else {
      fail("carriage return without a line feed", here());
    }
  }

  // After a value or header: blanks, an optional comment, then a line end or the end.
  Span end_of_line(const char* message) {
    skip_ws();
    Span comment{};
    if (at('#')) comment = skip_comment();
    if (p_ >= n_) return comment;
    if (s_[p_] == '\n' || starts("\r\n")) {
      newline();
      return comment;
    }
    fail(message, here());
  }

  // Blanks, line ends and comments between array elements.
  void skip_array_space() {
    for (;;) {
      skip_ws();
      if (p_ >= n_) return;
      char c = s_[p_];
      if (c == '#') {
        skip_comment();
      } else if (c == '\n' || c == '\r') {
        newline();
      } else {
        return;
      }
    }
  }

  // The text is a std::string's, so a NUL follows its end: these scans stop there (NUL is
  // neither a bare-key nor a plain string character) without a bound check.
  size_t bare_end(size_t q) const {
    while (is_bare(s_.data()[q])) ++q;
    return q;
  }
  size_t plain_string_end(size_t q) const {
    const char* d = s_.data();
    for (;; q += 4) {  // four bytes a round: a loop's own steps cost as much as a byte's test
      if (!plain_string_char(d[q])) return q;
      if (!plain_string_char(d[q + 1])) return q + 1;
      if (!plain_string_char(d[q + 2])) return q + 2;
      if (!plain_string_char(d[q + 3])) return q + 3;
    }
  }

  // --- keys ---
  void key(std::vector<KeySeg>& out) {
    for (;;) {
      skip_ws();
      size_t start = p_;
      KeySeg seg;
      if (at('"')) {
        if (starts("\"\"\"")) fail("a multi-line string cannot be a key", {p_, p_ + 3});
        size_t q = plain_string_end(p_ + 1);
        if (q < n_ && s_[q] == '"') {
          seg.key = std::string_view(s_.data() + p_ + 1, q - p_ - 1);
          p_ = q + 1;
        } else {
          seg.key = unescaped_keys_.emplace_back(basic_string());
        }
      } else if (at('\'')) {
        if (starts("'''")) fail("a multi-line string cannot be a key", {p_, p_ + 3});
        seg.key = literal_string_view();
      } else if (p_ < n_ && is_bare(s_[p_])) {
        p_ = bare_end(p_);
        seg.key = std::string_view(s_.data() + start, p_ - start);
      } else {
        fail(p_ >= n_ || s_[p_] == '\n' || s_[p_] == '\r' ? "expected a key" : "invalid key", here());
      }
      seg.span = {start, p_};
      out.push_back(seg);
      size_t after = p_;
      skip_ws();
      if (at('.')) {
        ++p_;
        continue;
      }
      p_ = after;
      return;
    }
  }

  // --- lines ---
  void key_line(size_t prefix) {
    Item item;
    item.section = section_;
    size_t key_start = p_;
    std::vector<KeySeg>& segs = line_segs_;  // a key line is never inside another one
    segs.clear();
    unescaped_keys_.clear();
    key(segs);
    item.key = {key_start, segs.back().span.end};
    skip_ws();
    if (!at('=')) fail("expected `=` after the key", here());
    ++p_;
    skip_ws();
    depth_ = table_depth_;
    enter_dotted(segs);
    Value v = value();
    depth_ = 0;
    item.value = v.span;
    item.comment = end_of_line("expected a line end after the value");
    item.line = {prefix, p_};
    item.key_segments = keep_spans(segs);
    int index = static_cast<int>(doc_.items_.size());
    doc_.items_.push_back(std::move(item));
    insert(*table_, segs, std::move(v), index, false);
    doc_.sections_[section_].body_end = p_;
  }

  SpanRange keep_spans(const std::vector<KeySeg>& segs) {
    SpanRange r{static_cast<uint32_t>(doc_.key_spans_.size()), static_cast<uint32_t>(segs.size())};
    for (const auto& seg : segs) doc_.key_spans_.push_back(seg.span);
    return r;
  }

  // The tables that the dotted segments of a key name count towards the depth of its value.
  void enter_dotted(const std::vector<KeySeg>& segs) {
    if (depth_ + segs.size() - 1 > kMaxDepth) fail("too deeply nested", segs[kMaxDepth - depth_].span);
    depth_ += segs.size() - 1;
  }

  void insert(Table& into, std::vector<KeySeg>& segs, Value&& v, int item, bool in_inline) {
    Table* t = &into;
    for (size_t i = 0; i + 1 < segs.size(); ++i) {
      Entry* e = t->find(segs[i].key);
      if (!e) {
        e = &new_table(*t, segs[i], TableStyle::Dotted, segs[i].span);
        e->value.as_table()->dotted_section_ = in_inline ? -1 : section_;
      } else {
        Table* ct = e->value.as_table();
        if (!ct || ct->frozen_ || ct->style == TableStyle::Inline) fail("duplicate key", segs[i].span);
        if (!in_inline) {
          if (ct->defined_ || (ct->dotted_section_ != -1 && ct->dotted_section_ != section_))
            fail("duplicate key", segs[i].span);
          ct->dotted_section_ = section_;
        }
      }
      t = e->value.as_table();
    }
    KeySeg& last = segs.back();
    if (t->find(last.key)) fail("duplicate key", last.span);
    Entry& le = t->append_key(std::string(last.key), last.span);
    le.value = std::move(v);  // one move of the value, into its place
    le.syntax.item = item;
  }

  // Appends a table named by a key segment, built in place.
  static Entry& new_table(Table& into, const KeySeg& seg, TableStyle style, Span span) {
    Entry& e = into.append_key(std::string(seg.key), seg.span);
    Table& t = e.value.storage().emplace<Table>();
    t.style = style;
    t.span = span;
    e.value.span = span;
    return e;
  }

  void header(size_t prefix) {
    size_t start = p_;
    bool aot = starts("[[");
    p_ += aot ? 2 : 1;
    std::vector<KeySeg>& segs = header_segs_;
    segs.clear();
    unescaped_keys_.clear();
    skip_ws();
    key(segs);
    if (segs.size() > kMaxDepth) fail("too deeply nested", segs[kMaxDepth].span);
    skip_ws();
    if (aot ? !starts("]]") : !at(']'))
      fail(aot ? "expected `]]` to end the header" : "expected `]` to end the header", here());
    p_ += aot ? 2 : 1;
    Span hspan{start, p_};
    end_of_line("expected a line end after the header");

    // A header mostly names the tables of the one before it (`[a."b"]`, then `[a."b".c]`):
    // they are taken from it while the segments read the same. They have not moved: key lines
    // add only below the last header's table, and a table moves when its parent gets a key
    // (or, for an array, an element), which only a header does after the kept ones below that
    // parent were dropped here.
    Table* t = &doc_.root_;
    size_t i = 0;
    while (i + 1 < segs.size() && i < header_tables_.size() && same_text(segs[i].span, header_tables_[i].segment))
      t = header_tables_[i++].table;
    header_tables_.resize(i);
    for (; i + 1 < segs.size(); ++i) {
      Entry* e = t->find(segs[i].key);
      if (!e) {
        e = &new_table(*t, segs[i], TableStyle::Implicit, segs[i].span);
        if (t == &doc_.root_) reserve_for_headers(*e->value.as_table());
      }
      if (Table* ct = e->value.as_table()) {
        if (ct->frozen_ || ct->style == TableStyle::Inline) fail("duplicate key", segs[i].span);
        t = ct;
      } else if (Array* a = e->value.as_array(); a && a->style == ArrayStyle::Tables) {
        t = a->items.back().as_table();
      } else {
        fail("duplicate key", segs[i].span);
      }
      header_tables_.push_back({segs[i].span, t});
    }
    KeySeg& last = segs.back();
    Entry* e = t->find(last.key);
    int index = static_cast<int>(doc_.sections_.size());
    Table* target = nullptr;
    if (!aot) {
      if (!e) {
        target = new_table(*t, last, TableStyle::Header, hspan).value.as_table();
      } else {
        Table* ct = e->value.as_table();
        if (!ct || ct->style != TableStyle::Implicit || ct->defined_ || ct->dotted_section_ != -1)
          fail("duplicate key", last.span);
        ct->style = TableStyle::Header;
        ct->span = hspan;
        e->value.span = hspan;
        target = ct;
      }
    } else {
      Table nt;
      nt.style = TableStyle::ArrayElement;
      nt.span = hspan;
      Value tv(std::move(nt));
      tv.span = hspan;
      if (!e) {
        Array a;
        a.style = ArrayStyle::Tables;
        a.span = hspan;
        Value av(std::move(a));
        av.span = hspan;
        e = &t->append(std::string(last.key), std::move(av), last.span);
      }
      Array* a = e->value.as_array();
      if (!a || a->style != ArrayStyle::Tables) fail("duplicate key", last.span);
      a->items.push_back(std::move(tv));
      target = a->items.back().as_table();
    }
    header_tables_.push_back({last.span, target});
    if (size_t ahead = keys_ahead(aot ? Span{} : hspan)) target->entries().reserve(target->size() + ahead);
    target->defined_ = true;
    target->syntax.section = index;
    target->syntax.header_keys = keep_spans(segs);
    doc_.sections_.push_back(Section{{prefix, p_}, hspan, p_, aot});
    section_ = index;
    table_ = target;
    table_depth_ = segs.size();
  }

  // The first table that a header makes at the top level only as the parent of the one it
  // names (`[projects."a"]` makes `projects`) takes room for a table per header line, up
  // to a bound: it is where a file of many sections keeps them, and its keys are not moved
  // from storage that grows. Room never used costs no memory that is touched.
  void reserve_for_headers(Table& t) {
    constexpr size_t kMinimum = 64, kMaximum = size_t{1} << 16;
    if (reserved_for_headers_ || header_lines_ < kMinimum) return;
    reserved_for_headers_ = true;
    t.entries().reserve(std::min(header_lines_, kMaximum));
  }

  // The key lines of the section that starts here, and one more when the next header names
  // a table inside the one `header` names (`[a]`, then `[a.b]`): the room a header's table
  // takes at once, so that a small table's keys are not moved from storage that grows. A
  // line inside a multi-line value may be miscounted, which costs only that move.
  size_t keys_ahead(Span header) const {
    const char* d = s_.data();  // the NUL after the text stops the blank skip
    size_t q = p_, count = 0;
    while (q < n_) {
      while (d[q] == ' ' || d[q] == '\t') ++q;
      char c = d[q];
      if (c == '[') {
        size_t len = header.size() > 0 ? header.size() - 1 : 0;  // without the closing `]`
        if (len > 0 && n_ - q > len && std::memcmp(d + q, d + header.start, len) == 0 && d[q + len] == '.') ++count;
        break;
      }
      if (c != '#' && c != '\n' && c != '\r' && c != '\0') ++count;
      const void* nl = std::memchr(d + q, '\n', n_ - q);
      if (!nl) break;
      q = static_cast<size_t>(static_cast<const char*>(nl) - d) + 1;
    }
    return count;
  }

  // --- values ---
  Value value() {
    if (p_ >= n_) fail("expected a value", here());
    size_t start = p_;
    Value v = [&]() -> Value {
      switch (s_[p_]) {
        case '"': return basic_string();
        case '\'': return literal_string();
        case 't':
        case 'f': return boolean();
        case '[': return array();
        case '{': return inline_table();
        default: return number_or_datetime();
      }
    }();
    v.span = {start, p_};
    if (Table* t = v.as_table()) t->span = v.span;
    if (Array* a = v.as_array()) a->span = v.span;
    return v;
  }

  bool boolean() {
    bool value;
    if (starts("true")) {
      p_ += 4;
      value = true;
    } else if (starts("false")) {
      p_ += 5;
      value = false;
    } else {
      fail("expected a value", word_span());
    }
    if (p_ < n_ && is_bare(s_[p_])) fail("invalid value", word_span());
    return value;
  }

  Span word_span() const {
    size_t e = p_;
    while (e < n_ && (is_bare(s_[e]) || s_[e] == '.' || s_[e] == '+' || s_[e] == ':')) ++e;
    return {p_, e > p_ ? e : std::min(p_ + 1, n_)};
  }

  void escape(std::string& out) {
    size_t start = p_;
    ++p_;  // the backslash
    if (p_ >= n_) fail("unterminated string", {start, p_});
    char c = s_[p_++];
    switch (c) {
      case 'b': out.push_back('\b'); return;
      case 't': out.push_back('\t'); return;
      case 'n': out.push_back('\n'); return;
      case 'f': out.push_back('\f'); return;
      case 'r': out.push_back('\r'); return;
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case 'u':
      case 'U': {
        size_t len = c == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < len; ++k) {
          if (p_ >= n_ || !is_hex(s_[p_])) fail("invalid unicode escape", {start, std::min(p_ + 1, n_)});
          char h = s_[p_++];
          uint32_t d = utils::is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
          cp = (cp << 4) | d;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          fail("invalid unicode escape: not a Unicode scalar value", {start, p_});
        utils::append_utf8(out, cp);
        return;
      }
      default: fail("invalid escape sequence", {start, p_});
    }
  }

  // A multi-line string from its opening quotes: a line feed right after them is dropped, CR LF
  // reads as LF, and up to two quotes may stand before the closing three. Basic strings (`"`)
  // take escapes and line-ending backslashes; literal ones (`'`) take every character as it is.
  std::string multiline_string(char quote) {
    const bool basic = quote == '"';
    size_t start = p_;
    std::string out;
    p_ += 3;
    if (at('\n')) ++p_;
    else if (starts("\r\n")) p_ += 2;
    for (;;) {
      if (p_ >= n_) fail("unterminated multi-line string", {start, start + 3});
      char c = s_[p_];
      if (c == quote) {
        size_t k = 0;
        while (p_ + k < n_ && s_[p_ + k] == quote) ++k;
        if (k >= 3) {
          if (k > 5) fail("too many quotes at the end of a multi-line string", {p_, p_ + k});
          out.append(k - 3, quote);
          p_ += k;
          return out;
        }
        out.append(k, quote);
        p_ += k;
      } else if (basic && c == '\\') {
        size_t q = p_ + 1;
        while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
        if (q < n_ && (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < n_ && s_[q + 1] == '\n'))) {
          p_ = q;
          while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' ||
                             (s_[p_] == '\r' && p_ + 1 < n_ && s_[p_ + 1] == '\n')))
            ++p_;
        } else {
          escape(out);
        }
      } else if (c == '\n') {
        out.push_back('\n');
        ++p_;
      } else if (c == '\r') {
        if (!starts("\r\n")) fail("carriage return without a line feed", here());
        out.push_back('\n');
        p_ += 2;
      } else if (is_control(static_cast<unsigned char>(c))) {
        fail("control character not allowed in a string", here());
      } else {
        size_t q = p_ + 1;
        auto ends_chunk = [&](char d) {
          return d == quote || (basic && d == '\\') || is_control(static_cast<unsigned char>(d));
        };
        while (q < n_ && !ends_chunk(s_[q])) ++q;
        out.append(s_.substr(p_, q - p_));
        p_ = q;
      }
    }
  }

  std::string basic_string() {
    if (starts("\"\"\"")) return multiline_string('"');
    size_t start = p_;
    ++p_;
    // Most strings hold no escape: they are taken in one piece.
    size_t q = plain_string_end(p_);
    if (q < n_ && s_[q] == '"') {
      std::string out(s_.substr(p_, q - p_));
      p_ = q + 1;
      return out;
    }
    std::string out;
    for (;;) {
      if (p_ >= n_) fail("unterminated string", {start, p_});
      char c = s_[p_];
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c == '\\') {
        escape(out);
      } else if (c == '\n' || c == '\r') {
        fail("unterminated string", {start, p_});
      } else if (is_control(static_cast<unsigned char>(c))) {
        fail("control character not allowed in a string", here());
      } else {
        size_t q = p_ + 1;
        while (q < n_ && s_[q] != '"' && s_[q] != '\\' && !is_control(static_cast<unsigned char>(s_[q])))
          ++q;
        out.append(s_.substr(p_, q - p_));
        p_ = q;
      }
    }
  }

  std::string literal_string() {
    if (starts("'''")) return multiline_string('\'');
    return std::string(literal_string_view());
  }

  // A one-line literal string: the text between its quotes.
  std::string_view literal_string_view() {
    size_t start = p_;
    ++p_;
    size_t q = p_;
    while (q < n_ && s_[q] != '\'') {
      unsigned char c = static_cast<unsigned char>(s_[q]);
      if (c == '\n' || c == '\r') fail("unterminated string", {start, q});
      if (is_control(c)) fail("control character not allowed in a string", {q, q + 1});
      ++q;
    }
    if (q >= n_) fail("unterminated string", {start, q});
    std::string_view out = s_.substr(p_, q - p_);
    p_ = q + 1;
    return out;
  }

  Array array() {
    size_t start = p_;
    if (++depth_ > kMaxDepth) fail("too deeply nested", {start, start + 1});
    ++p_;
    Array a;
    a.style = ArrayStyle::Inline;
    for (;;) {
      skip_array_space();
      if (p_ >= n_) fail("unterminated array", {start, start + 1});
      if (at(']')) {
        ++p_;
        break;
      }
      Value v = value();
      freeze(v);
      a.items.push_back(std::move(v));
      skip_array_space();
      if (at(',')) {
        ++p_;
        continue;
      }
      if (at(']')) {
        ++p_;
        break;
      }
      fail(p_ >= n_ ? "unterminated array" : "expected `,` or `]` in the array", here());
    }
    --depth_;
    return a;
  }

  Table inline_table() {
    size_t start = p_;
    if (++depth_ > kMaxDepth) fail("too deeply nested", {start, start + 1});
    ++p_;
    Table t;
    t.style = TableStyle::Inline;
    t.syntax.inline_table = static_cast<int>(doc_.inline_tables_.size());
    doc_.inline_tables_.emplace_back();  // by index below: a nested table's may move it
    skip_ws();
    if (at('}')) {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        Item item;
        size_t key_start = p_;
        if (inline_segs_.size() <= depth_) inline_segs_.resize(depth_ + 1);
        std::vector<KeySeg>& segs = inline_segs_[depth_];
        segs.clear();
        key(segs);
        item.key = {key_start, segs.back().span.end};
        skip_ws();
        if (!at('=')) fail("expected `=` after the key", here());
        ++p_;
        skip_ws();
        size_t outer = depth_;
        enter_dotted(segs);
        Value v = value();
        depth_ = outer;
        item.value = v.span;
        item.line = {key_start, p_};
        item.key_segments = keep_spans(segs);
        int index = static_cast<int>(doc_.items_.size());
        doc_.items_.push_back(std::move(item));
        doc_.inline_tables_[static_cast<size_t>(t.syntax.inline_table)].items.push_back(static_cast<uint32_t>(index));
        insert(t, segs, std::move(v), index, true);
        skip_ws();
        if (at(',')) {
          size_t comma = p_++;
          skip_ws();
          if (at('}')) fail("trailing comma not allowed in an inline table", {comma, comma + 1});
          continue;
        }
        if (at('}')) {
          ++p_;
          break;
        }
        if (p_ >= n_) fail("unterminated inline table", {start, start + 1});
        if (s_[p_] == '\n' || s_[p_] == '\r') fail("line end not allowed in an inline table", here());
        fail("expected `,` or `}` in the inline table", here());
      }
    }
    doc_.inline_tables_[static_cast<size_t>(t.syntax.inline_table)].braces = {start, p_};
    Value tmp(std::move(t));
    freeze(tmp);
    --depth_;
    return std::move(*tmp.as_table());
  }

  // --- numbers and date-times ---
  bool digits_at(size_t q, size_t count) const {
    if (q + count > n_) return false;
    for (size_t k = 0; k < count; ++k)
      if (!utils::is_ascii_digit(s_[q + k])) return false;
    return true;
  }
  int num_at(size_t q, size_t count) const {
    int v = 0;
    for (size_t k = 0; k < count; ++k) v = v * 10 + (s_[q + k] - '0');
    return v;
  }

  Value number_or_datetime() {
    size_t start = p_;
    if (digits_at(p_, 4) && p_ + 4 < n_ && s_[p_ + 4] == '-') return Value(datetime(true));
    if (digits_at(p_, 2) && p_ + 2 < n_ && s_[p_ + 2] == ':') return Value(datetime(false));
    size_t q = p_;
    while (q < n_ && (is_bare(s_[q]) || s_[q] == '+' || s_[q] == '.')) ++q;
    std::string_view tok = s_.substr(start, q - start);
    Span span{start, q > start ? q : std::min(start + 1, n_)};
    if (tok.empty()) fail("expected a value", span);
    p_ = q;
    if (tok == "inf" || tok == "+inf" || tok == "-inf" || tok == "nan" || tok == "+nan" || tok == "-nan") {
      Float f;
      f.literal.assign(tok);
      f.value = tok.find("nan") != std::string_view::npos ? std::nan("") : HUGE_VAL;
      if (tok[0] == '-') f.value = -f.value;
      return Value(std::move(f));
    }
    if (auto i = integer(tok)) return Value(std::move(*i));
    if (auto f = floating(tok)) return Value(std::move(*f));
    fail("invalid number", span);
  }

  // Digits (of the given base) with single underscores between them.
  static bool digit_run(std::string_view t, int base) {
    if (t.empty()) return false;
    bool prev_digit = false;
    for (char c : t) {
      bool d = base == 16 ? is_hex(c) : base == 8 ? (c >= '0' && c <= '7') : base == 2 ? (c == '0' || c == '1')
                                                                                       : utils::is_ascii_digit(c);
      if (d) {
        prev_digit = true;
      } else if (c == '_' && prev_digit) {
        prev_digit = false;
      } else {
        return false;
      }
    }
    return prev_digit;
  }

  static std::optional<Integer> integer(std::string_view tok) {
    Integer out;
    out.literal.assign(tok);
    int base = 10;
    std::string_view body = tok;
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'o' || tok[1] == 'b')) {
      base = tok[1] == 'x' ? 16 : tok[1] == 'o' ? 8 : 2;
      body = tok.substr(2);
    } else {
      if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        out.negative = body[0] == '-';
        body = body.substr(1);
      }
      if (body.size() > 1 && body[0] == '0') return std::nullopt;
    }
    if (!digit_run(body, base)) return std::nullopt;
    unsigned __int128 m = 0;
    const unsigned __int128 limit = ~static_cast<unsigned __int128>(0);
    for (char c : body) {
      if (c == '_') continue;
      unsigned d = utils::is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      if (m > (limit - d) / static_cast<unsigned>(base)) {
        out.overflow = true;
        break;
      }
      m = m * base + d;
    }
    out.magnitude = out.overflow ? 0 : m;
    return out;
  }

  static std::optional<Float> floating(std::string_view tok) {
    std::string_view t = tok;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t = t.substr(1);
    size_t dot = t.find('.');
    size_t exp = t.find_first_of("eE");
    if (dot == std::string_view::npos && exp == std::string_view::npos) return std::nullopt;
    if (dot != std::string_view::npos && exp != std::string_view::npos && dot > exp) return std::nullopt;
    std::string_view int_part = t.substr(0, std::min(dot, exp));
    if (!digit_run(int_part, 10)) return std::nullopt;
    if (int_part.size() > 1 && int_part[0] == '0') return std::nullopt;
    if (dot != std::string_view::npos) {
      std::string_view frac = t.substr(dot + 1, exp == std::string_view::npos ? std::string_view::npos : exp - dot - 1);
      if (!digit_run(frac, 10)) return std::nullopt;
    }
    if (exp != std::string_view::npos) {
      std::string_view e = t.substr(exp + 1);
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e = e.substr(1);
      if (!digit_run(e, 10)) return std::nullopt;
    }
    std::string clean;
    clean.reserve(tok.size());
    for (size_t k = tok[0] == '+' ? 1 : 0; k < tok.size(); ++k)
      if (tok[k] != '_') clean.push_back(tok[k]);
    Float f;
    f.literal.assign(tok);
    auto parsed = utils::parse_double(clean);
    if (!parsed) return std::nullopt;
    f.value = parsed->value;
    return f;
  }

  DateTime datetime(bool with_date) {
    size_t start = p_;
    size_t q = p_;
    DateTime dt;
    auto bad = [&](size_t end) { fail("invalid date-time", {start, std::max(end, start + 1)}); };
    if (with_date) {
      if (!digits_at(q, 4) || q + 10 > n_ || s_[q + 4] != '-' || !digits_at(q + 5, 2) || s_[q + 7] != '-' ||
          !digits_at(q + 8, 2))
        bad(q + 4);
      dt.year = num_at(q, 4);
      dt.month = num_at(q + 5, 2);
      dt.day = num_at(q + 8, 2);
      q += 10;
      if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) bad(q);
      dt.kind = DateTimeKind::LocalDate;
      bool has_time = false;
      if (q < n_ && (s_[q] == 'T' || s_[q] == 't')) {
        has_time = true;
      } else if (q < n_ && s_[q] == ' ' && digits_at(q + 1, 2) && q + 3 < n_ && s_[q + 3] == ':') {
        has_time = true;
      }
      if (has_time) {
        ++q;
        dt.kind = DateTimeKind::LocalDateTime;
      }
      if (!has_time) {
        p_ = q;
        if (p_ < n_ && (is_bare(s_[p_]) || s_[p_] == ':' || s_[p_] == '.' || s_[p_] == '+')) bad(p_ + 1);
        dt.literal.assign(s_.substr(start, p_ - start));
        return dt;
      }
    } else {
      dt.kind = DateTimeKind::LocalTime;
    }
    if (!digits_at(q, 2) || q + 8 > n_ || s_[q + 2] != ':' || !digits_at(q + 3, 2) || s_[q + 5] != ':' ||
        !digits_at(q + 6, 2))
      bad(q + 2);
    dt.hour = num_at(q, 2);
    dt.minute = num_at(q + 3, 2);
    dt.second = num_at(q + 6, 2);
    q += 8;
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) bad(q);
    if (q < n_ && s_[q] == '.') {
      ++q;
      if (!digits_at(q, 1)) bad(q);
      uint32_t ns = 0;
      int count = 0;
      while (q < n_ && utils::is_ascii_digit(s_[q])) {
        if (count < 9) {
          ns = ns * 10 + (s_[q] - '0');
          ++count;
        }
        ++q;
      }
      while (count++ < 9) ns *= 10;
      dt.nanosecond = ns;
    }
    if (q < n_ && (s_[q] == 'Z' || s_[q] == 'z' || s_[q] == '+' || s_[q] == '-')) {
      if (!with_date) bad(q + 1);
      dt.kind = DateTimeKind::OffsetDateTime;
      if (s_[q] == 'Z' || s_[q] == 'z') {
        ++q;
      } else {
        int sign = s_[q] == '-' ? -1 : 1;
        if (!digits_at(q + 1, 2) || q + 6 > n_ || s_[q + 3] != ':' || !digits_at(q + 4, 2)) bad(q + 1);
        int oh = num_at(q + 1, 2), om = num_at(q + 4, 2);
        if (oh > 23 || om > 59) bad(q + 6);
        dt.offset_minutes = sign * (oh * 60 + om);
        q += 6;
      }
    }
    p_ = q;
    if (p_ < n_ && (is_bare(s_[p_]) || s_[p_] == ':' || s_[p_] == '.' || s_[p_] == '+')) bad(p_ + 1);
    dt.literal.assign(s_.substr(start, p_ - start));
    return dt;
  }

  // --- after the pass: where each table's sections end ---
  size_t finish(Table& t, size_t section_end) {
    size_t own = section_end;
    if (t.syntax.section >= 0) own = doc_.sections_[t.syntax.section].body_end;
    size_t end = (t.style == TableStyle::Implicit) ? 0 : own;
    for (auto& e : t.entries()) {
      if (Table* c = e.value.as_table()) {
        if (c->style != TableStyle::Inline) end = std::max(end, finish(*c, own));
      } else if (Array* a = e.value.as_array(); a && a->style == ArrayStyle::Tables) {
        for (auto& item : a->items) end = std::max(end, finish(*item.as_table(), own));
      }
    }
    t.syntax.subtree_end = end;
    return end;
  }

  Document& doc_;
  std::string_view s_;
  size_t n_;
  size_t p_ = 0;
  size_t depth_ = 0;        // tables and arrays around the value being read
  size_t header_lines_ = 0;  // lines that start with `[`
  bool reserved_for_headers_ = false;
  size_t table_depth_ = 0;  // the current section's table
  int section_ = 0;
  Table* table_ = nullptr;
  std::vector<KeySeg> line_segs_, header_segs_;  // kept for their capacity
  struct HeaderTable {
    Span segment;  // the key segment as written
    Table* table;
  };
  std::vector<HeaderTable> header_tables_;  // the last header's tables, from the root down
  std::deque<std::vector<KeySeg>> inline_segs_;  // an inline table's keys, by depth
  std::deque<std::string> unescaped_keys_;       // what escaped key segments view
};

Result<Document> parse(std::string text) {
  Document doc;
  doc.text_ = std::move(text);
  try {
    Parser(doc).run();
  } catch (Fail& f) {
    auto shared = std::make_shared<const std::string>(std::move(doc.text_));
    return Error::of(ParseError{std::move(f.message), f.span, std::move(shared)});
  }
  return doc;
}

}  // namespace qv::toml
