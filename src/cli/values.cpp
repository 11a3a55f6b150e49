/*
 * Ties the words a user types to enumeration values through one table per enumeration, the
 * value_list specialisations. The header's lookup templates walk those tables in both directions,
 * and parse_value adds the parser's error, listing the accepted words, when a lookup finds
 * nothing. KEY=VALUE splitting and two name lists stand beside them. Tables and lists are
 * function-local statics, built on first use, so the references handed out stay valid for later
 * callers.
 */
#include "cli/values.hpp"

#include "cli/parser/error.hpp"
#include "cli/parser/style.hpp"
#include "cli/parser/text.hpp"
#include "config/records/sections.hpp"
#include "errors/hook_kinds.hpp"
#include "utils/text.hpp"

namespace qv::cli {

template <>
const std::vector<EnumValue>& value_list<ListFormat>() {
  // from_word and word_of cast these integers to and from the enumeration, so each must equal its
  // enumerator's position: 1 is Json.
  static const std::vector<EnumValue> v{{0, "table", ""}, {1, "json", ""}};
  return v;
}
template <>
const std::vector<EnumValue>& value_list<OutputFormat>() {
  static const std::vector<EnumValue> v{{0, "text", ""}, {1, "json", ""}};
  return v;
}
template <>
const std::vector<EnumValue>& value_list<StatuslineFormat>() {
  static const std::vector<EnumValue> v{
      {0, "table", ""}, {1, "json", ""}, {2, "claude-code", "Claude Code statusline mode (reads context from stdin)"}};
  return v;
}
template <>
const std::vector<EnumValue>& value_list<Shell>() {
  static const std::vector<EnumValue> v{
      {0, "bash", ""}, {1, "fish", ""}, {2, "nu", ""}, {3, "zsh", ""}, {4, "powershell", ""}};
  return v;
}
template <>
const std::vector<EnumValue>& value_list<StageMode>() {
  // The words are the configuration's, so `--stage` and `[commit] stage` take the same ones.
  const auto& words = config::describe::enum_of<StageMode>().words;
  // Indexing ties this table to the configuration's word order: at least three words must exist,
  // and reordering them there would pair a word with another value's help.
  static const std::vector<EnumValue> v{
      {0, words[0], "Stage everything: untracked files + unstaged tracked changes"},
      {1, words[1], "Stage tracked changes only (like " + parser::style::bold("git add -u") + ")"},
      {2, words[2], "Stage nothing, commit only what's already in the index"}};
  return v;
}

template <class E>
Result<E> parse_value(std::string_view os_word, const parser::Arg* arg) {
  std::string word = utils::is_valid_utf8(os_word) ? std::string(os_word) : parser::lossy_utf8(os_word);
  // Malformed input always ends in the error below, where the repaired spelling is only for
  // display.
  if (auto v = from_word<E>(word); v && utils::is_valid_utf8(os_word)) return *v;
  std::vector<std::string> names;
  for (const auto& v : value_list<E>()) names.emplace_back(v.word);
  auto e = parser::errors::invalid_value(arg ? arg->display() : "...", word, names, "");
  return Error::of(std::move(e));
}

// The body of parse_value is visible in this source file only, so an enumeration parsed elsewhere
// needs its instantiation here or the program does not link.
template Result<ListFormat> parse_value<ListFormat>(std::string_view, const parser::Arg*);
template Result<OutputFormat> parse_value<OutputFormat>(std::string_view, const parser::Arg*);
template Result<StatuslineFormat> parse_value<StatuslineFormat>(std::string_view, const parser::Arg*);
template Result<Shell> parse_value<Shell>(std::string_view, const parser::Arg*);
template Result<StageMode> parse_value<StageMode>(std::string_view, const parser::Arg*);

const std::string& shell_names_joined() {
  static const std::string joined = [] {
    std::string out;
    for (const auto& v : value_list<Shell>()) out += (out.empty() ? "" : "|") + std::string(v.word);
    return out;
  }();
  return joined;
}

Result<std::pair<std::string, std::string>> parse_key_value(std::string_view raw, const parser::Arg* arg) {
  std::string input(raw);
  if (!utils::is_valid_utf8(raw))
    return Error::of(parser::ParseError::raw(parser::ErrorKind::InvalidUtf8,
                                             "invalid UTF-8 was detected in one or more arguments"));
  // The first `=` splits, so the value may hold more of them: `a=b=c` gives `a` and `b=c`, and
  // `a=` gives an empty value.
  auto eq = input.find('=');
  if (eq == std::string::npos)
    return Error::of(parser::errors::value_validation(arg, input, "invalid KEY=VALUE: no `=` found in `" + input + "`"));
  if (eq == 0) return Error::of(parser::errors::value_validation(arg, input, "invalid KEY=VALUE: key cannot be empty"));
  return std::pair<std::string, std::string>{input.substr(0, eq), input.substr(eq + 1)};
}

const std::vector<std::string>& hook_type_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& row : errors::kHookTable) out.emplace_back(row.name);
    return out;
  }();
  return names;
}

}  // namespace qv::cli
