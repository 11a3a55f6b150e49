#pragma once
// The one strict reader of JSON that reaches the program from outside (background jobs on
// stdin, agent payloads, cache entries, forge replies). nlohmann's SAX interface builds a
// tree that keeps every object member in text order, duplicates included, so that each
// reader decides: a record refuses a key given twice, a free map takes the later value.
//
// Rules the helpers below apply to a record: white space around tokens only; one value,
// nothing after it; unknown keys skipped with their value; a key given twice, a missing
// required key and a wrong type are errors; a missing key is told apart from `null`; an
// array of the field values in field order may stand for the record where its reader
// allows it. Values nest at most `kMaxDepth` deep.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace qv::json {

// Arrays and objects inside each other; one more level is refused, so the recursive walks
// of the tree (destruction, conversion) stay within the stack.
inline constexpr size_t kMaxDepth = 128;

struct Member;

struct Node {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;          // Kind::Integer: negative numbers
  uint64_t unsigned_value = 0;  // Kind::Unsigned: numbers without sign, fraction or exponent
  std::string text;             // Kind::String; Kind::Float: the number as written (also an
                                // integer past 64 bits, and "-0")
  std::vector<Node> items;      // Kind::Array
  std::vector<Member> members;  // Kind::Object, in text order

  // Declared here and defined where Node is complete: clang with libstdc++ otherwise
  // instantiates std::pair<std::string, Node> while Node is still incomplete.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  bool is_null() const { return kind == Kind::Null; }
};

// One member of an object (a struct, not a pair: a pair of an incomplete type may not be
// named inside `Node`).
struct Member {
  std::string first;  // the key
  Node second;        // the value
};

// One JSON value with only white space around it. Errors are the parser's own sentence
// ("syntax error while parsing value - …", "values nest too deeply").
Result<Node> parse(std::string_view text);

// The value of the member `key` of an object (of a key given twice, the later one); none
// when the node is no object or has no such member.
const Node* member(const Node& node, std::string_view key);

// The words of a kind in messages ("a string", "null", "a map", …).
std::string_view kind_name(const Node& node);

// "invalid type: a string, expected a boolean".
Error invalid_type(const Node& node, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "… expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view given, std::span<const std::string_view> expected);

// How an array may stand for a record: not at all, with at most one element per field
// (missing trailing fields absent), or with exactly one element per field.
enum class ArrayForm { Refused, AtMost, Exact };

// The fields of one record in field order: each is the member's value, or null when the
// key is absent (an array form's missing trailing elements are absent too). Keys the
// record does not name are skipped; a named key given twice is "duplicate field `key`".
using Fields = std::vector<const Node*>;
Result<Fields> record_fields(const Node& node, std::string_view record, std::span<const std::string_view> keys,
                             ArrayForm array = ArrayForm::AtMost);

// A required field: "missing field `key`" when absent (a present `null` is present).
Result<const Node*> required(const Fields& fields, size_t index, std::span<const std::string_view> keys);
// An optional field: none when absent or null.
inline const Node* optional(const Fields& fields, size_t index) {
  const Node* n = fields[index];
  return n && !n->is_null() ? n : nullptr;
}

Result<bool> read_bool(const Node& node);
Result<std::string> read_string(const Node& node);
Result<uint64_t> read_u64(const Node& node);
Result<uint32_t> read_u32(const Node& node);
Result<int32_t> read_i32(const Node& node);
// A string of exactly one character.
Result<std::string> read_char(const Node& node);

// A variant carrying a value: an object with exactly one key naming it. The result is the
// index of the name and the value; a bare string naming a variant is a wrong type.
Result<std::pair<size_t, const Node*>> read_tagged_variant(const Node& node, std::string_view type,
                                                           std::span<const std::string_view> names);

// The value kept whole, members in text order; of a key given twice the later one stays.
// With `Numbers::AsWritten` every floating-point number (and every integer too large for 64
// bits, and "-0") keeps its text (`number_as_written`), for a document written back with
// only some members changed; integers are exact either way.
enum class Numbers { AsDouble, AsWritten };
nlohmann::ordered_json to_value(const Node& node, Numbers numbers = Numbers::AsDouble);

// An object read as a map from key to value; a key given twice takes the later value.
template <class T, class Read>
Result<std::map<std::string, T>> read_map(const Node& node, Read&& read) {
  if (node.kind != Node::Kind::Object) return invalid_type(node, "a map");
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
  if (node.kind != Node::Kind::Array) return invalid_type(node, "a sequence");
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    QV_TRY(T v, read(item));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace qv::json
