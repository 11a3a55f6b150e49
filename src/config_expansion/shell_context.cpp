/*
 * Follows shell text one byte at a time to learn which quoting applies at its end, and writes
 * values to suit that place. `feed` passes each byte to `step`, which hands it to the handler of
 * the innermost level on `levels_`; `pending_` holds a construct whose meaning depends on the next
 * byte. State carries over between calls, so the pieces of a command must be fed in order, and
 * `place` can be asked between them. Its answer goes to `quote_for_shell_place`.
 * `shell_script_argument` works separately, on a program's argument list.
 */
#include "config_expansion/shell_context.hpp"

#include "config_expansion/objects.hpp"

namespace qv::config_expansion {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Characters that end a bare word and are operators of their own.
bool is_operator(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// No handler pops this bottom level, so `top` always has an element.
ShellContextScanner::ShellContextScanner() { push(Frame::Shell); }

void ShellContextScanner::feed(std::string_view text) {
  for (char c : text) {
    if (lost_) return;
    step(c);
  }
}

void ShellContextScanner::step(char c) {
  switch (top().frame) {
    case Frame::Shell:
    case Frame::Substitution: shell(c); return;
    case Frame::Double: double_quoted(c); return;
    case Frame::Single:
      if (c == '\'') pop();
      return;
    case Frame::Ansi:
    case Frame::Backtick: {
      if (pending_ == Pending::Backslash) {
        pending_ = Pending::None;
        return;
      }
      char closing = top().frame == Frame::Ansi ? '\'' : '`';
      if (c == '\\') pending_ = Pending::Backslash;
      else if (c == closing) pop();
      return;
    }
    case Frame::Param: param(c); return;
    case Frame::Arith: arith(c); return;
    case Frame::Comment:
      if (c == '\n') {
        pop();
        // The line break also counts for the shell level, where it ends the word and may start a
        // heredoc body.
        step(c);
      }
      return;
    case Frame::HeredocWord: heredoc_word(c); return;
    case Frame::HeredocBody: heredoc_body(c); return;
  }
}

// A character after one that needed the next to be understood; whether it was used up.
bool ShellContextScanner::shell_pending(char c) {
  Pending p = pending_;
  pending_ = Pending::None;
  switch (p) {
    case Pending::None:
    case Pending::Backslash: return false;  // a backslash is settled before
    case Pending::Dollar:
      if (c == '\'') push(Frame::Ansi);
      else if (c == '"') push(Frame::Double);
      else if (c == '(') pending_ = Pending::DollarParen;
      else if (c == '{') push(Frame::Param);
      else if (is_name_start(c)) pending_ = Pending::Name;
      else return false;
      return true;
    case Pending::Name:
      if (!is_name_char(c)) return false;
      pending_ = Pending::Name;
      return true;
    case Pending::DollarParen:
      if (c == '(') {
        push(Frame::Arith, 2);
        return true;
      }
      // The character after `$(` is the first of the new level, so it is reported as unused and
      // `shell` goes on to read it there.
      push(Frame::Substitution);
      word_start_ = true;
      return false;
    case Pending::Paren:
      if (c == '(') {
        push(Frame::Arith, 2);
        return true;
      }
      // Subshells are counted so that in `$(a; (b); c)` the first ")" closes the subshell and the
      // second the substitution.
      if (top().frame == Frame::Substitution) ++top().depth;
      return false;
    case Pending::Less:
      if (c == '<') {
        pending_ = Pending::LessLess;
        return true;
      }
      return false;
    case Pending::LessLess:
      if (c == '<') return true;  // a here-string: an ordinary word follows
      delimiter_.clear();
      delimiter_quote_ = 0;
      delimiter_escape_ = false;
      delimiter_started_ = false;
      delimiter_strip_tabs_ = c == '-';
      // Only "-" belongs to the operator. Any other character is left unused, and `shell` passes
      // it on to the new level.
      push(Frame::HeredocWord);
      return c == '-';
  }
  return false;
}

void ShellContextScanner::end_word() {
  if (top().frame == Frame::Substitution && word_ == "case") lost_ = true;  // its ")" closes nothing
  word_.clear();
  top().braces = 0;
  top().tilde = false;
}

void ShellContextScanner::shell(char c) {
  if (pending_ == Pending::Backslash) {
    // An escaped character is part of a word; a line continuation vanishes.
    pending_ = Pending::None;
    // A continuation restores the state from before the backslash: after `a \` and a line break,
    // "#" still starts a comment.
    word_start_ = c == '\n' ? continuation_word_start_ : false;
    return;
  }
  if (shell_pending(c)) {
    word_start_ = false;
    return;
  }
  if (top().frame != Frame::Shell && top().frame != Frame::Substitution) {
    step(c);  // the pending character opened a level that reads this one
    return;
  }
  if (is_blank(c) || c == '\n' || is_operator(c)) {
    end_word();
    word_start_ = true;
    switch (c) {
      case '\n':
        // Bodies start on the line after their `<<` operators, so the delimiters wait in
        // `heredocs_` until this line break.
        if (!heredocs_.empty()) {
          body_line_.clear();
          push(Frame::HeredocBody);
        }
        return;
      case '(': pending_ = Pending::Paren; return;
      case ')':
        if (top().frame == Frame::Substitution) {
          if (top().depth == 0) {
            pop();
            word_start_ = false;  // the substitution is part of a word
          } else {
            --top().depth;
          }
        }
        return;
      case '<': pending_ = Pending::Less; return;
      default: return;
    }
  }
  if (c == '#' && word_start_) {
    push(Frame::Comment);
    return;
  }
  continuation_word_start_ = word_start_;
  // The reference points into `levels_` and may go stale when a push below grows the vector, so
  // its last use comes before the switch.
  Level& level = top();
  // A value right after `~user` would extend the user name; after `~/` the prefix is complete and
  // the value is ordinary text.
  if (c == '~' && word_start_) level.tilde = true;
  else if (c == '/' || c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`') level.tilde = false;
  if (c == '{') ++level.braces;
  else if (c == '}' && level.braces > 0) --level.braces;
  word_start_ = false;
  switch (c) {
    case '\\': pending_ = Pending::Backslash; return;
    case '\'': push(Frame::Single); return;
    case '"': push(Frame::Double); return;
    case '`': push(Frame::Backtick); return;
    case '$': pending_ = Pending::Dollar; return;
    default:
      // The cap leaves room to tell `case` from a longer word such as `cases`.
      if (word_.size() < 8) word_ += c;
      return;
  }
}

void ShellContextScanner::double_quoted(char c) {
  switch (pending_) {
    case Pending::Backslash: pending_ = Pending::None; return;
    // Inside double quotes `$'` and `$"` open nothing, so the character gets its ordinary reading
    // and `"a$"` closes as usual.
    case Pending::Dollar:
      pending_ = Pending::None;
      if (c == '(') pending_ = Pending::DollarParen;
      else if (c == '{') push(Frame::Param);
      else if (is_name_start(c)) pending_ = Pending::Name;
      else break;
      return;
    case Pending::Name:
      if (is_name_char(c)) return;
      pending_ = Pending::None;
      break;
    case Pending::DollarParen:
      pending_ = Pending::None;
      if (c == '(') {
        push(Frame::Arith, 2);
        return;
      }
      push(Frame::Substitution);
      word_start_ = true;
      step(c);
      return;
    default: break;
  }
  switch (c) {
    case '\\': pending_ = Pending::Backslash; return;
    case '"': pop(); return;
    case '$': pending_ = Pending::Dollar; return;
    case '`': push(Frame::Backtick); return;
    default: return;
  }
}

void ShellContextScanner::param(char c) {
  if (pending_ == Pending::Backslash) {
    pending_ = Pending::None;
    return;
  }
  switch (c) {
    case '\\': pending_ = Pending::Backslash; return;
    case '{': ++top().depth; return;
    case '}':
      // The opening "{" is not counted, so `${a:-{b}}` goes from 0 to 1 and back, and the last "}"
      // ends the expansion.
      if (top().depth == 0) pop();
      else --top().depth;
      return;
    case '\'':
    case '"':
    case '`': lost_ = true; return;  // quotes inside ${…} follow rules of their own
    default: return;
  }
}

void ShellContextScanner::arith(char c) {
  switch (c) {
    case '(': ++top().depth; return;
    case ')':
      // Depth starts at 2 for the opening `((`, so `$((1+(2)))` goes 3, 2, 1, 0 and the last ")"
      // closes the level.
      if (--top().depth == 0) pop();
      return;
    case '\'':
    case '"':
    case '`': lost_ = true; return;
    default: return;
  }
}

void ShellContextScanner::heredoc_word(char c) {
  if (delimiter_quote_ != 0) {
    if (c == delimiter_quote_) delimiter_quote_ = 0;
    else delimiter_ += c;
    return;
  }
  if (delimiter_escape_) {
    delimiter_escape_ = false;
    delimiter_ += c;
    return;
  }
  if (!delimiter_started_ && is_blank(c)) return;
  if (is_blank(c) || c == '\n' || is_operator(c)) {
    pop();
    if (!delimiter_started_) {
      lost_ = true;
      return;
    }
    // The delimiter is recorded before the shell level reads the ending character, because a line
    // break there opens the body at once. Quotes and backslashes are already dropped: `<<'EOF'`
    // and `<<\EOF` both wait for `EOF`.
    heredocs_.push_back(Heredoc{delimiter_, delimiter_strip_tabs_});
    step(c);
    return;
  }
  delimiter_started_ = true;
  if (c == '\'' || c == '"') delimiter_quote_ = c;
  else if (c == '\\') delimiter_escape_ = true;
  else delimiter_ += c;
}

void ShellContextScanner::heredoc_body(char c) {
  if (c != '\n') {
    body_line_ += c;
    return;
  }
  std::string_view line = body_line_;
  if (heredocs_.front().strip_tabs)
    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
  // Bodies are matched in the order they were announced, and the level ends with the last one.
  // `line` views `body_line_`, which may be cleared only after this comparison.
  if (line == heredocs_.front().delimiter) {
    heredocs_.erase(heredocs_.begin());
    if (heredocs_.empty()) pop();
  }
  body_line_.clear();
}

// Some half-read constructs are judged before the level, since a value there would become part of
// them: a backslash would escape its first character, and "$" could turn it into a variable name.
// The refusals are string literals, so the view in the result stays valid.
ShellPlace ShellContextScanner::place() const {
  auto refuse = [](std::string_view why) { return ShellPlace{std::nullopt, why}; };
  if (lost_) return refuse("in a part of the command whose quoting cannot be told");
  switch (pending_) {
    case Pending::Backslash: return refuse("right after a backslash");
    case Pending::Dollar: return refuse("right after \"$\"");
    case Pending::LessLess: return refuse("inside a heredoc");
    default: break;
  }
  const Level& level = levels_.back();
  bool after_name = pending_ == Pending::Name;
  switch (level.frame) {
    case Frame::Shell:
    case Frame::Substitution:
      return ShellPlace{ShellQuoting::Bare, {}, after_name || level.tilde || level.braces > 0};
    case Frame::Double: return ShellPlace{ShellQuoting::DoubleQuoted, {}, after_name};
    case Frame::Single: return ShellPlace{ShellQuoting::SingleQuoted, {}};
    case Frame::Comment: return ShellPlace{ShellQuoting::Comment, {}};
    case Frame::Ansi: return refuse("inside $'…' quotes");
    case Frame::Backtick: return refuse("inside backquotes");
    case Frame::Param: return refuse("inside ${…}");
    case Frame::Arith: return refuse("inside an arithmetic expression");
    case Frame::HeredocWord:
    case Frame::HeredocBody: return refuse("inside a heredoc");
  }
  return refuse("in a part of the command whose quoting cannot be told");
}

std::string quote_for_shell_place(std::string_view value, const ShellPlace& place) {
  std::string out;
  // Without a quoting the value is written as for Bare, so a refusal has to be noticed before this
  // call.
  switch (place.quoting.value_or(ShellQuoting::Bare)) {
    case ShellQuoting::Bare:
      out = quote_shell_word(value);
      // Quoted, the value stands apart: `$name'…'`, `~'…'` and `{a,'…'}` keep it whole.
      if (place.separate && !out.starts_with('\'')) out = "'" + out + "'";
      return out;
    case ShellQuoting::SingleQuoted:
      for (char c : value) {
        // Nothing can be escaped inside '…', so the quotes close, an escaped quote follows and
        // they reopen: `it's` becomes `it'\''s`.
        if (c == '\'') out += "'\\''";
        else out += c;
      }
      return out;
    case ShellQuoting::DoubleQuoted:
      if (place.separate) out = "\"\"";  // "$name""value": the name ends before the value
      for (char c : value) {
        // Unescaped, these would end the quotes, start an expansion or escape what follows; `a$b`
        // becomes `a\$b`.
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
      }
      return out;
    case ShellQuoting::Comment:
      for (char c : value) out += c == '\n' ? ' ' : c;
      return out;
  }
  return out;
}

std::optional<size_t> shell_script_argument(std::string_view program, const std::vector<std::string>& args) {
  // Without a slash `rfind` gives `npos`, and adding 1 wraps to 0, which keeps the whole name.
  std::string_view name = program.substr(program.rfind('/') + 1);
  if (name != "sh" && name != "bash" && name != "zsh" && name != "dash") return std::nullopt;
  bool script = false;
  // For `-eo pipefail -c 'echo hi'`, index 0 ends in "o" and skips its value at 1, index 2 sets
  // `script`, and index 3 is no option, so 3 is returned.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (word == "--" || word == "-") return script && i + 1 < args.size() ? std::optional<size_t>(i + 1) : std::nullopt;
    bool letters = word.size() > 1 && (word[0] == '-' || word[0] == '+');
    for (size_t k = 1; letters && k < word.size(); ++k)
      letters = (word[k] >= 'a' && word[k] <= 'z') || (word[k] >= 'A' && word[k] <= 'Z');
    if (!letters) return script ? std::optional<size_t>(i) : std::nullopt;
    if (word[0] == '-' && word.find('c') != std::string_view::npos) script = true;
    if (word.back() == 'o' || word.back() == 'O') ++i;  // `-o pipefail`, `-O extglob`
  }
  return std::nullopt;
}

}  // namespace qv::config_expansion
