#pragma once
// Internal to the engine: what the built-in tables share across their files. builtins.cpp
// holds the first tables and the text helpers; collections.cpp the filters over sequences
// and maps; text_filters.cpp the filters over text; format.cpp Python's two formatting
// languages; methods.cpp the methods of strings, lists and maps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tmpl/state.hpp"

namespace qv::tmpl::detail {

using FilterTable = std::unordered_map<std::string, Function>;
using TestTable = std::unordered_map<std::string, Test>;

std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string title(std::string_view s);  // every letter after a non-letter upper (str.title)
std::string capitalize(std::string_view s);
bool is_word_char(int32_t code_point);
std::optional<int64_t> parse_int(std::string_view text);
std::optional<double> parse_float(std::string_view text);
std::string repr_of(const Value& v);
Value sort_key(const Value& v, bool case_sensitive);
bool is_sequence(const Value& v);
bool is_mapping(const Value& v);

// The UTF-8 characters of a text, an invalid byte counting as one character.
std::vector<std::string_view> characters(std::string_view s);

// The filter or test of the environment rendering on this thread, else the built-in one;
// null when there is none of that name.
const Function* filter_named(const std::string& name);
const Test* test_named(const std::string& name);
// Calls the named filter or test on `input` with further arguments; unknown names fail.
Value call_filter(const std::string& name, Value input, const Args& rest);
bool call_test(const std::string& name, Value input, const Args& rest);

// An item's attribute by a path ("a.b", "items.0": whole-number parts are indexes) or by a
// number; undefined where a step finds nothing.
Value attribute_of(const Value& item, const Value& path);

void add_collection_filters(FilterTable& table);
void add_text_filters(FilterTable& table);

// `format % values` (printf style): a map gives named values; a list stands for a tuple
// (`arguments`), or, without that mark, for a tuple unless one conversion takes it whole
// (`"%s" % [1, 2]`: the parser makes tuples lists).
std::string percent_format(std::string_view format, const Value& values, bool arguments = false);
// `format.format(*args, **kwargs)` (replacement fields, format specifications).
std::string brace_format(std::string_view format, const Args& args);

// The method `name` of a string, list or map (the ones a sandbox allows that change
// nothing); none when the value has no such method.
std::optional<Value> builtin_method(const Value& obj, std::string_view name, const Args& args);

}  // namespace qv::tmpl::detail
