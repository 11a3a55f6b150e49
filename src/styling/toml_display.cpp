// TOML display: a small line tokenizer (tables, strings, numbers, booleans, comments) that
// keeps the state of multi-line strings across lines. Tokens are written out as they are
// found, each in its style and closed with a reset; neighbouring plain runs are one token.
#include <string>
#include <string_view>

#include "styling/format.hpp"
#include "styling/highlighting.hpp"

namespace qv::styling::highlighting {
namespace {

enum class TomlKind { Other, Table, String, Digit, Boolean, Comment };

std::string_view style_of(TomlKind k) {
  switch (k) {
    case TomlKind::Table: return "\x1b[2m\x1b[36m";
    case TomlKind::String: return "\x1b[2m\x1b[32m";
    case TomlKind::Digit:
    case TomlKind::Boolean: return "\x1b[2m\x1b[33m";
    case TomlKind::Comment:
    case TomlKind::Other: return "\x1b[2m";
  }
  return "\x1b[2m";
}

constexpr std::string_view kReset = "\x1b[0m";

bool is_bare_char(char c) {
  return !(c == ' ' || c == '\t' || c == '=' || c == '#' || c == '"' || c == '\'' || c == ',' || c == '[' ||
           c == ']' || c == '{' || c == '}');
}

bool looks_numeric(std::string_view w) {
  if (w == "inf" || w == "nan" || w == "+inf" || w == "-inf" || w == "+nan" || w == "-nan") return true;
  size_t i = (w.size() > 1 && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
  return i < w.size() && w[i] >= '0' && w[i] <= '9';
}

// A string's closing quotes: the quote character and how many (1, or 3 for a multi-line one).
struct Delimiter {
  char quote = 0;
  size_t count = 0;
  bool closes_at(std::string_view s, size_t i) const {
    if (i + count > s.size()) return false;
    for (size_t k = 0; k < count; ++k)
      if (s[i + k] != quote) return false;
    return true;
  }
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string& out) : out_(out) {}

  // Writes one line's tokens (no line end).
  void line(std::string_view s) {
    s_ = s;
    size_t i = 0;
    if (open_.count != 0) i = string_body(0, 0, open_);
    bool at_start = true;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t') {
        size_t j = s.find_first_not_of(" \t", i);
        if (j == std::string_view::npos) j = s.size();
        push(TomlKind::Other, i, j);
        i = j;
        continue;
      }
      if (c == '#') {
        push(TomlKind::Comment, i, s.size());
        break;
      }
      if (c == '[' && at_start) {
        size_t end = s.find(']', i);
        end = end == std::string_view::npos ? s.size() : end + 1;
        if (end < s.size() && s[end] == ']') ++end;
        push(TomlKind::Table, i, end);
        i = end;
        at_start = false;
        continue;
      }
      at_start = false;
      if (c == '"' || c == '\'') {
        Delimiter delim{c, Delimiter{c, 3}.closes_at(s, i) ? size_t{3} : size_t{1}};
        i = string_body(i, i + delim.count, delim);
        continue;
      }
      if (is_bare_char(c)) {
        size_t j = i;
        while (j < s.size() && is_bare_char(s[j])) ++j;
        auto word = s.substr(i, j - i);
        TomlKind k = (word == "true" || word == "false") ? TomlKind::Boolean
                     : looks_numeric(word)                ? TomlKind::Digit
                                                          : TomlKind::Other;
        push(k, i, j);
        i = j;
        continue;
      }
      push(TomlKind::Other, i, i + 1);
      ++i;
    }
    flush_other();
  }

 private:
  // Scans a string body from `from`; the string's token starts at `start` (its opening
  // quotes, or the line's start inside a multi-line string). Returns the index after the
  // string or the end of the line.
  size_t string_body(size_t start, size_t from, Delimiter delim) {
    const bool basic = delim.quote == '"';
    size_t i = from;
    while (i < s_.size()) {
      if (basic && s_[i] == '\\') {
        i += 2;
        continue;
      }
      if (delim.closes_at(s_, i)) {
        size_t end = i + delim.count;
        // A multi-line string may end with up to two extra quotes.
        while (delim.count == 3 && end < s_.size() && s_[end] == delim.quote && end - i < 5) ++end;
        push(TomlKind::String, start, end);
        open_ = {};
        return end;
      }
      ++i;
    }
    push(TomlKind::String, start, s_.size());
    open_ = delim.count == 3 ? delim : Delimiter{};
    return s_.size();
  }

  // Tokens cover the line in order, so a plain run grows until another kind comes.
  void push(TomlKind k, size_t from, size_t to) {
    if (from >= to) return;
    if (k == TomlKind::Other) {
      if (other_end_ != from) {
        flush_other();
        other_start_ = from;
      }
      other_end_ = to;
      return;
    }
    flush_other();
    write(k, s_.substr(from, to - from));
  }

  void flush_other() {
    if (other_start_ != other_end_) write(TomlKind::Other, s_.substr(other_start_, other_end_ - other_start_));
    other_start_ = other_end_ = kNone;
  }

  void write(TomlKind k, std::string_view text) {
    out_ += style_of(k);
    out_ += text;
    out_ += kReset;
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::string& out_;
  std::string_view s_;
  Delimiter open_;  // the multi-line string still open at the line's end, if any
  size_t other_start_ = kNone, other_end_ = kNone;
};

}  // namespace

std::string format_toml(std::string_view input) {
  std::string out;
  out.reserve(input.size() * 3);  // the styles and resets about double a line
  Tokenizer tok(out);
  bool first = true;
  for (auto line : format::split_lines(input)) {
    if (!first) out += '\n';
    first = false;
    out += format::kGutter;
    tok.line(line);
  }
  return out;
}

}  // namespace qv::styling::highlighting
