/*
 * Builds, compares, measures and prints the values templates compute with. A value is a kind tag
 * plus an inline scalar or a shared pointer to constant contents, and the tag alone tells the
 * accessors which type to cast that pointer back to. Printing recurses: display hands the elements
 * of a list or map to repr, which returns to display for whatever needs no special form. Objects
 * take part through virtual calls, and by default those shaped like a sequence or map print by
 * copying what they iterate into a temporary list or map.
 */
#include "tmpl/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tmpl/error.hpp"

namespace qv::tmpl {

namespace {

struct ListData {
  std::vector<Value> items;
  // Nesting depth is worked out once, when the list is built, so asking for it later does not walk
  // the tree.
  unsigned depth = 1;
};
struct MapData {
  Map entries;
  unsigned depth = 1;
};

// The text it's comes out as "it's", while text holding both kinds of quote keeps single quotes
// and gets a backslash before each inner one.
void repr_string(std::string_view s, std::string& out) {
  // Python picks single quotes unless the text holds one and no double quote.
  char quote = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"' : '\'';
  out += quote;
  // Unsigned, so that bytes from 0x80 up do not test as below 0x20: the bytes of a UTF-8 character
  // pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += quote;
        } else if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
}

}  // namespace

// A linear scan, so filling a map costs quadratic time. Since 1 equals 1.0, setting 1.0 after 1
// replaces the value but keeps the key 1.
void Map::set(Value key, Value value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Map::get(const Value& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  // Null means the key is absent, which differs from a stored undefined value. A non-null result
  // points into the entry vector, so a later set that appends can invalidate it.
  return nullptr;
}

const Value* Map::get(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first.is_string() && e.first.str() == key) return &e.second;
  return nullptr;
}

Value Value::none() {
  Value v;
  v.kind_ = Kind::None;
  return v;
}
Value::Value(bool b) : kind_(Kind::Bool) { scalar_.b = b; }
Value::Value(double v) : kind_(Kind::Float) { scalar_.f = v; }
Value::Value(std::string s) : kind_(Kind::String), ptr_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(std::string_view s) : Value(std::string(s)) {}
Value::Value(const char* s) : Value(std::string(s)) {}

Value Value::safe_string(std::string s) {
  Value v(std::move(s));
  v.safe_ = true;
  return v;
}

// Both flags live in the handle, not in the shared string, and equality ignores them.
Value Value::formatted_text(std::string s, bool safe) {
  Value v(std::move(s));
  v.safe_ = safe;
  v.formatted_ = true;
  return v;
}

Value Value::list(std::vector<Value> items) {
  auto data = std::make_shared<ListData>();
  // Must run before the move below empties items. For [[1], 2] the inner list has depth 1 and the
  // number 0, so the result is max(1, 2, 1) = 2.
  for (const auto& item : items) data->depth = std::max(data->depth, item.depth() + 1);
  data->items = std::move(items);
  Value v;
  v.kind_ = Kind::List;
  v.ptr_ = std::move(data);
  return v;
}

Value Value::map(Map entries) {
  auto data = std::make_shared<MapData>();
  for (const auto& [key, value] : entries) data->depth = std::max({data->depth, key.depth() + 1, value.depth() + 1});
  data->entries = std::move(entries);
  Value v;
  v.kind_ = Kind::Map;
  v.ptr_ = std::move(data);
  return v;
}

Value Value::object(std::shared_ptr<const Object> object) {
  Value v;
  v.kind_ = Kind::Object;
  // The pointer is stored as one to Object, so casting it back to Object is valid whatever the
  // derived class. It must not be null, because object() dereferences it unchecked.
  v.ptr_ = std::move(object);
  return v;
}

const std::string& Value::str() const { return *static_cast<const std::string*>(ptr_.get()); }
const std::vector<Value>& Value::items() const { return static_cast<const ListData*>(ptr_.get())->items; }
const Map& Value::entries() const { return static_cast<const MapData*>(ptr_.get())->entries; }
const Object& Value::object() const { return *static_cast<const Object*>(ptr_.get()); }
unsigned Value::depth() const {
  if (kind_ == Kind::List) return static_cast<const ListData*>(ptr_.get())->depth;
  if (kind_ == Kind::Map) return static_cast<const MapData*>(ptr_.get())->depth;
  return 0;
}

std::string_view Value::kind_name() const {
  switch (kind_) {
    case Kind::Undefined: return "undefined";
    case Kind::None: return "none";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::Float: return "number";
    case Kind::String: return "string";
    case Kind::List: return "sequence";
    case Kind::Map: return "map";
    case Kind::Object: return object().type_name();
  }
  return "undefined";
}

std::string Value::to_string() const {
  if (kind_ == Kind::String) return str();
  std::string out;
  display(out);
  return out;
}

void Value::display(std::string& out) const {
  switch (kind_) {
    case Kind::Undefined: return;
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += scalar_.b ? "True" : "False"; return;
    case Kind::Int: {
      // The longest 64-bit integer takes 20 characters with its sign. No terminator is written,
      // hence the append up to r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, scalar_.i);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float: format_float(scalar_.f, out); return;
    case Kind::String: out += str(); return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& item : items()) {
        if (!first) out += ", ";
        first = false;
        item.repr(out);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : entries()) {
        if (!first) out += ", ";
        first = false;
        key.repr(out);
        out += ": ";
        value.repr(out);
      }
      out += '}';
      return;
    }
    case Kind::Object: object().display(out); return;
  }
}

// Undefined prints as nothing on its own but as a word here, so that a list holding it does not
// show an empty slot.
void Value::repr(std::string& out) const {
  if (kind_ == Kind::String) return repr_string(str(), out);
  if (kind_ == Kind::Undefined) {
    out += "Undefined";
    return;
  }
  display(out);
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool: return scalar_.b;
    case Kind::Int: return scalar_.i != 0;
    // NaN differs from zero and so counts as true; negative zero is false.
    case Kind::Float: return scalar_.f != 0.0;
    case Kind::String: return !str().empty();
    case Kind::List: return !items().empty();
    case Kind::Map: return !entries().empty();
    case Kind::Object: return object().truthy();
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    // Mixed operands compare as doubles, so 1 equals 1.0, but integers beyond 2^53 may round
    // before the comparison. Booleans are not numbers here: true does not equal 1.
    return a.as_number() == b.as_number();
  }
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case K::Undefined:
    case K::None: return true;
    case K::Bool: return a.as_bool() == b.as_bool();
    case K::String: return a.str() == b.str();
    case K::List: {
      // Shared contents are equal without a walk, so a list holding NaN equals its own copy
      // although NaN does not equal itself.
      if (a.ptr_ == b.ptr_) return true;
      const auto &x = a.items(), &y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
    case K::Map: {
      if (a.ptr_ == b.ptr_) return true;
      const auto &x = a.entries(), &y = b.entries();
      if (x.size() != y.size()) return false;
      // Order does not matter: each key is looked up in the other map, at a cost that grows with
      // the product of the sizes.
      for (const auto& [key, value] : x) {
        const Value* other = y.get(key);
        if (!other || !(*other == value)) return false;
      }
      return true;
    }
    case K::Object: return a.ptr_ == b.ptr_;
    default: return false;
  }
}

const Value* Args::kwarg(std::string_view name) const {
  // If a name was given twice, the first one wins.
  for (const auto& [key, value] : kwargs)
    if (key == name) return &value;
  return nullptr;
}

std::string_view Object::type_name() const {
  switch (shape()) {
    case Shape::Sequence: return "sequence";
    case Shape::Map: return "map";
    case Shape::Plain: break;
  }
  return "plain object";
}

std::optional<Value> Object::get(const Value&) const { return std::nullopt; }

void Object::display(std::string& out) const {
  switch (shape()) {
    case Shape::Plain:
      out += '<';
      out += type_name();
      out += '>';
      return;
    case Shape::Sequence: Value::list(iterate()).display(out); return;
    case Shape::Map: {
      Map m;
      // A key the object lists but does not answer for gets an undefined value rather than being
      // dropped.
      for (auto& key : iterate()) m.set(key, get(key).value_or(Value()));
      Value::map(std::move(m)).display(out);
      return;
    }
  }
}

Result<Value> Object::call(const Args&) const {
  return error(ErrorKind::InvalidOperation, "value of type " + std::string(type_name()) + " is not callable");
}

Result<Value> Object::call_method(std::string_view name, const Args&) const {
  return error(ErrorKind::UnknownMethod, std::string(type_name()) + " has no method named " + std::string(name));
}

Result<void> Object::set_attribute(std::string_view, Value) const {
  return error(ErrorKind::InvalidOperation, "can only assign to attributes of a namespace");
}

// Takes the shortest round-trip digits and the decimal exponent from to_chars, then places the
// point itself.
void format_float(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-1.2345e+06"
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped, while a minus is kept for it to read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (negative) out += '-';
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // 0.0015 has digits 15 and exponent -3, so two zeros go in between.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      // 1200 has digits 12 and exponent 3, so 4 - 2 = 2 zeros are added, giving 1200.0. Zero
      // itself gives 0.0.
      out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      // 1234.5 has digits 12345 and exponent 3: the first four go before the point.
      out.append(digits, 0, static_cast<size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<size_t>(exponent) + 1);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  // The exponent has at least two digits, as in 1e-05.
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

}  // namespace qv::tmpl
