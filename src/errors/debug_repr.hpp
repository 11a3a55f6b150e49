#pragma once
// Diagnostic renderings of values that travel inside errors: the type or variant name and
// every field, for developers. A value is described as a small tree and written either
// compactly on one line or in the indented multi-line form.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {
class Error;
}

namespace qv::errors {

class DebugValue {
 public:
  enum class Kind { Unit, Text, Raw, Tuple, Record, List };

  // `Name` alone (a unit variant).
  static DebugValue unit(std::string name);
  // A quoted, escaped text.
  static DebugValue text(std::string_view value);
  // A value written as it is (numbers, booleans).
  static DebugValue raw(std::string value);
  // `Name(a, b)`; an empty name gives a bare tuple `(a, b)`.
  static DebugValue tuple(std::string name, std::vector<DebugValue> items);
  // `Name { field: value, … }`.
  static DebugValue record(std::string name, std::vector<std::pair<std::string, DebugValue>> fields);
  static DebugValue list(std::vector<DebugValue> items);

  // Adds a field to a record (builder style).
  DebugValue&& field(std::string name, DebugValue value) &&;

  std::string compact() const;
  std::string pretty() const;

 private:
  void write(std::string& out, bool pretty, int indent) const;
  Kind kind_ = Kind::Unit;
  std::string name_;  // name, text or raw value
  std::vector<DebugValue> items_;
  std::vector<std::string> field_names_;
};

// A text rendered as a quoted one-line literal ("a\"b\n" style escapes): `"` and `\` get a
// backslash, NUL, tab, line feed and carriage return read \0 \t \n \r, other control
// characters (C0, DEL, C1) and the bidirectional overrides and isolates read \u{hex}.
std::string debug_quote(std::string_view text);
// The same escapes without the quotes around the text.
std::string debug_escape(std::string_view text);

// Conversions used by the records' `debug_value()` members.
DebugValue debug_of(const std::string& v);
DebugValue debug_of(std::string_view v);
DebugValue debug_of(const char* v);
DebugValue debug_of(const std::filesystem::path& v);
DebugValue debug_of(bool v);
DebugValue debug_of(const Error& e);
template <class T>
DebugValue debug_of(const std::optional<T>& v);
template <class T>
DebugValue debug_of(const std::vector<T>& v);
template <class A, class B>
DebugValue debug_of(const std::pair<A, B>& v);
template <class T>
DebugValue debug_of(const std::shared_ptr<const T>& v);

template <std::integral T>
  requires(!std::same_as<T, bool>)
DebugValue debug_of(T v) {
  return DebugValue::raw(std::to_string(v));
}
template <class T>
  requires requires(const T& t) {
    { t.debug_value() } -> std::convertible_to<DebugValue>;
  }
DebugValue debug_of(const T& v) {
  return v.debug_value();
}
template <class T>
DebugValue debug_of(const std::optional<T>& v) {
  if (!v) return DebugValue::unit("None");
  return DebugValue::tuple("Some", {debug_of(*v)});
}
template <class T>
DebugValue debug_of(const std::vector<T>& v) {
  std::vector<DebugValue> items;
  items.reserve(v.size());
  for (const auto& x : v) items.push_back(debug_of(x));
  return DebugValue::list(std::move(items));
}
template <class A, class B>
DebugValue debug_of(const std::pair<A, B>& v) {
  return DebugValue::tuple("", {debug_of(v.first), debug_of(v.second)});
}
template <class T>
DebugValue debug_of(const std::shared_ptr<const T>& v) {
  return debug_of(*v);
}

// Compact and multi-line renderings of any value with a `debug_of` overload.
template <class T>
std::string debug_compact(const T& v) {
  return debug_of(v).compact();
}
template <class T>
std::string debug_pretty(const T& v) {
  return debug_of(v).pretty();
}

}  // namespace qv::errors
