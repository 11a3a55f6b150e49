#pragma once
// The texts of configuration reading errors, shared by every reader:
//
//   invalid type: string "yes", expected a boolean
//   invalid value: integer `256`, expected u8
//   invalid length 0, expected struct RemoveConfig with 1 element
//   unknown variant `All`, expected one of `all`, `tracked`, `none`
//
// Text that comes from a file (string values, keys, words) is escaped here, before it is put
// into a message, so no message carries a raw control character.

#include <span>
#include <string>
#include <string_view>

#include "toml/value.hpp"

namespace qv::config::describe {

inline constexpr std::string_view kIntegerOverflow = "integer number overflowed";
inline constexpr std::string_view kFloatOverflow = "floating-point number overflowed";

// Outside text as messages show it: `"` and `\` escaped, \0 \t \n \r, other control
// characters as \u{hex}.
std::string escaped(std::string_view text);

// The found ("unexpected") parts of messages.
std::string found_string(std::string_view text);      // string "…"
std::string found_integer(const toml::Integer& value);  // integer `5`, integer `…` as i128
std::string found_float(double value);                 // floating point `1000.0`
std::string found_boolean(bool value);                 // boolean `true`
inline constexpr std::string_view kFoundArray = "sequence";
inline constexpr std::string_view kFoundTable = "map";

// A float in plain decimal, shortest form that reads back, ".0" added when it shows no point;
// inf, -inf, NaN.
std::string plain_decimal(double value);

// `a`; `a` or `b`; one of `a`, `b`, `c` (items escaped).
std::string one_of(std::span<const std::string_view> items);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
// unknown field `<key>`, expected `projects` (the record's keys by `one_of`).
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);

// The expectations of a command body, of one element of a pipeline list, and of a number a
// buffered value cannot hold.
inline constexpr std::string_view kExpectedCommand =
    "a command in one of these forms:\n"
    "- a string: \"cargo build\"\n"
    "- a named table: { build = \"cargo build\", test = \"cargo test\" }\n"
    "- a pipeline list: [\"cargo build\", { test = \"cargo test\" }]\n"
    "run `qv hook --help` for details";
inline constexpr std::string_view kExpectedPipelineStep =
    "a command string \"cargo build\" or a named table { build = \"cargo build\" }";
inline constexpr std::string_view kExpectedAnyValue = "any value";
// hook name '<name>' cannot contain colons (for alias commands too).
std::string colon_in_name(std::string_view name);

}  // namespace qv::config::describe
