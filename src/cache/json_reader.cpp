/*
 * Turns JSON text into a `Node` tree and reads typed values out of it. `parse` drives nlohmann's
 * event parser, and `TreeBuilder` hangs each reported value in the innermost open container. A
 * caller then lines an object or array up with its key list through `record_fields` and converts
 * the fields with the `read_*` functions, which check kind and range. Fields are pointers into the
 * tree, so the tree must outlive them and stay unchanged while they are used.
 */
#include "cache/json_reader.hpp"

#include <limits>

#include <nlohmann/json.hpp>


namespace qv::cache::json {

namespace {

using nlohmann::json;

// Deeper values are refused so that the tree's recursive destruction stays within the stack.
constexpr size_t kMaxDepth = 128;

// The parser's event handler. A callback that returns false stops the parse, and `error` then
// holds the reason. Building the tree here, not with the library's own object type, is what keeps
// repeated keys, since that type holds one value per key.
class TreeBuilder {
 public:
  Node root;
  std::string error;

  bool null() { return put(Node{}); }
  bool boolean(bool b) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = b;
    return put(std::move(n));
  }
  // The parser sends numbers written with a minus sign here. `-0` arrives as 0 and so becomes
  // Unsigned, which leaves Integer for values below zero.
  bool number_integer(json::number_integer_t v) {
    Node n;
    if (v >= 0) {
      n.kind = Node::Kind::Unsigned;
      n.unsigned_value = static_cast<uint64_t>(v);
    } else {
      n.kind = Node::Kind::Integer;
      n.integer = v;
    }
    return put(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_value = v;
    return put(std::move(n));
  }
  // The double is dropped and the written text kept, so no digits are lost. Whole numbers too
  // large for 64 bits also arrive here, so `read_u64` refuses them as a wrong type.
  bool number_float(json::number_float_t, const json::string_t& text) {
    Node n;
    n.kind = Node::Kind::Float;
    n.text = text;
    return put(std::move(n));
  }
  bool string(json::string_t& s) {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(s);
    return put(std::move(n));
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // The key waits here for its value. In `{"a":{"b":1}}`, opening the inner object uses up "a"
  // before "b" arrives, so one pending key is enough at any depth.
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  // Places a finished value in its container (or as the root) and returns where it went.
  Node* place(Node value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.push_back(Member{std::move(pending_key_), std::move(value)});
    return &parent.members.back().value;
  }
  bool put(Node value) {
    place(std::move(value));
    return true;
  }
  bool open(Node::Kind kind) {
    // 128 containers may be open at once; the 129th finds a stack size of 128 and is refused.
    if (stack_.size() >= kMaxDepth) return fail("values nest too deeply");
    Node n;
    n.kind = kind;
    // The empty container goes into the tree first and is filled in place through this pointer, so
    // closing it only needs a pop.
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Open containers, innermost last. Elements are only appended to the innermost one, so
  // the pointers to the outer ones stay valid.
  std::vector<Node*> stack_;
  std::string pending_key_;
};

Error wrong_type(const Node& node, std::string_view expected) {
  return Error::msg("invalid type: " + std::string(kind_name(node)) + ", expected " + std::string(expected));
}

}  // namespace

Result<Node> parse(std::string_view text) {
  TreeBuilder builder;
  // The `true` refuses anything but whitespace after the value, and the `false` refuses comments.
  bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
  if (!ok) return Error::msg(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  // A member of a local is not moved implicitly, so without `std::move` the whole tree would be
  // copied.
  return std::move(builder.root);
}

std::string_view kind_name(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "a boolean";
    case Node::Kind::Integer: return "a negative integer";
    case Node::Kind::Unsigned: return "an integer";
    case Node::Kind::Float: return "a floating point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Array: return "a sequence";
    case Node::Kind::Object: return "a map";
  }
  return "a value";
}

Result<Fields> record_fields(const Node& node, std::string_view record, std::span<const std::string_view> keys) {
  Fields fields(keys.size(), nullptr);
  if (node.kind == Node::Kind::Array) {
    // Only a longer array is refused. With three keys and two items, the third field stays null,
    // and `required` or `optional` decides whether that matters.
    if (node.items.size() > keys.size())
      return Error::msg("invalid length " + std::to_string(node.items.size()) + ", expected struct " +
                        std::string(record) + " with " + std::to_string(keys.size()) + " elements");
    for (size_t i = 0; i < node.items.size(); ++i) fields[i] = &node.items[i];
    return fields;
  }
  if (node.kind != Node::Kind::Object) return wrong_type(node, "struct " + std::string(record));
  for (const auto& [key, value] : node.members) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key) continue;
      // A key given as null still stores a non-null pointer, so repeating it is caught as well.
      if (fields[i]) return Error::msg("duplicate field `" + key + "`");
      fields[i] = &value;
      break;
    }
  }
  return fields;
}

// Tests presence only: an explicit null passes here and fails later in the `read_*` call. `index`
// must be within both lists, as it is not checked.
Result<const Node*> required(const Fields& fields, size_t index, std::span<const std::string_view> keys) {
  if (!fields[index]) return Error::msg("missing field `" + std::string(keys[index]) + "`");
  return fields[index];
}

Result<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return wrong_type(node, "a boolean");
  return node.boolean;
}

Result<std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::String) return wrong_type(node, "a string");
  return node.text;
}

Result<uint64_t> read_u64(const Node& node) {
  if (node.kind != Node::Kind::Unsigned) return wrong_type(node, "u64");
  return node.unsigned_value;
}

Result<uint32_t> read_u32(const Node& node) {
  if (node.kind != Node::Kind::Unsigned) return wrong_type(node, "u32");
  if (node.unsigned_value > std::numeric_limits<uint32_t>::max())
    return Error::msg("invalid value: integer `" + std::to_string(node.unsigned_value) + "`, expected u32");
  return static_cast<uint32_t>(node.unsigned_value);
}

// 2147483648 fails the first test, is not Integer for the second, and so gets the range message;
// fractions and other kinds get the type message.
Result<int32_t> read_i32(const Node& node) {
  if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= uint64_t{std::numeric_limits<int32_t>::max()})
    return static_cast<int32_t>(node.unsigned_value);
  if (node.kind == Node::Kind::Integer && node.integer >= std::numeric_limits<int32_t>::min())
    return static_cast<int32_t>(node.integer);
  if (node.kind == Node::Kind::Unsigned || node.kind == Node::Kind::Integer)
    return Error::msg("invalid value: integer out of range, expected i32");
  return wrong_type(node, "i32");
}

Result<std::string> read_char(const Node& node) {
  if (node.kind != Node::Kind::String) return wrong_type(node, "a character");
  size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is, code points. "é"
  // is C3 A9: C3 counts and A9 does not, giving 1. A letter followed by a separate combining
  // accent gives 2 and is refused.
  for (unsigned char c : node.text) chars += (c & 0xC0) != 0x80;
  if (chars != 1) return Error::msg("invalid value: string \"" + node.text + "\", expected a character");
  return node.text;
}

}  // namespace qv::cache::json
