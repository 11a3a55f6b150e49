#pragma once
// The value enumerations of the command line and the value rules shared by arguments.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/parser/command.hpp"
#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"

namespace qv::cli {

enum class ListFormat { Table, Json };
enum class OutputFormat { Text, Json };
enum class StatuslineFormat { Table, Json, ClaudeCode };
enum class Shell { Bash, Fish, Nu, Zsh, Powershell };
// What a commit or squash stages first: the configuration's own enumeration.
using config::StageMode;

struct EnumValue {
  int value;
  std::string_view word;
  std::string help;  // may hold bold spans
};

// The values of an enumeration in listing order.
template <class E>
const std::vector<EnumValue>& value_list();

template <class E>
std::string_view word_of(E e) {
  for (const auto& v : value_list<E>())
    if (v.value == static_cast<int>(e)) return v.word;
  return {};
}

template <class E>
std::optional<E> from_word(std::string_view w) {
  for (const auto& v : value_list<E>())
    if (v.word == w) return static_cast<E>(v.value);
  return std::nullopt;
}

template <class E>
std::vector<parser::PossibleValue> possible_values() {
  std::vector<parser::PossibleValue> out;
  for (const auto& v : value_list<E>()) out.push_back(parser::PossibleValue{std::string(v.word), v.help, {}, false});
  return out;
}

// Word to value: the value, or the parser's invalid-value error (a ParseError payload) built
// from the word (invalid UTF-8 shown with U+FFFD), the value words and the argument ("..." when
// there is none).
template <class E>
Result<E> parse_value(std::string_view os_word, const parser::Arg* arg);

// "bash|fish|nu|zsh|powershell", computed once.
const std::string& shell_names_joined();

// KEY=VALUE: the key and the value, or the parser's error (invalid UTF-8, no `=`, empty key).
Result<std::pair<std::string, std::string>> parse_key_value(std::string_view raw, const parser::Arg* arg);

// The ten hook-type names in their order.
const std::vector<std::string>& hook_type_names();

}  // namespace qv::cli
