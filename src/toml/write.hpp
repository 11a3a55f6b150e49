#pragma once
// Writing value trees as TOML text.
//
// `to_toml(table)` writes the plain values of each table first, then its sub-tables as
// `[a.b]` sections and arrays of tables as `[[a.b]]` sections, in the tree's key order. A
// table that holds only sub-tables gets no header of its own; an empty table gets one. Tables
// and arrays marked Inline are written inline, tables marked Dotted as dotted keys. Integers and floats are written as their
// literal text when they have one.

#include <string>
#include <string_view>
#include <vector>

#include "toml/value.hpp"

namespace qv::toml {

// A key as written: bare when it is made of A-Z a-z 0-9 _ -, else a basic quoted string.
std::string format_key(std::string_view key);
// A dotted key path, each key formatted.
std::string format_key_path(const std::vector<std::string>& path);
// A basic string with its quotes; control characters, `"` and `\` escaped.
std::string format_string(std::string_view text);
// A value on one line: `"x"`, `1`, `[1, 2]`, `{ a = 1 }`.
std::string format_inline(const Value& value);
// A whole document.
std::string to_toml(const Table& root);

}  // namespace qv::toml
