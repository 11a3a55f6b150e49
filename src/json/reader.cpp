/*
 * Parses JSON text into a tree of Node values and decodes records, scalars and tagged variants
 * from it. parse feeds TreeBuilder with nlohmann's parse events. record_fields then sorts an
 * object's members into slots numbered like the caller's keys, and required and the read_
 * functions take the values out. Fields and read_tagged_variant hand out pointers into the tree,
 * so it must stay alive and unchanged while they are used. to_value goes the other way, from a
 * Node to an ordered_json value.
 */
#include "json/reader.hpp"

#include <limits>

#include "json/writer.hpp"
#include "utils/text.hpp"

namespace qv::json {

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

using nlohmann::json;

// Handles the events of sax_parse: scalars enter the tree through put, containers through open and
// close. Returning false stops the parse, and parse then takes the reason from error; root is
// complete only after a successful parse.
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
  bool number_integer(json::number_integer_t v) {
    Node n;
    if (v == 0) {  // "-0": "0" comes as an unsigned number
      n.kind = Node::Kind::Float;
      // Kept as text because an integer 0 has no sign. read_i32 therefore refuses -0 as a floating
      // point number.
      n.text = "-0";
    } else if (v >= 0) {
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
  // The converted double is ignored and the literal kept, so no digits are lost. Integers beyond
  // 64 bits also arrive here, so read_u64 reports 18446744073709551616 as a floating point number.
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
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann's texts begin with "[json.exception.parse_error.101] ", which is its own
    // bookkeeping, not ours.
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
      auto end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error = std::string(text);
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
    return &parent.members.back().second;
  }
  bool put(Node value) {
    place(std::move(value));
    return true;
  }
  bool open(Node::Kind kind) {
    // Checked before the container is placed, so at most kMaxDepth are open at once. This also
    // bounds the recursion of to_value on a parsed tree.
    if (stack_.size() >= kMaxDepth) return fail("values nest too deeply (more than 128 levels)");
    Node n;
    n.kind = kind;
    // The container goes into its parent while still empty and is filled through the pointer.
    // Placing it now also uses up pending_key_ before the keys inside it overwrite that.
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

std::string backticked(std::string_view name) { return "`" + std::string(name) + "`"; }

std::optional<size_t> index_of(std::string_view name, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

Result<Node> parse(std::string_view text) {
  TreeBuilder builder;
  // The two flags make text after the value an error and refuse comments.
  bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
  if (!ok) return Error::msg(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

// Null when the node is no object or lacks the key; a JSON null gives a pointer to a Null node.
// The loop does not stop at a hit, so the last of repeated keys wins: {"a":1,"a":2} yields 2.
const Node* member(const Node& node, std::string_view key) {
  const Node* found = nullptr;
  if (node.kind == Node::Kind::Object)
    for (const auto& m : node.members)
      if (m.first == key) found = &m.second;
  return found;
}

std::string_view kind_name(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "a boolean";
    // TreeBuilder stores positive integers as Unsigned, so a parsed tree has only negatives here.
    case Node::Kind::Integer: return "a negative integer";
    case Node::Kind::Unsigned: return "an integer";
    case Node::Kind::Float: return "a floating point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Array: return "a sequence";
    case Node::Kind::Object: return "a map";
  }
  return "a value";
}

Error invalid_type(const Node& node, std::string_view expected) {
  return Error::msg("invalid type: " + std::string(kind_name(node)) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error::msg("missing field " + backticked(key)); }

Error duplicate_field(std::string_view key) { return Error::msg("duplicate field " + backticked(key)); }

Error unknown_variant(std::string_view given, std::span<const std::string_view> expected) {
  std::string text = "unknown variant " + backticked(given) + ", expected ";
  if (expected.size() == 1) return Error::msg(text + backticked(expected[0]));
  if (expected.size() == 2) return Error::msg(text + backticked(expected[0]) + " or " + backticked(expected[1]));
  text += "one of ";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i) text += ", ";
    text += backticked(expected[i]);
  }
  return Error::msg(text);
}

// Returns one slot per key, in the order of keys, null where the input has none: for keys a, b, c
// the object {"c":1} fills only slot 2.
Result<Fields> record_fields(const Node& node, std::string_view record, std::span<const std::string_view> keys,
                             ArrayForm array) {
  Fields fields(keys.size(), nullptr);
  if (node.kind == Node::Kind::Array && array != ArrayForm::Refused) {
    size_t n = node.items.size();
    // An array is matched by position and may not be longer than keys. With three keys and two
    // elements, Exact refuses it, while a laxer form leaves slot 2 null.
    if (n > keys.size() || (array == ArrayForm::Exact && n != keys.size()))
      return Error::msg("invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
                        std::to_string(keys.size()) + " elements");
    for (size_t i = 0; i < n; ++i) fields[i] = &node.items[i];
    return fields;
  }
  if (node.kind != Node::Kind::Object) return invalid_type(node, "struct " + std::string(record));
  for (const auto& [key, value] : node.members) {
    auto i = index_of(key, keys);
    if (!i) continue;
    // A JSON null also fills its slot, as a pointer to a Null node, so repeating such a key is
    // noticed too.
    if (fields[*i]) return duplicate_field(key);
    fields[*i] = &value;
  }
  return fields;
}

// index must lie within both spans, and keys must be those given to record_fields. Only absence is
// an error; an explicit null passes and is left to the reader of the value.
Result<const Node*> required(const Fields& fields, size_t index, std::span<const std::string_view> keys) {
  if (!fields[index]) return missing_field(keys[index]);
  return fields[index];
}

Result<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return invalid_type(node, "a boolean");
  return node.boolean;
}

Result<std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  return node.text;
}

Result<uint64_t> read_u64(const Node& node) {
  // The kind decides, not the numeric value: 1.0 is a Float and -1 an Integer, so both are
  // refused.
  if (node.kind != Node::Kind::Unsigned) return invalid_type(node, "u64");
  return node.unsigned_value;
}

Result<uint32_t> read_u32(const Node& node) {
  if (node.kind != Node::Kind::Unsigned) return invalid_type(node, "u32");
  if (node.unsigned_value > std::numeric_limits<uint32_t>::max())
    return Error::msg("invalid value: integer `" + std::to_string(node.unsigned_value) + "`, expected u32");
  return static_cast<uint32_t>(node.unsigned_value);
}

Result<int32_t> read_i32(const Node& node) {
  // The limit is widened to uint64_t so that the comparison stays unsigned. 2147483647 passes,
  // 2147483648 falls through to the range error below.
  if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= uint64_t{std::numeric_limits<int32_t>::max()})
    return static_cast<int32_t>(node.unsigned_value);
  if (node.kind == Node::Kind::Integer && node.integer >= std::numeric_limits<int32_t>::min())
    return static_cast<int32_t>(node.integer);
  if (node.kind == Node::Kind::Unsigned || node.kind == Node::Kind::Integer)
    return Error::msg("invalid value: integer out of range, expected i32");
  return invalid_type(node, "i32");
}

Result<std::string> read_char(const Node& node) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "a character");
  // Counts code points, not bytes, so one non-ASCII character passes and is returned with all its
  // bytes; "" and "ab" are refused.
  if (utils::code_point_count(node.text) != 1)
    return Error::msg("invalid value: string \"" + node.text + "\", expected a character");
  return node.text;
}

Result<std::pair<size_t, const Node*>> read_tagged_variant(const Node& node, std::string_view type,
                                                           std::span<const std::string_view> names) {
  if (node.kind == Node::Kind::String) {
    // A bare name carries no value, so it is an error either way; the check decides whether the
    // name or the missing value is reported.
    if (!index_of(node.text, names)) return unknown_variant(node.text, names);
    return Error::msg("invalid type: unit variant, expected a variant of enum " + std::string(type) +
                      " with a value");
  }
  if (node.kind != Node::Kind::Object || node.members.size() != 1) {
    if (node.kind == Node::Kind::Object)
      return Error::msg("invalid value: a map of " + std::to_string(node.members.size()) +
                        " keys, expected enum " + std::string(type) + " as a map of one key");
    return invalid_type(node, "enum " + std::string(type));
  }
  // For {"B":5} and the names A, B the result is index 1 and a pointer to the 5 inside node.
  const auto& [name, value] = node.members.front();
  auto i = index_of(name, names);
  if (!i) return unknown_variant(name, names);
  return std::pair<size_t, const Node*>{*i, &value};
}

nlohmann::ordered_json to_value(const Node& node, Numbers numbers) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Integer: return node.integer;
    case Node::Kind::Unsigned: return node.unsigned_value;
    case Node::Kind::Float:
      // Without AsWritten the text is parsed again, so "1.50" becomes the number 1.5. parse throws
      // on invalid text, so a Float node must hold a valid JSON number.
      return numbers == Numbers::AsWritten ? number_as_written(node.text) : nlohmann::ordered_json::parse(node.text);
    case Node::Kind::String: return node.text;
    case Node::Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : node.items) out.push_back(to_value(item, numbers));
      return out;
    }
    case Node::Kind::Object: {
      auto out = nlohmann::ordered_json::object();
      // A repeated key overwrites the earlier value but keeps the first position:
      // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
      for (const auto& [key, value] : node.members) out[key] = to_value(value, numbers);
      return out;
    }
  }
  return nullptr;
}

}  // namespace qv::json
