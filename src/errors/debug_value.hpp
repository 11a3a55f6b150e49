#pragma once
// Diagnostic renderings of values that travel inside errors, for developers: the type or
// variant name and every field, written compactly on one line or in the indented multi-line
// form (four spaces a level). Texts and paths inside are quoted on one line (debug_quote).
//
//   DebugValue::tuple("Config", {DebugValue::unit("User")}).compact();   // Config(User)
//   debug_of(HookType::PreStart).compact();                             // PreCreate

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/hook_kinds.hpp"

namespace qv {
class Error;
}

namespace qv::errors {

class DebugValue {
 public:
  // `Name` alone (a unit variant).
  static DebugValue unit(std::string name);
  // A quoted, escaped text.
  static DebugValue text(std::string_view value);
  // A value written as it is (numbers, flags).
  static DebugValue raw(std::string value);
  // `Name(a, b)`; an empty name gives a bare pair `(a, b)`.
  static DebugValue tuple(std::string name, std::vector<DebugValue> items);
  // `Name { field: value, … }`, the fields added with `field`.
  static DebugValue record(std::string name);
  static DebugValue list(std::vector<DebugValue> items);

  DebugValue&& field(std::string name, DebugValue value) &&;

  // One line.
  std::string compact() const;
  // One field or item a line, each ended by ",", nested values indented four spaces a level.
  std::string pretty() const;

 private:
  enum class Kind { Unit, Text, Raw, Tuple, Record, List };
  DebugValue(Kind kind, std::string name, std::vector<DebugValue> items = {})
      : kind_(kind), name_(std::move(name)), items_(std::move(items)) {}
  void write(std::string& out, bool pretty, size_t indent) const;
  Kind kind_ = Kind::Unit;
  std::string name_;  // the name, the text or the raw value
  std::vector<DebugValue> items_;
  std::vector<std::string> field_names_;
};

DebugValue debug_of(std::string_view text);
DebugValue debug_of(const std::string& text);
DebugValue debug_of(const std::filesystem::path& path);
// `PreSwitch`, …, with `PreCreate` and `PostCreate` for the start hooks.
DebugValue debug_of(HookType type);
// `User` or `Project`.
DebugValue debug_of(HookSource source);
// An error chain: its innermost link, each link around it as `Context { context, source }`;
// a typed link with a rendering of its own shows that, any other link its text.
DebugValue debug_of(const Error& error);

template <class T>
DebugValue debug_of(const std::optional<T>& value);
template <class T>
DebugValue debug_of(const std::vector<T>& values);
template <class A, class B>
DebugValue debug_of(const std::pair<A, B>& pair);

template <class T>
DebugValue debug_of(const std::optional<T>& value) {
  if (!value) return DebugValue::unit("None");
  return DebugValue::tuple("Some", {debug_of(*value)});
}
template <class T>
DebugValue debug_of(const std::vector<T>& values) {
  std::vector<DebugValue> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(debug_of(v));
  return DebugValue::list(std::move(items));
}
template <class A, class B>
DebugValue debug_of(const std::pair<A, B>& pair) {
  return DebugValue::tuple("", {debug_of(pair.first), debug_of(pair.second)});
}

}  // namespace qv::errors
