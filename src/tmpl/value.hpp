#pragma once
// The values a template computes with: undefined, none, booleans, 64-bit integers, floats,
// strings (optionally marked safe from HTML escaping), lists, maps (insertion order) and
// objects that answer attribute lookup, iteration and printing themselves. Values are
// immutable and cheap to copy (compound ones share their contents).
//
// Printing follows Python: True, False, None, 2.0, ['a', 1], {'k': 'v'}.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace qv::tmpl {

class Map;
class Object;

class Value {
 public:
  enum class Kind : uint8_t { Undefined, None, Bool, Int, Float, String, List, Map, Object };

  Value() = default;  // undefined
  static Value none();
  Value(bool b);                // NOLINT(implicit)
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I v) : kind_(Kind::Int) {  // NOLINT(implicit)
    scalar_.i = static_cast<int64_t>(v);
  }
  Value(double v);              // NOLINT(implicit)
  Value(std::string s);         // NOLINT(implicit)
  Value(std::string_view s);    // NOLINT(implicit)
  Value(const char* s);         // NOLINT(implicit)
  // A string that an autoescape block writes unescaped.
  static Value safe_string(std::string s);
  // Text that already passed through the environment's formatter (a captured block):
  // printing it writes it unchanged instead of formatting it a second time. Anything
  // computed from it is plain text again.
  static Value formatted_text(std::string s, bool safe);
  static Value list(std::vector<Value> items);
  static Value map(Map entries);
  static Value object(std::shared_ptr<const Object> object);

  Kind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == Kind::Undefined; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_map() const { return kind_ == Kind::Map; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_safe() const { return safe_; }
  bool is_formatted() const { return formatted_; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return scalar_.b; }
  int64_t as_int() const { return scalar_.i; }
  double as_float() const { return scalar_.f; }
  double as_number() const { return kind_ == Kind::Int ? static_cast<double>(scalar_.i) : scalar_.f; }
  const std::string& str() const;
  const std::vector<Value>& items() const;
  const Map& entries() const;
  const Object& object() const;
  // The object when it is a T, else null.
  template <class T>
  const T* downcast() const {
    return kind_ == Kind::Object ? dynamic_cast<const T*>(&object()) : nullptr;
  }

  // Lists and maps nested inside this one, counting itself (0 for anything else).
  unsigned depth() const;
  // "undefined", "none", "bool", "number", "string", "sequence", "map", or an object's own.
  std::string_view kind_name() const;

  // The printed form (a string as it is; other values as Python shows them).
  std::string to_string() const;
  void display(std::string& out) const;
  // The form inside a list or map: strings quoted as Python quotes them.
  void repr(std::string& out) const;
  // Truth: empty strings, zero, none, undefined and empty collections are false.
  bool truthy() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Undefined;
  bool safe_ = false;
  bool formatted_ = false;
  union {
    bool b;
    int64_t i;
    double f;
  } scalar_{.i = 0};
  std::shared_ptr<const void> ptr_;
};

// Keys in insertion order; setting an existing key replaces its value in place.
class Map {
 public:
  using Entry = std::pair<Value, Value>;
  void set(Value key, Value value);
  const Value* get(const Value& key) const;
  const Value* get(std::string_view key) const;
  const Value* get(const std::string& key) const { return get(std::string_view(key)); }
  const Value* get(const char* key) const { return get(std::string_view(key)); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// The arguments of a filter, test or function call. For a filter or a test the input is
// positional[0]. Keyword arguments keep the order of the call.
struct Args {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> kwargs;

  const Value* kwarg(std::string_view name) const;
};

// A value with its own answers. Every member has a default: a plain object has no
// attributes, cannot be iterated, is true, and prints as its type name.
class Object {
 public:
  enum class Shape { Plain, Sequence, Map };
  virtual ~Object() = default;

  virtual Shape shape() const { return Shape::Plain; }
  virtual std::string_view type_name() const;
  // `x.key` and `x[key]`; nothing gives an undefined value.
  virtual std::optional<Value> get(const Value& key) const;
  // What iteration yields: a sequence's items, a map's keys. Not called for a plain object.
  virtual std::vector<Value> iterate() const { return {}; }
  virtual size_t length() const { return iterate().size(); }
  virtual bool truthy() const { return shape() == Shape::Plain || length() > 0; }
  // The printed form; by default a sequence prints like a list, a map like a map.
  virtual void display(std::string& out) const;
  // The printed form is already in the output's final form: a value formatter (for example
  // one that quotes values for a shell) should write it unchanged.
  virtual bool preformatted() const { return false; }
  virtual Result<Value> call(const Args& args) const;
  virtual Result<Value> call_method(std::string_view name, const Args& args) const;
  // Assignment to an attribute (`{% set x.key = v %}`); only namespaces accept it.
  virtual Result<void> set_attribute(std::string_view name, Value value) const;
};

// Python's floating-point form: the shortest text that reads back, a whole number with ".0",
// an exponent from 1e16 and below 1e-4 ("1e+16", "1.5e-05").
void format_float(double value, std::string& out);

}  // namespace qv::tmpl
