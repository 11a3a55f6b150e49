// TOML display: a small line tokenizer (tables, strings, numbers, booleans, comments) that
// keeps the state of multi-line strings across lines.
#include <optional>
#include <string>
#include <vector>

#include "styling/format.hpp"
#include "styling/highlighting.hpp"

namespace qv::styling::highlighting {
namespace {

enum class TomlKind { Other, Table, String, Digit, Boolean, Comment };

struct Token {
  TomlKind kind;
  std::string text;
};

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

bool is_bare_char(char c) {
  return !(c == ' ' || c == '\t' || c == '=' || c == '#' || c == '"' || c == '\'' || c == ',' || c == '[' ||
           c == ']' || c == '{' || c == '}');
}

bool looks_numeric(std::string_view w) {
  if (w == "inf" || w == "nan" || w == "+inf" || w == "-inf" || w == "+nan" || w == "-nan") return true;
  size_t i = (w.size() > 1 && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
  return i < w.size() && w[i] >= '0' && w[i] <= '9';
}

class Tokenizer {
 public:
  std::vector<Token> line(std::string_view s) {
    tokens_.clear();
    size_t i = 0;
    if (open_delim_) i = string_body(s, 0, *open_delim_);
    bool at_start = true;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t') {
        size_t j = s.find_first_not_of(" \t", i);
        if (j == std::string_view::npos) j = s.size();
        push(TomlKind::Other, s.substr(i, j - i));
        i = j;
        continue;
      }
      if (c == '#') {
        push(TomlKind::Comment, s.substr(i));
        break;
      }
      if (c == '[' && at_start) {
        size_t end = s.find(']', i);
        end = end == std::string_view::npos ? s.size() : end + 1;
        if (end < s.size() && s[end] == ']') ++end;
        push(TomlKind::Table, s.substr(i, end - i));
        i = end;
        at_start = false;
        continue;
      }
      at_start = false;
      if (c == '"' || c == '\'') {
        std::string delim(s.substr(i, 3) == std::string(3, c) ? 3 : 1, c);
        size_t body = i + delim.size();
        pending_start_ = i;
        i = string_body(s, body, delim);
        continue;
      }
      if (is_bare_char(c)) {
        size_t j = i;
        while (j < s.size() && is_bare_char(s[j])) ++j;
        auto word = s.substr(i, j - i);
        TomlKind k = (word == "true" || word == "false") ? TomlKind::Boolean
                     : looks_numeric(word)                ? TomlKind::Digit
                                                          : TomlKind::Other;
        push(k, word);
        i = j;
        continue;
      }
      push(TomlKind::Other, s.substr(i, 1));
      ++i;
    }
    return tokens_;
  }

 private:
  // Scans a string body from `from` (the opening quotes start at pending_start_ when on
  // this line); returns the index after the string or the end of the line.
  size_t string_body(std::string_view s, size_t from, const std::string& delim) {
    size_t start = open_delim_ ? 0 : pending_start_;
    const bool basic = delim[0] == '"';
    size_t i = from;
    while (i < s.size()) {
      if (basic && s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s.compare(i, delim.size(), delim) == 0) {
        size_t end = i + delim.size();
        // A multi-line string may end with up to two extra quotes.
        while (delim.size() == 3 && end < s.size() && s[end] == delim[0] && end - i < 5) ++end;
        push(TomlKind::String, s.substr(start, end - start));
        open_delim_.reset();
        return end;
      }
      ++i;
    }
    push(TomlKind::String, s.substr(start));
    open_delim_ = delim.size() == 3 ? std::optional<std::string>(delim) : std::nullopt;
    return s.size();
  }

  void push(TomlKind k, std::string_view text) {
    if (text.empty()) return;
    if (!tokens_.empty() && k == TomlKind::Other && tokens_.back().kind == TomlKind::Other) {
      tokens_.back().text += text;
      return;
    }
    tokens_.push_back({k, std::string(text)});
  }

  std::vector<Token> tokens_;
  std::optional<std::string> open_delim_;
  size_t pending_start_ = 0;
};

}  // namespace

std::string format_toml(std::string_view input) {
  Tokenizer tok;
  std::string out;
  bool first = true;
  for (auto line : format::split_lines(input)) {
    if (!first) out += '\n';
    first = false;
    out += format::kGutter;
    for (const auto& t : tok.line(line)) {
      out += style_of(t.kind);
      out += t.text;
      out += "\x1b[0m";
    }
  }
  return out;
}

}  // namespace qv::styling::highlighting
