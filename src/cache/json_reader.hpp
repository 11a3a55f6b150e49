#pragma once
// The strict reader of the JSON this program stores for itself (cache entries, branch
// markers, stub configurations). The text is parsed into a tree that keeps every object
// member in text order, duplicates included, so that a record can refuse a repeated key
// while a map (commit statistics, stub commands) takes the later value.
//
// Reading rules of a record: whitespace around tokens only; unknown keys skipped; a key
// given twice, a missing required key, a wrong type, a negative number, fraction or
// exponent for an unsigned field, or a number beyond the field's width is an error; an
// absent or null optional key is absent; an array of the field values in field order
// (optional ones as null) is read too.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace qv::cache::json {

struct Member;

struct Node {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;    // Kind::Integer: negative numbers
  uint64_t unsigned_value = 0;  // Kind::Unsigned: numbers without sign, fraction or exponent
  std::string text;       // Kind::String; Kind::Float: the number as written
  std::vector<Node> items;                            // Kind::Array
  std::vector<Member> members;  // Kind::Object, in text order
};

struct Member {
  std::string key;
  Node value;
};

// One JSON value with only whitespace around it.
Result<Node> parse(std::string_view text);

// The words of a kind in messages ("a string", "null", …).
std::string_view kind_name(const Node& node);

// The fields of one record in field order: each is the member's value, or null when the
// key is absent (an array form's missing trailing elements are absent too).
using Fields = std::vector<const Node*>;
Result<Fields> record_fields(const Node& node, std::string_view record, std::span<const std::string_view> keys);

// A required field: "missing field `key`" when absent.
Result<const Node*> required(const Fields& fields, size_t index, std::span<const std::string_view> keys);
// An optional field: none when absent or null.
inline const Node* optional(const Fields& fields, size_t index) {
  const Node* n = fields[index];
  return n && n->kind != Node::Kind::Null ? n : nullptr;
}

Result<bool> read_bool(const Node& node);
Result<std::string> read_string(const Node& node);
Result<uint64_t> read_u64(const Node& node);
Result<uint32_t> read_u32(const Node& node);
Result<int32_t> read_i32(const Node& node);
// A string of exactly one character.
Result<std::string> read_char(const Node& node);
// An object read as a map from key to value; a key given twice takes the later value.
template <class T, class Read>
Result<std::map<std::string, T>> read_map(const Node& node, Read&& read) {
  if (node.kind != Node::Kind::Object)
    return Error::msg("invalid type: " + std::string(kind_name(node)) + ", expected a map");
  std::map<std::string, T> out;
  for (const auto& [key, value] : node.members) {
    QV_TRY(T v, read(value));
    out.insert_or_assign(key, std::move(v));
  }
  return out;
}
// A JSON array read element by element.
template <class T, class Read>
Result<std::vector<T>> read_list(const Node& node, Read&& read) {
  if (node.kind != Node::Kind::Array)
    return Error::msg("invalid type: " + std::string(kind_name(node)) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    QV_TRY(T v, read(item));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace qv::cache::json
