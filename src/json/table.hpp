#pragma once
// Records read (and written) through one table of their fields: each field names its key,
// the member it fills and what a missing key and a `null` give, so every record of the
// forges' replies and of the cache is read by the same rules over the strict reader:
//
//   constexpr json::Field<GitHubAuthor> kAuthorFields[] = {json::field<&GitHubAuthor::login>("login")};
//   const json::Table<GitHubAuthor>& json_table(json::Tag<GitHubAuthor>) {
//     static constexpr json::Table<GitHubAuthor> t{"GitHubAuthor", kAuthorFields};
//     return t;
//   }
//   auto author = json::read_document<GitHubAuthor>(text);
//
// The member's type decides the rest: a `std::optional` member is absent when its key is
// missing or `null`; any other member keeps its default when its key is missing, and a
// `null` there is a wrong type; `required()` makes a missing key "missing field `<key>`".
// Values are booleans, strings, unsigned 32- and 64-bit integers (negative and fractional
// numbers refused, widths checked), lists, string-keyed maps (a repeated key takes the later
// value), pairs, enumerations (their words through `json_words(Tag<E>)`) and records (their
// tables through `json_table(Tag<R>)`), both found by argument-dependent lookup beside the
// type.
//
// Reading a record: keys are matched exactly; unknown keys are skipped; a listed key given
// twice is "duplicate field `<key>`". A record may also be an array of its values in field
// order (unless its table refuses that form); surplus values, and missing values of fields
// that may not be left off the end, are "invalid length …". A `flatten` field takes every
// key no other field claims and reads its record from them, by the same rules.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "json/reader.hpp"
#include "utils/type_traits.hpp"

namespace qv::json {

using Value = nlohmann::ordered_json;

// The argument of the lookups `json_table(Tag<R>)` and `json_words(Tag<E>)`.
template <class T>
struct Tag {};

// One word of an enumeration; a read-only word is an older spelling, read and never written.
template <class E>
struct Word {
  E value;
  std::string_view word;
  bool read_only = false;
};

enum class Presence : uint8_t {
  Optional,  // a std::optional member: missing or null is absent
  Default,   // missing keeps the member's default; null is a wrong type
  Required,  // missing is "missing field `<key>`"; null is a wrong type
};

template <class R>
struct Field {
  using Members = std::vector<const Member*>;

  std::string_view key;  // empty for a flatten field
  Presence presence = Presence::Default;
  // In the array form, whether the record's array may end before this field.
  bool may_be_left_out = true;
  // An absent optional member is written as null (else its key is left out).
  bool null_when_absent = false;
  // Reads a present value (never null for an optional member).
  Result<void> (*read)(R& record, const Node& value) = nullptr;
  // Adds the member under `key` (an absent optional only when `as_null`, as null); null:
  // never written.
  void (*write)(const R& record, Value& object, std::string_view key, bool as_null) = nullptr;
  // A flatten field: reads its record from the members no other field claimed.
  Result<void> (*read_rest)(R& record, const Members& rest) = nullptr;
  bool flattened = false;

  constexpr Field required() const {
    Field f = *this;
    f.presence = Presence::Required;
    f.may_be_left_out = false;
    return f;
  }
  // An optional field the array form may leave off its end.
  constexpr Field left_out_when_absent() const {
    Field f = *this;
    f.may_be_left_out = true;
    return f;
  }
  constexpr Field written_as_null() const {
    Field f = *this;
    f.null_when_absent = true;
    return f;
  }
};

template <class R>
struct Table {
  constexpr Table(std::string_view record_name, std::span<const Field<R>> record_fields, bool array = true)
      : name(record_name), fields(record_fields), array_form(array) {
    for (const auto& f : fields)
      if (f.flattened) array_form = false;  // the keys of a flattened record have no positions
  }
  std::string_view name;
  std::span<const Field<R>> fields;
  bool array_form = true;
};

// ---- Reading values ----

namespace detail {
using utils::IsOptional;
using utils::IsPair;
using utils::IsStringMap;
using utils::IsVector;
using utils::MemberOf;
template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;
template <auto M>
using TypeOf = typename MemberOf<decltype(M)>::Type;
// The type a member holds its value as: T of std::optional<T>, else the member's type.
template <class T>
struct StoredOf {
  using type = T;
};
template <class T>
struct StoredOf<std::optional<T>> {
  using type = T;
};
template <class T>
using Stored = typename StoredOf<T>::type;
}  // namespace detail

template <class R>
Result<R> read_record(const Node& node);
template <class R>
Result<R> read_members(const std::vector<const Member*>& members);
template <class R>
Value write_record(const R& record);

// Reads an enumeration from one of its words (strings only).
template <class E>
Result<E> read_enum(const Node& node) {
  std::span<const Word<E>> words = json_words(Tag<E>{});
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  for (const auto& w : words)
    if (w.word == node.text) return w.value;
  std::vector<std::string_view> expected;
  for (const auto& w : words)
    if (!w.read_only) expected.push_back(w.word);
  return unknown_variant(node.text, expected);
}

// The word an enumeration value is written as.
template <class E>
std::string_view word_of(E value) {
  for (const auto& w : json_words(Tag<E>{}))
    if (w.value == value && !w.read_only) return w.word;
  return {};
}

template <class T>
Result<T> read_value(const Node& node) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(node);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(node);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return read_u64(node);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return read_u32(node);
  } else if constexpr (detail::IsVector<T>::value) {
    using E = typename detail::IsVector<T>::Inner;
    return read_list<E>(node, read_value<E>);
  } else if constexpr (detail::IsStringMap<T>::value) {
    using V = typename detail::IsStringMap<T>::Inner;
    return read_map<V>(node, read_value<V>);
  } else if constexpr (detail::IsPair<T>::value) {
    if (node.kind != Node::Kind::Array) return invalid_type(node, "a tuple of size 2");
    if (node.items.size() != 2)
      return Error::msg("invalid length " + std::to_string(node.items.size()) + ", expected a tuple of size 2");
    QV_TRY(auto first, read_value<typename T::first_type>(node.items[0]));
    QV_TRY(auto second, read_value<typename T::second_type>(node.items[1]));
    return T{std::move(first), std::move(second)};
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum<T>(node);
  } else {
    return read_record<T>(node);
  }
}

template <class T>
Value write_value(const T& v) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, uint64_t> ||
                std::is_same_v<T, uint32_t>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, char>) {
    return Value(std::string(1, v));
  } else if constexpr (detail::IsVector<T>::value) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(write_value(e));
    return out;
  } else if constexpr (detail::IsStringMap<T>::value) {
    Value out = Value::object();
    for (const auto& [k, e] : v) out[k] = write_value(e);
    return out;
  } else if constexpr (detail::IsPair<T>::value) {
    return Value::array({write_value(v.first), write_value(v.second)});
  } else if constexpr (std::is_enum_v<T>) {
    return Value(std::string(word_of(v)));
  } else {
    return write_record(v);
  }
}

// ---- Building fields ----

namespace detail {
template <auto M, auto ReadInner>
Result<void> read_member(ClassOf<M>& record, const Node& value) {
  using T = TypeOf<M>;
  QV_TRY(Stored<T> v, ReadInner(value));
  record.*M = std::move(v);
  return {};
}

template <auto M>
void write_member(const ClassOf<M>& record, Value& object, std::string_view key, bool as_null) {
  using T = TypeOf<M>;
  if constexpr (IsOptional<T>::value) {
    if (record.*M)
      object[std::string(key)] = write_value(*(record.*M));
    else if (as_null)
      object[std::string(key)] = nullptr;
  } else {
    object[std::string(key)] = write_value(record.*M);
  }
}

template <auto M>
Result<void> read_flattened(ClassOf<M>& record, const std::vector<const Member*>& rest) {
  QV_TRY(record.*M, read_members<TypeOf<M>>(rest));
  return {};
}

template <class T>
Result<T> ignore_value(const Node&) {
  return T{};
}
}  // namespace detail

// The field of member `M` under `key`, its value read by `Read` (`Result<T>(const Node&)`
// for the member's value type) and written by its type.
template <auto M, auto Read>
constexpr Field<detail::ClassOf<M>> field_with(std::string_view key) {
  constexpr bool optional = detail::IsOptional<detail::TypeOf<M>>::value;
  Field<detail::ClassOf<M>> f;
  f.key = key;
  f.presence = optional ? Presence::Optional : Presence::Default;
  f.may_be_left_out = !optional;
  f.read = &detail::read_member<M, Read>;
  f.write = &detail::write_member<M>;
  return f;
}

// The field of member `M` under `key`, read and written by its type.
template <auto M>
constexpr Field<detail::ClassOf<M>> field(std::string_view key) {
  return field_with<M, &read_value<detail::Stored<detail::TypeOf<M>>>>(key);
}

// A key claimed and written, whose value is not read (the member keeps its default).
template <auto M>
constexpr Field<detail::ClassOf<M>> write_only(std::string_view key) {
  return field_with<M, &detail::ignore_value<detail::Stored<detail::TypeOf<M>>>>(key);
}

// Member `M`, a record held directly, read from every key the other fields leave.
template <auto M>
constexpr Field<detail::ClassOf<M>> flatten() {
  Field<detail::ClassOf<M>> f;
  f.read_rest = &detail::read_flattened<M>;
  f.flattened = true;
  f.may_be_left_out = false;
  return f;
}

// ---- Reading and writing records ----

namespace detail {
template <class R>
Result<void> read_field(R& record, const Field<R>& f, const Node* value) {
  if (!value) {
    if (f.presence == Presence::Required) return missing_field(f.key);
    return {};
  }
  if (f.presence == Presence::Optional && value->is_null()) return {};
  return f.read(record, *value);
}

template <class R>
Result<R> read_positional(const Node& node, const Table<R>& t) {
  const size_t n = node.items.size();
  size_t needed = 0;
  for (size_t i = 0; i < t.fields.size(); ++i)
    if (!t.fields[i].may_be_left_out) needed = i + 1;
  if (n > t.fields.size() || n < needed)
    return Error::msg("invalid length " + std::to_string(n) + ", expected struct " + std::string(t.name) + " with " +
                      std::to_string(t.fields.size()) + " elements");
  R record{};
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Node* value = i < n ? &node.items[i] : nullptr;
    const Field<R>& f = t.fields[i];
    if (!value) continue;
    if (f.presence == Presence::Optional && value->is_null()) continue;
    QV_TRY_VOID(f.read(record, *value));
  }
  return record;
}
}  // namespace detail

template <class R>
Result<R> read_members(const std::vector<const Member*>& members) {
  const Table<R>& t = json_table(Tag<R>{});
  std::vector<const Node*> values(t.fields.size(), nullptr);
  std::vector<const Member*> rest;
  for (const Member* m : members) {
    size_t i = 0;
    while (i < t.fields.size() && (t.fields[i].flattened || t.fields[i].key != m->first)) ++i;
    if (i == t.fields.size()) {
      rest.push_back(m);
      continue;
    }
    if (values[i]) return duplicate_field(m->first);
    values[i] = &m->second;
  }
  R record{};
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Field<R>& f = t.fields[i];
    if (f.flattened) {
      QV_TRY_VOID(f.read_rest(record, rest));
      continue;
    }
    QV_TRY_VOID(detail::read_field(record, f, values[i]));
  }
  return record;
}

template <class R>
Result<R> read_record(const Node& node) {
  const Table<R>& t = json_table(Tag<R>{});
  if (node.kind == Node::Kind::Array && t.array_form) return detail::read_positional(node, t);
  if (node.kind != Node::Kind::Object) return invalid_type(node, "struct " + std::string(t.name));
  std::vector<const Member*> members;
  members.reserve(node.members.size());
  for (const auto& m : node.members) members.push_back(&m);
  return read_members<R>(members);
}

// A whole text holding one value of type T, with only white space around it.
template <class T>
Result<T> read_document(std::string_view text) {
  QV_TRY(Node node, parse(text));
  return read_value<T>(node);
}

// The record as one object, keys in field order.
template <class R>
Value write_record(const R& record) {
  const Table<R>& t = json_table(Tag<R>{});
  Value out = Value::object();
  for (const auto& f : t.fields) {
    if (f.write) f.write(record, out, f.key, f.null_when_absent);
  }
  return out;
}

}  // namespace qv::json

// Defines `json_table(json::Tag<Record>)` over a field array (in the record's namespace);
// a third argument `false` refuses the array form.
#define QV_JSON_TABLE(Record, fields, ...)                                           \
  const ::qv::json::Table<Record>& json_table(::qv::json::Tag<Record>) {            \
    static constexpr ::qv::json::Table<Record> table{#Record, fields, ##__VA_ARGS__}; \
    return table;                                                                    \
  }
