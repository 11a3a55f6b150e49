// The lexer and the recursive-descent parser of the template language.

#include <charconv>
#include <cstdlib>
#include <optional>

#include "tmpl/syntax.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::syntax {

namespace {

// Blocks and parenthesised expressions nest at most this deep, and an expression tree (a
// chain such as a + b + c counts one level per operator) is at most kMaxHeight high:
// rendering recurses once per level.
constexpr int kMaxDepth = 100;
// The loops that read operators, attributes and filters wrap the tree so far in a new node without
// recursing, so kMaxDepth cannot see those chains grow. This limit is checked in Parser::seal
// instead.
constexpr unsigned kMaxHeight = 250;

// A template comment yields no token, and a raw block yields plain Data, so the parser has no case
// for either. Eof closes the list and the parser relies on it being there.
enum class Tok { Data, VarStart, VarEnd, BlockStart, BlockEnd, Ident, String, Int, Float, Op, Eof };

// An operator's one or two characters as one number, so that comparing is cheap.
constexpr uint16_t op_code(std::string_view op) {
  // The first character goes in the low byte and the second in the high byte, which stays zero for
  // a one-character operator. So `*` is 0x2A and `**` is 0x2A2A, and the two cannot be confused.
  // The argument must not be empty.
  return static_cast<uint16_t>(static_cast<unsigned char>(op[0]) |
                               (op.size() > 1 ? static_cast<unsigned char>(op[1]) << 8 : 0));
}

// The text view points into the template source, so tokens are usable only while that source is
// alive.
struct Token {
  Tok type;
  uint16_t op = 0;  // op_code of an operator
  Span span;
  std::string_view text;  // data, identifier or operator
  // The decoded value needs its own storage because escapes make it differ from the source; text
  // still holds the literal as written, quotes included.
  std::string str;        // string literal
  int64_t i = 0;
  double f = 0;
};

// Errors leave the lexer and parser by this throw, so their functions return no error codes. Being
// noreturn, it can also end a function that must return a value, as in raw_block.
[[noreturn]] void syntax_error(std::string detail, Span span) {
  throw TemplateError{ErrorKind::SyntaxError, std::move(detail), {}, {}, span};
}

// Spans are byte offsets into the source, end exclusive, narrowed to 32 bits.
Span span_of(size_t start, size_t end) { return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(end)}; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || utils::is_ascii_digit(c); }

// Trims the front alone by trimming both ends and then taking the suffix of s from where the
// trimmed view begins: "  a " trims to "a" at offset 2, so "a " is returned. This needs the
// helper's result to be a view into s.
std::string_view trim_start(std::string_view s) {
  std::string_view t = utils::trim_unicode(s);
  // When nothing but whitespace was there, the result is an empty view at the end of s, so no
  // pointer of an empty view enters the subtraction.
  return t.empty() ? s.substr(s.size()) : s.substr(static_cast<size_t>(t.data() - s.data()));
}

// Turns the source into a flat token list in one pass. run alternates between plain data and tags,
// and hands the inside of a tag to lex_tag. Whitespace control is settled here by shortening the
// Data tokens, so the parser sees no trace of it.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // The token list is moved out at the end, so a Lexer is good for one run.
  std::vector<Token> run() {
    tokens_.reserve(src_.size() / 4 + 8);
    size_t pos = 0;
    // Carries the `-` of one tag's closing marker over to the data that follows it, which is not
    // cut until the next turn of the loop.
    bool trim_next = false;
    while (pos < src_.size()) {
      size_t start = find_tag(pos);
      size_t data_end = start == std::string_view::npos ? src_.size() : start;
      // The `-` of an opening marker such as `{%-` acts on the data before it, so it must be known
      // before that data is pushed.
      bool trim_prev = start != std::string_view::npos && start + 2 < src_.size() && src_[start + 2] == '-';
      push_data(pos, data_end, trim_next, trim_prev);
      trim_next = false;
      if (start == std::string_view::npos) break;
      char kind = src_[start + 1];
      size_t inner = start + 2;
      // A `+` is skipped like a `-` but trims nothing.
      if (inner < src_.size() && (src_[inner] == '-' || src_[inner] == '+')) ++inner;
      if (kind == '#') {
        size_t close = src_.find("#}", inner);
        if (close == std::string_view::npos) syntax_error("unexpected end of comment", span_of(start, src_.size()));
        // The search begins after the opening sign, and close > inner keeps that same sign from
        // counting twice: in `{#-#}` inner and close are both 3, so the `-` trims the data before
        // the comment and not the data after it.
        trim_next = close > inner && src_[close - 1] == '-';
        pos = close + 2;
      } else if (kind == '%' && raw_block(start, inner, pos, trim_next)) {
        continue;
      } else {
        bool block = kind == '%';
        push(block ? Tok::BlockStart : Tok::VarStart, start, inner);
        pos = lex_tag(inner, block, trim_next);
      }
    }
    // This empty token at the end is what Parser::peek and Parser::next stop at.
    push(Tok::Eof, src_.size(), src_.size());
    return std::move(tokens_);
  }

 private:
  // A `{` that is not followed by `{`, `%` or `#` is ordinary data, so the search goes on from the
  // next character.
  size_t find_tag(size_t from) const {
    for (size_t at = src_.find('{', from); at != std::string_view::npos; at = src_.find('{', at + 1))
      if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
    return std::string_view::npos;
  }

  void push(Tok type, size_t start, size_t end) {
    Token& t = tokens_.emplace_back();
    t.type = type;
    t.span = span_of(start, end);
    t.text = src_.substr(start, end - start);
  }

  void push_data(size_t start, size_t end, bool trim_start_ws, bool trim_end_ws) {
    std::string_view text = src_.substr(start, end - start);
    if (trim_start_ws) text = trim_start(text);
    if (trim_end_ws) text = utils::trim_unicode_end(text);
    // Empty data gives no token, so two adjacent tags are adjacent in the token list as well.
    if (text.empty()) return;
    // Trimming may have moved the start of the view, so the offset is worked out again to keep the
    // span on the text that is left.
    size_t s = static_cast<size_t>(text.data() - src_.data());
    push(Tok::Data, s, s + text.size());
  }

  // `{% raw %}…{% endraw %}`: the text between is data, tags and all.
  bool raw_block(size_t start, size_t inner, size_t& pos, bool& trim_next) {
    // Returning false leaves pos and trim_next as they were, so run can lex the same tag in the
    // ordinary way. Both are written just before returning true.
    size_t at = inner;
    while (at < src_.size() && is_space(src_[at])) ++at;
    // The check on the following character keeps a longer word such as `rawdata` from being taken
    // for `raw`. Comparing near the end of the source is fine, since a shorter remainder simply
    // does not match.
    if (src_.compare(at, 3, "raw") != 0 || (at + 3 < src_.size() && is_ident(src_[at + 3]))) return false;
    at += 3;
    while (at < src_.size() && is_space(src_[at])) ++at;
    bool trim_body_start = at < src_.size() && src_[at] == '-';
    if (trim_body_start || (at < src_.size() && src_[at] == '+')) ++at;
    // With something else after `raw`, the tag is lexed as an ordinary one and the parser then
    // rejects `raw` as an unknown statement.
    if (src_.compare(at, 2, "%}") != 0) return false;
    size_t body = at + 2;
    // A `{%` that does not turn out to be a full `endraw` tag belongs to the body, so both checks
    // below continue with the next one. Raw blocks therefore do not nest: the first `endraw` tag
    // ends the block.
    for (size_t tag = src_.find("{%", body); tag != std::string_view::npos; tag = src_.find("{%", tag + 2)) {
      size_t p = tag + 2;
      bool trim_body_end = p < src_.size() && src_[p] == '-';
      if (trim_body_end || (p < src_.size() && src_[p] == '+')) ++p;
      while (p < src_.size() && is_space(src_[p])) ++p;
      if (src_.compare(p, 6, "endraw") != 0) continue;
      p += 6;
      while (p < src_.size() && is_space(src_[p])) ++p;
      bool trim_after = p < src_.size() && src_[p] == '-';
      if (trim_after || (p < src_.size() && src_[p] == '+')) ++p;
      if (src_.compare(p, 2, "%}") != 0) continue;
      // The body has trim flags of its own, from the inner sides of the two tags; the outer sides
      // act on the data around the block, through run and trim_next.
      push_data(body, tag, trim_body_start, trim_body_end);
      pos = p + 2;
      trim_next = trim_after;
      return true;
    }
    syntax_error("unexpected end of raw block", span_of(start, src_.size()));
  }

  // Tokens of one tag up to and including its end; returns the offset after it.
  size_t lex_tag(size_t pos, bool block, bool& trim_next) {
    // Counts open brackets, so that the first `}}` in `{{ {"a": {"b": 1}} }}` closes the two maps,
    // at depth 2, and not the tag.
    int depth = 0;
    while (true) {
      while (pos < src_.size() && is_space(src_[pos])) ++pos;
      // A source that ends inside a tag gives no end token here; the parser meets Eof where it
      // wanted more and reports that.
      if (pos >= src_.size()) return pos;
      std::string_view rest = src_.substr(pos);
      std::string_view close = block ? "%}" : "}}";
      char first = rest[0];
      bool maybe_end = first == '-' || first == '+' || first == close[0];
      // A variable tag ends only outside brackets, as `}}` may also close maps. `%}` cannot occur
      // in an expression, so a block tag ends at whatever depth it appears.
      if (maybe_end && (depth == 0 || block)) {
        // The signed forms are tried before the bare one, and before `-` or `+` can be lexed as an
        // operator, so the sign in `-%}` becomes part of the end token.
        for (std::string_view marker : {"-", "+", ""}) {
          if (rest.substr(0, marker.size()) == marker && rest.substr(marker.size(), 2) == close) {
            // `+}}` is not an end marker for variables, so the `+` goes on to be lexed as an
            // operator.
            if (!block && marker == "+") continue;
            push(block ? Tok::BlockEnd : Tok::VarEnd, pos, pos + marker.size() + 2);
            trim_next = marker == "-";
            return pos + marker.size() + 2;
          }
        }
      }
      char c = rest[0];
      if (is_ident_start(c)) {
        size_t end = pos + 1;
        while (end < src_.size() && is_ident(src_[end])) ++end;
        push(Tok::Ident, pos, end);
        pos = end;
      } else if (utils::is_ascii_digit(c)) {
        pos = lex_number(pos);
      } else if (c == '"' || c == '\'') {
        pos = lex_string(pos);
      } else {
        size_t len = 0;
        // Two-character operators are tried first, otherwise `**` would come out as two `*`
        // tokens. A lone `!` matches neither list and is an error.
        if (rest.size() >= 2) {
          uint16_t code = op_code(rest.substr(0, 2));
          for (std::string_view op : {"//", "**", "==", "!=", "<=", ">="})
            if (code == op_code(op)) len = 2;
        }
        if (len == 0 && std::string_view("+-*/%~<>=.,:|()[]{}").find(c) != std::string_view::npos) len = 1;
        if (len == 0) syntax_error("unexpected character", span_of(pos, pos + 1));
        if (c == '(' || c == '[' || c == '{') ++depth;
        // A stray closing bracket must not take the count below zero, or the tag's end would be
        // missed. Whether the kinds of bracket match is left to the parser.
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        push(Tok::Op, pos, pos + len);
        // push leaves op at 0, and Parser::is_op compares this code, so it has to be filled in for
        // operators.
        tokens_.back().op = op_code(rest.substr(0, len));
        pos += len;
      }
    }
  }

  // Reads an integer or a float without a sign; a leading `-` is a separate token that
  // Parser::unary handles.
  size_t lex_number(size_t pos) {
    // The prefixed forms go first, otherwise `0x1f` would be read as 0 followed by a name.
    if (auto based = lex_based_integer(pos)) return *based;
    size_t end = pos;
    // An underscore is taken only with a digit right after it: `1_000` is one number, while `1_`
    // stops before the underscore.
    auto digits = [&] {
      while (end < src_.size() && (utils::is_ascii_digit(src_[end]) || (src_[end] == '_' && end + 1 < src_.size() && utils::is_ascii_digit(src_[end + 1]))))
        ++end;
    };
    digits();
    bool is_float = false;
    // The dot needs a digit after it to belong to the number; otherwise it stays behind as an
    // operator, as in `1.x`.
    if (end + 1 < src_.size() && src_[end] == '.' && utils::is_ascii_digit(src_[end + 1])) {
      is_float = true;
      ++end;
      digits();
    }
    if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
      // The exponent is looked at ahead through e, and end moves only once a digit is found. So
      // `2e-3` is a float, but `2e` is the integer 2 followed by a name.
      size_t e = end + 1;
      if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
      if (e < src_.size() && utils::is_ascii_digit(src_[e])) {
        is_float = true;
        end = e;
        digits();
      }
    }
    // Neither strtod nor from_chars reads past an underscore, so they get a copy without them.
    std::string clean;
    for (char ch : src_.substr(pos, end - pos))
      if (ch != '_') clean += ch;
    Token t;
    t.span = span_of(pos, end);
    t.text = src_.substr(pos, end - pos);
    if (is_float) {
      t.type = Tok::Float;
      t.f = std::strtod(clean.c_str(), nullptr);
    } else {
      t.type = Tok::Int;
      auto r = std::from_chars(clean.data(), clean.data() + clean.size(), t.i);
      // The largest accepted value is 9223372036854775807; one more makes from_chars report a
      // range error instead of wrapping.
      if (r.ec != std::errc()) syntax_error("integer literal too large", t.span);
    }
    tokens_.push_back(std::move(t));
    return end;
  }

  // `0x1f`, `0o17`, `0b101` (any case, `_` between digits); none for another number.
  std::optional<size_t> lex_based_integer(size_t pos) {
    if (src_[pos] != '0' || pos + 1 >= src_.size()) return std::nullopt;
    // Setting bit 0x20 folds ASCII upper case to lower, so `0X` and `0x` give the same marker.
    const char marker = static_cast<char>(src_[pos + 1] | 0x20);
    const int base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 0;
    if (base == 0) return std::nullopt;
    auto digit = [&](char c) {
      // Anything that is not a hex digit becomes 99, which is above all three bases. With base 8,
      // `0o17` collects "17" and gives 1 * 8 + 7 = 15.
      int v = utils::is_ascii_digit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
      return v < base;
    };
    size_t end = pos + 2;
    std::string clean;
    while (end < src_.size() && (digit(src_[end]) || (src_[end] == '_' && end + 1 < src_.size() && digit(src_[end + 1])))) {
      if (src_[end] != '_') clean += src_[end];
      ++end;
    }
    // A prefix without digits is an error here, so `0x` does not fall back to 0 followed by a
    // name.
    if (clean.empty()) syntax_error("invalid integer literal", span_of(pos, end));
    Token t;
    t.type = Tok::Int;
    t.span = span_of(pos, end);
    t.text = src_.substr(pos, end - pos);
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), t.i, base);
    if (r.ec != std::errc()) syntax_error("integer literal too large", t.span);
    tokens_.push_back(std::move(t));
    return end;
  }

  // Decodes the literal while scanning it. Bytes other than the quote and the backslash are copied
  // as they are, so line breaks, UTF-8 text and the other kind of quote may appear inside.
  size_t lex_string(size_t pos) {
    char quote = src_[pos];
    std::string out;
    size_t at = pos + 1;
    while (true) {
      if (at >= src_.size()) syntax_error("unexpected end of string", span_of(pos, src_.size()));
      char c = src_[at];
      if (c == quote) break;
      if (c != '\\') {
        out += c;
        ++at;
        continue;
      }
      if (at + 1 >= src_.size()) syntax_error("unexpected end of string", span_of(pos, src_.size()));
      char e = src_[at + 1];
      // From here on at is just after the two characters of the escape, and a case advances it
      // only over further digits it uses. The error spans count back from it to the backslash.
      at += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'a': out += '\a'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '\n': break;  // a backslash before a line break joins the lines
        case 'x':
        case 'U': {
          // The number is a code point, not a raw byte, and is written as UTF-8: `\xe9` becomes
          // the two bytes C3 A9.
          const size_t len = e == 'x' ? 2 : 8;
          uint32_t cp = 0;
          auto r = std::from_chars(src_.data() + at, src_.data() + std::min(src_.size(), at + len), cp, 16);
          // from_chars stops quietly at the first character that is not a hex digit, so the end
          // pointer is compared to insist on all 2 or 8 digits; `\x4g` fails that way. Surrogates
          // and values above 0x10FFFF are refused because UTF-8 has no encoding for them.
          if (r.ec != std::errc() || r.ptr != src_.data() + at + len || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            syntax_error("bad string escape", span_of(at - 2, std::min(src_.size(), at + len)));
          at += len;
          utils::append_utf8(out, cp);
          break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          // Takes one to three octal digits: `\101` goes 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 =
          // 65, which is `A`. The highest, `\777`, is 511, so no check for surrogates is needed.
          uint32_t cp = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && at < src_.size() && src_[at] >= '0' && src_[at] <= '7'; ++k, ++at)
            cp = cp * 8 + static_cast<uint32_t>(src_[at] - '0');
          utils::append_utf8(out, cp);
          break;
        }
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(at, cp)) syntax_error("bad string escape", span_of(at - 2, at));
          at += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (src_.compare(at, 2, "\\u") != 0 || !hex4(at + 2, low) || low < 0xDC00 || low >= 0xE000)
              syntax_error("bad string escape", span_of(at - 6, at));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Skips the second escape, which is a backslash, `u` and four digits.
            at += 6;
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            // A low surrogate with no high one before it is an error; at is already past the four
            // digits, so the span starts 6 back.
            syntax_error("bad string escape", span_of(at - 6, at));
          }
          utils::append_utf8(out, cp);
          break;
        }
        default:  // an unknown escape stays as written
          out += '\\';
          out += e;
      }
    }
    Token t;
    t.type = Tok::String;
    t.span = span_of(pos, at + 1);
    t.text = src_.substr(pos, at + 1 - pos);
    t.str = std::move(out);
    tokens_.push_back(std::move(t));
    return at + 1;
  }

  // Exactly four hex digits must be there; the end pointer catches a number that breaks off early.
  bool hex4(size_t at, uint32_t& cp) const {
    if (at + 4 > src_.size()) return false;
    auto r = std::from_chars(src_.data() + at, src_.data() + at + 4, cp, 16);
    return r.ec == std::errc() && r.ptr == src_.data() + at + 4;
  }

  std::string_view src_;
  std::vector<Token> tokens_;
};

// Words that end or continue a block. body uses this to call a misplaced one unexpected, where
// statement would call it unknown. `endraw` is here because the lexer takes it only together with
// its `raw`.
bool is_end_word(std::string_view w) {
  return w == "endif" || w == "elif" || w == "else" || w == "endfor" || w == "endset" || w == "endwith" ||
         w == "endfilter" || w == "endautoescape" || w == "endraw";
}

// Recursive descent over the token list: body reads statements, statement reads one tag with what
// belongs to it, and expr goes down through the precedence levels to primary. Methods look ahead
// with peek and consume with next. A node's span runs from a start offset noted before parsing to
// last_end, so last_end must be read after the final token of the node has been consumed.
class Parser {
 public:
  Parser(std::string_view src, std::vector<Token> tokens) : src_(src), toks_(std::move(tokens)) {}

  Ast run() {
    Ast ast;
    // With no stop words, body ends at Eof and nowhere else.
    ast.body = body({});
    return ast;
  }

 private:
  // Looking past the end gives the last token, Eof, so lookahead needs no bounds check. The list
  // must not be empty.
  const Token& peek(size_t ahead = 0) const { return toks_[std::min(i_ + ahead, toks_.size() - 1)]; }
  // Does not move past Eof, so a loop that keeps consuming keeps seeing Eof. The reference stays
  // valid afterwards because the token list is not changed during parsing.
  const Token& next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  bool is_op(std::string_view op, size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == Tok::Op && t.op == op_code(op);
  }
  bool is_word(std::string_view w, size_t ahead = 0) const {
    return peek(ahead).type == Tok::Ident && peek(ahead).text == w;
  }
  // End offset of the token consumed last, or 0 before the first one.
  uint32_t last_end() const { return i_ > 0 ? toks_[i_ - 1].span.end : 0; }

  static std::string describe(const Token& t) {
    switch (t.type) {
      case Tok::Data: return "template data";
      case Tok::VarStart: return "start of variable block";
      case Tok::VarEnd: return "end of variable block";
      case Tok::BlockStart: return "start of block";
      case Tok::BlockEnd: return "end of block";
      case Tok::Ident: return "identifier";
      case Tok::String: return "string";
      case Tok::Int: return "integer";
      case Tok::Float: return "float";
      case Tok::Op: return "`" + std::string(t.text) + "`";
      case Tok::Eof: return "end of input";
    }
    return "token";
  }
  // Describes and points at the current token, so it has to be called before that token is
  // consumed.
  [[noreturn]] void unexpected(std::string_view expected) const {
    syntax_error("unexpected " + describe(peek()) + ", expected " + std::string(expected), peek().span);
  }
  void expect_op(std::string_view op) {
    if (!is_op(op)) unexpected("`" + std::string(op) + "`");
    next();
  }
  void expect_block_end() {
    if (peek().type != Tok::BlockEnd) unexpected("end of block");
    next();
  }
  std::string_view expect_ident(std::string_view what) {
    if (peek().type != Tok::Ident) unexpected(what);
    return next().text;
  }

  // Counts the nested calls that are active, in one counter shared by statements and expressions.
  // One pair of parentheses costs four, for expr, not_expr, unary and primary: in a top-level `{{
  // }}` 23 pairs make 1 + 4 * 24 = 97 and pass, while 24 pairs make 101 and fail.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) syntax_error("template exceeds maximum nesting depth", p_.peek().span);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  // The span ends at the last consumed token, so a caller that reads further tokens into the node
  // must move span.end. No height is set here; that is the work of seal.
  ExprPtr make(ExprKind kind, uint32_t start) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->span = Span{start, last_end()};
    return e;
  }
  ExprPtr make(ExprKind kind, uint32_t start, ExprPtr a, ExprPtr b = nullptr) {
    auto e = make(kind, start);
    e->args.push_back(std::move(a));
    // A null b is left out, so a node with one operand has one argument.
    if (b) e->args.push_back(std::move(b));
    seal(*e);
    return e;
  }
  // Sets the node's height from its children's.
  void seal(Expr& e) const {
    // The height is computed afresh from the children, so a node can be sealed again after
    // arguments were added. Children may be null, such as the missing `else` of a conditional or
    // an omitted slice part, and are skipped.
    unsigned h = 0;
    for (const auto& a : e.args)
      if (a) h = std::max(h, a->height);
    for (const auto& kw : e.kwargs) h = std::max(h, kw.second->height);
    e.height = h + 1;
    if (e.height > kMaxHeight) syntax_error("template exceeds maximum nesting depth", e.span);
  }

  // Statements until a block whose first word is one of `stops` (left unconsumed, after its
  // `{%`) or the end of input.
  Body body(std::initializer_list<std::string_view> stops) {
    DepthGuard guard(*this);
    Body out;
    while (true) {
      const Token& t = peek();
      if (t.type == Tok::Eof) {
        // Running out of input is fine only at the top level. Inside a block the error lists what
        // could have closed it, such as "elif or else or endif".
        if (stops.size() == 0) return out;
        std::string want;
        for (auto s : stops) want += (want.empty() ? "" : " or ") + std::string(s);
        unexpected(want);
      }
      if (t.type == Tok::Data) {
        Stmt s;
        s.kind = StmtKind::Data;
        s.span = t.span;
        s.text = t.text;
        next();
        out.push_back(std::move(s));
      } else if (t.type == Tok::VarStart) {
        uint32_t start = next().span.start;
        Stmt s;
        s.kind = StmtKind::Emit;
        s.expr = expr();
        if (peek().type != Tok::VarEnd) unexpected("end of variable block");
        next();
        s.span = Span{start, last_end()};
        out.push_back(std::move(s));
      } else if (t.type == Tok::BlockStart) {
        uint32_t start = t.span.start;
        // Looks at the word behind `{%` without consuming anything, as it decides whether this
        // block belongs to the caller.
        if (peek(1).type == Tok::Ident) {
          std::string_view word = peek(1).text;
          for (auto s : stops)
            if (s == word) {
              // Consumes the `{%` alone, so that the caller finds the stop word itself as the
              // current token and can fetch it with end_word.
              next();
              return out;
            }
          // The stop words were checked above, so an end word that gets here has no open block to
          // close.
          if (is_end_word(word)) {
            // Moves on to the word so that the error points at it and not at the `{%`.
            next();
            syntax_error("unexpected " + std::string(word), peek().span);
          }
        }
        next();
        out.push_back(statement(start));
      } else {
        unexpected("template data");
      }
    }
  }

  // The end word the caller stopped at, consumed with its `%}`.
  std::string_view end_word() {
    // Takes just the word. The callers call expect_block_end themselves, because after `elif` a
    // condition comes before the `%}`.
    std::string_view w = next().text;
    return w;
  }

  // Called with the `{%` already consumed; start is its offset, so the statement's span covers the
  // opening tag as well.
  Stmt statement(uint32_t start) {
    DepthGuard guard(*this);
    std::string_view word = expect_ident("statement");
    Stmt s;
    s.span = Span{start, 0};
    if (word == "if") {
      s = if_rest(start);
    } else if (word == "for") {
      s.kind = StmtKind::For;
      // Read as a target and not with expr, which would take `x in xs` for a single membership
      // test.
      s.target = target_list();
      if (!is_word("in")) unexpected("`in`");
      next();
      // or_expr stops before `if`, so in `for x in xs if x` the condition becomes the loop's own.
      // With expr it would be swallowed as a conditional expression.
      s.expr = or_expr();
      if (is_word("if")) {
        next();
        s.cond = expr();
      }
      if (is_word("recursive")) syntax_error("recursive loops are not supported", peek().span);
      expect_block_end();
      s.body = body({"else", "endfor"});
      if (end_word() == "else") {
        expect_block_end();
        s.else_body = body({"endfor"});
        // Consumes `endfor`, so that both paths, with and without `else`, stand just before the
        // last `%}`.
        end_word();
      }
      expect_block_end();
    } else if (word == "set") {
      s.target = target_list(true);
      if (is_op("=")) {
        next();
        s.kind = StmtKind::Set;
        s.expr = tuple_expr();
        expect_block_end();
      } else {
        // Without `=` the value is the text of a block up to `endset`, and that form takes a plain
        // name, not a tuple or an attribute.
        if (s.target->kind != ExprKind::Var) unexpected("`=`");
        s.kind = StmtKind::SetBlock;
        if (is_op("|")) {
          next();
          // There is no input expression, so the innermost filter gets a null first argument.
          s.expr = filter_chain(nullptr, peek().span.start);
        }
        expect_block_end();
        s.body = body({"endset"});
        end_word();
        expect_block_end();
      }
    } else if (word == "with") {
      s.kind = StmtKind::With;
      while (peek().type != Tok::BlockEnd) {
        if (!s.assignments.empty()) expect_op(",");
        Assignment a;
        // Bare tuples are off because the comma separates assignments here: `with a = 1, b = 2`
        // has two of them. A tuple target needs parentheses, as in `(a, b) = pair`.
        a.target = target_list(false, false);
        expect_op("=");
        a.value = expr();
        s.assignments.push_back(std::move(a));
      }
      expect_block_end();
      s.body = body({"endwith"});
      end_word();
      expect_block_end();
    } else if (word == "filter") {
      s.kind = StmtKind::FilterBlock;
      s.expr = filter_chain(nullptr, peek().span.start);
      expect_block_end();
      s.body = body({"endfilter"});
      end_word();
      expect_block_end();
    } else if (word == "autoescape") {
      s.kind = StmtKind::AutoEscape;
      s.expr = expr();
      expect_block_end();
      s.body = body({"endautoescape"});
      end_word();
      expect_block_end();
    } else if (word == "do") {
      s.kind = StmtKind::Do;
      s.expr = expr();
      expect_block_end();
    } else {
      // The word has been consumed already, so its span comes from the token before the current
      // one.
      syntax_error("unknown statement " + std::string(word), toks_[i_ - 1].span);
    }
    s.span = Span{start, last_end()};
    return s;
  }

  // After `if`: condition, body, then elif/else/endif.
  Stmt if_rest(uint32_t start) {
    Stmt s;
    s.kind = StmtKind::If;
    s.expr = expr();
    expect_block_end();
    // Shared by `if` and `elif`: the first word has been consumed and the condition is next.
    s.body = body({"elif", "else", "endif"});
    std::string_view w = end_word();
    if (w == "elif") {
      DepthGuard guard(*this);
      // An `elif` becomes an If statement inside else_body. That inner call reads the rest of the
      // chain including the one `endif` and its `%}`, so this level must not expect them again.
      // The guard stays in place during the call, so a long chain counts as nesting.
      s.else_body.push_back(if_rest(start));
    } else {
      if (w == "else") {
        expect_block_end();
        s.else_body = body({"endif"});
        end_word();
      }
      expect_block_end();
    }
    s.span = Span{start, last_end()};
    return s;
  }

  // A name, an attribute of a name (`set` only), or a tuple of targets with or without
  // parentheses (`bare_tuple`: `a, b` without them).
  ExprPtr target_list(bool allow_attr = false, bool bare_tuple = true) {
    uint32_t start = peek().span.start;
    ExprPtr first = target(allow_attr);
    // A single target is returned as it is, not wrapped in a list.
    if (!bare_tuple || !is_op(",")) return first;
    auto list = make(ExprKind::List, start);
    list->args.push_back(std::move(first));
    while (is_op(",")) {
      next();
      // Lets a trailing comma stand: `set a, = x` has a list with one target.
      if (peek().type != Tok::Ident && !is_op("(")) break;
      list->args.push_back(target(allow_attr));
    }
    list->span.end = last_end();
    seal(*list);
    return list;
  }

  ExprPtr target(bool allow_attr) {
    DepthGuard guard(*this);
    uint32_t start = peek().span.start;
    if (is_op("(")) {
      next();
      auto list = make(ExprKind::List, start);
      // Attributes are not accepted inside parentheses, even where the caller allows them outside.
      comma_list(")", [&] { list->args.push_back(target(false)); });
      list->span.end = last_end();
      return list;
    }
    std::string_view name = expect_ident("identifier");
    auto var = make(ExprKind::Var, start);
    var->name = std::string(name);
    if (allow_attr && is_op(".")) {
      next();
      std::string_view attr = expect_ident("identifier");
      auto e = make(ExprKind::GetAttr, start, std::move(var));
      e->name = std::string(attr);
      return e;
    }
    return var;
  }

  // An expression, or a tuple of them without parentheses (`set a, b = 1, 2`).
  ExprPtr tuple_expr() {
    uint32_t start = peek().span.start;
    ExprPtr first = expr();
    if (!is_op(",")) return first;
    auto list = make(ExprKind::List, start);
    list->args.push_back(std::move(first));
    while (is_op(",")) {
      next();
      // A trailing comma still makes a tuple: `set a = 1,` gives a list of one.
      if (peek().type == Tok::BlockEnd) break;
      list->args.push_back(expr());
    }
    list->span.end = last_end();
    seal(*list);
    return list;
  }

 public:
  // Reads `value if cond else other`. The part after `else` is a full expr, so `a if c else b if d
  // else e` groups as `a if c else (b if d else e)`.
  ExprPtr expr() {
    DepthGuard guard(*this);
    uint32_t start = peek().span.start;
    ExprPtr e = or_expr();
    while (is_word("if")) {
      next();
      ExprPtr cond = or_expr();
      ExprPtr otherwise;
      if (is_word("else")) {
        next();
        otherwise = expr();
      }
      auto c = make(ExprKind::Cond, start, std::move(e), std::move(cond));
      // Pushed even when null, so the three arguments keep fixed places: value, condition,
      // alternative.
      c->args.push_back(std::move(otherwise));
      c->span.end = last_end();
      seal(*c);
      e = std::move(c);
    }
    return e;
  }

 private:
  // Operands come from the next tighter level, so `a or b and c` is Or(a, And(b, c)). The loop
  // makes a run of `or` lean to the left.
  ExprPtr or_expr() {
    uint32_t start = peek().span.start;
    ExprPtr e = and_expr();
    while (is_word("or")) {
      next();
      e = make(ExprKind::Or, start, std::move(e), and_expr());
      e->span.end = last_end();
    }
    return e;
  }
  ExprPtr and_expr() {
    uint32_t start = peek().span.start;
    ExprPtr e = not_expr();
    while (is_word("and")) {
      next();
      e = make(ExprKind::And, start, std::move(e), not_expr());
      e->span.end = last_end();
    }
    return e;
  }
  // Sits above compare, so `not a == b` negates the whole comparison.
  ExprPtr not_expr() {
    DepthGuard guard(*this);
    uint32_t start = peek().span.start;
    if (is_word("not")) {
      next();
      ExprPtr inner = not_expr();
      return make(ExprKind::Not, start, std::move(inner));
    }
    return compare();
  }
  ExprPtr binary(BinOp op, uint32_t start, ExprPtr a, ExprPtr b) {
    auto e = make(ExprKind::Binary, start, std::move(a), std::move(b));
    e->op = op;
    e->span.end = last_end();
    return e;
  }
  // One comparison is a binary node; a chain (`a < b < c`) compares each neighbouring pair,
  // every operand evaluated once.
  ExprPtr compare() {
    uint32_t start = peek().span.start;
    ExprPtr first = arithmetic();
    std::vector<BinOp> ops;
    std::vector<ExprPtr> rest;
    while (true) {
      BinOp op;
      if (is_op("==")) op = BinOp::Eq;
      else if (is_op("!=")) op = BinOp::Ne;
      else if (is_op("<")) op = BinOp::Lt;
      else if (is_op("<=")) op = BinOp::Le;
      else if (is_op(">")) op = BinOp::Gt;
      else if (is_op(">=")) op = BinOp::Ge;
      else if (is_word("in")) op = BinOp::In;
      else if (is_word("not") && is_word("in", 1)) {
        next();
        op = BinOp::NotIn;
      } else {
        break;
      }
      next();
      ops.push_back(op);
      rest.push_back(arithmetic());
    }
    if (ops.empty()) return first;
    if (ops.size() == 1) return binary(ops[0], start, std::move(first), std::move(rest[0]));
    // For `a < b <= c` the arguments are a, b, c and the operators Lt, Le, so there is one more
    // argument than operators and ops[k] stands between arguments k and k + 1.
    auto chain = make(ExprKind::Compare, start);
    chain->args.push_back(std::move(first));
    for (auto& operand : rest) chain->args.push_back(std::move(operand));
    chain->ops = std::move(ops);
    chain->span.end = last_end();
    seal(*chain);
    return chain;
  }
  // The arithmetic levels, loosest first, each left-associative: + -, then ~, then
  // * / // %, then **; below them unary operators, filters and tests.
  ExprPtr arithmetic(size_t level = 0) {
    static const std::vector<std::vector<std::pair<std::string_view, BinOp>>> levels = {
        {{"+", BinOp::Add}, {"-", BinOp::Sub}},
        {{"~", BinOp::Concat}},
        {{"*", BinOp::Mul}, {"/", BinOp::Div}, {"//", BinOp::FloorDiv}, {"%", BinOp::Mod}},
        {{"**", BinOp::Pow}},
    };
    // Past the last level the operands themselves are read, with their signs, filters and tests.
    if (level == levels.size()) return unary(true);
    uint32_t start = peek().span.start;
    ExprPtr e = arithmetic(level + 1);
    while (true) {
      std::optional<BinOp> op;
      for (const auto& [text, o] : levels[level])
        if (is_op(text)) op = o;
      if (!op) return e;
      next();
      // The right operand comes from the next tighter level, so in `1 + 2 * 3` the product is read
      // whole before the sum is built. An equal operator is left to the loop, which makes `a - b -
      // c` into `(a - b) - c`.
      e = binary(*op, start, std::move(e), arithmetic(level + 1));
    }
  }
  // with_filter is false for the operand of a sign, so in `-x | abs` the filter takes the negated
  // value. Attributes, subscripts and calls bind tighter than the sign: `-a.b` negates `a.b`.
  ExprPtr unary(bool with_filter) {
    DepthGuard guard(*this);
    uint32_t start = peek().span.start;
    ExprPtr e;
    if (is_op("-") || is_op("+")) {
      bool neg = next().text == "-";
      ExprPtr inner = unary(false);
      e = make(neg ? ExprKind::Neg : ExprKind::Pos, start, std::move(inner));
    } else {
      e = primary();
    }
    e = postfix(std::move(e), start);
    if (with_filter) e = filters_and_tests(std::move(e), start);
    return e;
  }

  ExprPtr primary() {
    DepthGuard guard(*this);
    const Token& t = peek();
    uint32_t start = t.span.start;
    switch (t.type) {
      case Tok::Ident: {
        std::string_view w = next().text;
        // Starts as a constant and is turned into a variable when the word is none of the
        // literals.
        auto e = make(ExprKind::Const, start);
        if (w == "true" || w == "True") e->value = Value(true);
        else if (w == "false" || w == "False") e->value = Value(false);
        else if (w == "none" || w == "None") e->value = Value::none();
        else {
          e->kind = ExprKind::Var;
          e->name = std::string(w);
        }
        return e;
      }
      case Tok::String: {
        // Adjacent string literals are joined: `"a" "b"` is the one constant "ab".
        std::string s;
        while (peek().type == Tok::String) s += next().str;
        auto e = make(ExprKind::Const, start);
        e->value = Value(std::move(s));
        return e;
      }
      case Tok::Int: {
        int64_t v = next().i;
        auto e = make(ExprKind::Const, start);
        e->value = Value(v);
        return e;
      }
      case Tok::Float: {
        double v = next().f;
        auto e = make(ExprKind::Const, start);
        e->value = Value(v);
        return e;
      }
      case Tok::Op:
        if (t.text == "(") return paren();
        if (t.text == "[") return list_literal();
        if (t.text == "{") return map_literal();
        break;
      default: break;
    }
    unexpected("expression");
  }

  // The comma makes the tuple: `()` is an empty list, `(a)` is just a, and `(a,)` is a list of
  // one.
  ExprPtr paren() {
    uint32_t start = next().span.start;
    if (is_op(")")) {
      next();
      return make(ExprKind::List, start);
    }
    ExprPtr first = expr();
    if (is_op(")")) {
      next();
      return first;
    }
    auto list = make(ExprKind::List, start);
    list->args.push_back(std::move(first));
    while (is_op(",")) {
      next();
      if (is_op(")")) break;
      list->args.push_back(expr());
    }
    expect_op(")");
    list->span.end = last_end();
    seal(*list);
    return list;
  }

  // Items separated by commas up to `close` (a trailing comma allowed), which is consumed.
  template <class F>
  void comma_list(std::string_view close, F item) {
    bool first = true;
    while (!is_op(close)) {
      if (!first) {
        expect_op(",");
        // After a trailing comma, close is still the current token, so the next() below consumes
        // it on both ways out. If close is missing, expect_op or the item throws, so the loop
        // cannot run on past the input.
        if (is_op(close)) break;
      }
      first = false;
      item();
    }
    next();
  }

  ExprPtr list_literal() {
    uint32_t start = next().span.start;
    auto list = make(ExprKind::List, start);
    comma_list("]", [&] { list->args.push_back(expr()); });
    list->span.end = last_end();
    seal(*list);
    return list;
  }

  ExprPtr map_literal() {
    uint32_t start = next().span.start;
    auto map = make(ExprKind::MapLit, start);
    comma_list("}", [&] {
      // Keys and values lie flat and alternate: `{"a": 1, "b": 2}` gives four arguments.
      map->args.push_back(expr());
      expect_op(":");
      map->args.push_back(expr());
    });
    map->span.end = last_end();
    seal(*map);
    return map;
  }

  // Wraps e once per suffix, from left to right, so `a.b[0]` is GetItem(GetAttr(a), 0). The loop
  // adds no depth; the height check in make bounds the chain.
  ExprPtr postfix(ExprPtr e, uint32_t start) {
    while (true) {
      if (is_op(".")) {
        next();
        // `a.0` is built as the same kind of node as `a[0]`.
        if (peek().type == Tok::Int) {
          auto index = make(ExprKind::Const, peek().span.start);
          index->value = Value(next().i);
          index->span.end = last_end();
          e = make(ExprKind::GetItem, start, std::move(e), std::move(index));
        } else {
          std::string_view name = expect_ident("identifier");
          e = make(ExprKind::GetAttr, start, std::move(e));
          e->name = std::string(name);
        }
      } else if (is_op("[")) {
        e = subscript(std::move(e), start);
      } else if (is_op("(")) {
        e = call(std::move(e), start);
      } else {
        return e;
      }
    }
  }

  ExprPtr subscript(ExprPtr obj, uint32_t start) {
    DepthGuard guard(*this);
    next();
    // Slots for the parts between the colons; a null one was left out. `x[1:]` fills slot 0 and
    // counts one colon, so slots 1 and 2 stay null.
    ExprPtr parts[3];
    int colons = 0;
    while (!is_op("]")) {
      if (is_op(":")) {
        if (++colons > 2) unexpected("`]`");
        next();
        continue;
      }
      // A second expression without a colon between, as in `x[1 2]`, is an error.
      if (parts[colons]) unexpected("`]`");
      parts[colons] = expr();
    }
    next();
    if (colons == 0) {
      if (!parts[0]) syntax_error("expected subscript", Span{start, last_end()});
      return make(ExprKind::GetItem, start, std::move(obj), std::move(parts[0]));
    }
    auto e = make(ExprKind::Slice, start, std::move(obj));
    // All three slots are pushed, null or not, so a Slice has four arguments at fixed places: the
    // object and then the parts.
    for (auto& p : parts) e->args.push_back(std::move(p));
    e->span.end = last_end();
    seal(*e);
    return e;
  }

  // Positional and keyword arguments up to the closing parenthesis, into `e`.
  void call_args(Expr& e) {
    expect_op("(");
    comma_list(")", [&] {
      // `=` and `==` are different tokens, so `f(a = 1)` passes a keyword and `f(a == 1)` a
      // positional comparison.
      if (peek().type == Tok::Ident && is_op("=", 1)) {
        std::string name(next().text);
        next();
        e.kwargs.emplace_back(std::move(name), expr());
      } else {
        // Positional arguments must come first. They are appended behind what args already holds:
        // the callee of a call, or the input of a filter or test.
        if (!e.kwargs.empty()) syntax_error("non-keyword arg after keyword arg", peek().span);
        e.args.push_back(expr());
      }
    });
    e.span.end = last_end();
    seal(e);
  }

  ExprPtr call(ExprPtr callee, uint32_t start) {
    DepthGuard guard(*this);
    auto e = make(ExprKind::Call, start, std::move(callee));
    call_args(*e);
    return e;
  }

  // Starts at a filter name, with no `|` before it. `upper | trim` gives Filter trim around Filter
  // upper, whose own first argument is input, which may be null.
  ExprPtr filter_chain(ExprPtr input, uint32_t start) {
    while (true) {
      DepthGuard guard(*this);
      std::string name = dotted_name("filter name");
      auto f = make(ExprKind::Filter, start);
      f->name = std::move(name);
      f->args.push_back(std::move(input));
      if (is_op("(")) call_args(*f);
      // Needed even without parentheses, since the input was pushed directly and make has set no
      // height.
      seal(*f);
      input = std::move(f);
      if (!is_op("|")) return input;
      next();
    }
  }

  // Filters and tests apply in the order written, each one taking the result so far as its first
  // argument.
  ExprPtr filters_and_tests(ExprPtr e, uint32_t start) {
    while (true) {
      if (is_op("|")) {
        next();
        DepthGuard guard(*this);
        std::string name = dotted_name("filter name");
        auto f = make(ExprKind::Filter, start, std::move(e));
        f->name = std::move(name);
        if (is_op("(")) call_args(*f);
        seal(*f);
        e = std::move(f);
      } else if (is_word("is")) {
        next();
        DepthGuard guard(*this);
        bool negated = false;
        if (is_word("not")) {
          next();
          negated = true;
        }
        std::string name = dotted_name("test name");
        auto t = make(ExprKind::Test, start, std::move(e));
        t->name = std::move(name);
        t->negated = negated;
        if (is_op("(")) {
          call_args(*t);
        } else if (bare_test_argument()) {
          // Read without filters, so in `x is divisibleby 3 | f` the argument is 3 and f applies
          // to the result of the test.
          t->args.push_back(unary(false));
          t->span.end = last_end();
        }
        seal(*t);
        e = std::move(t);
      } else {
        return e;
      }
    }
  }

  // A filter or test name: identifiers joined by dots (`x | ns.f`, `x is ns.t`).
  std::string dotted_name(const char* what) {
    std::string name(expect_ident(what));
    // The dot is taken only with an identifier behind it; otherwise it stays for the caller.
    while (is_op(".") && peek(1).type == Tok::Ident) {
      next();
      name += '.';
      name += expect_ident(what);
    }
    return name;
  }

  // `x is divisibleby 3`: a single argument without parentheses.
  bool bare_test_argument() const {
    const Token& t = peek();
    if (t.type == Tok::String || t.type == Tok::Int || t.type == Tok::Float) return true;
    // `(` was handled by the caller. Signs are not accepted as the start of an argument, so a `-`
    // after the test name is a subtraction.
    if (t.type == Tok::Op) return t.text == "[" || t.text == "{";
    if (t.type != Tok::Ident) return false;
    // These words carry on the surrounding expression: in `x is defined and y` the `and` must not
    // be taken for an argument of the test.
    for (std::string_view w : {"else", "or", "and", "if", "is", "not", "in"})
      if (t.text == w) return false;
    return true;
  }

  std::string_view src_;
  std::vector<Token> toks_;
  // Index of the current token; it stops at the final Eof.
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

// Removes one line break from the end, `\n` or `\r\n`: "a\n\n" becomes "a\n", and a lone `\r`
// stays. The result is a view into the same source.
std::string_view effective_source(std::string_view source, bool keep_trailing_newline) {
  if (!keep_trailing_newline && !source.empty() && source.back() == '\n') {
    source.remove_suffix(1);
    if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
  }
  return source;
}

// The lexer can go away once run returns, as the tokens are moved out and view the source, not the
// lexer. parse does not apply effective_source, so a trailing newline is kept unless the caller
// has removed it.
Ast parse(std::string_view source) {
  Parser parser(source, Lexer(source).run());
  return parser.run();
}

}  // namespace qv::tmpl::syntax
