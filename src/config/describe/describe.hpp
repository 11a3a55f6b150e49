#pragma once
// The description of a configuration record: its name, its keys in field order, each key's
// value rule, what absence gives, whether the positional (array) form needs the element, and
// a description text for the JSON Schema. Every reader, writer and schema of a record walks
// this one table (describe/read.hpp, describe/write.hpp, config/schema/), so a record's key
// list is written once:
//
//   inline constexpr describe::FieldDesc kRemoveFields[] = {
//       describe::field<&RemoveConfig::delete_branch>("delete-branch"),
//   };
//   inline constexpr describe::RecordDesc kRemove{"RemoveConfig", kRemoveFields};
//
// `field<&R::member>` derives the rule and the absence value from the member's type
// (std::optional<bool> is a flag, std::vector<std::string> a list of strings, …); integers
// name their width, nested records and enumerations name their description. The typed access
// it makes is the only place where a record object is reached through its description.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/type_traits.hpp"

namespace qv::toml {
class Value;
class Table;
}

namespace qv::config {
struct CommandConfig;
}

namespace qv::config::describe {

struct ReadPolicy;

// The value rule of a key.
enum class Rule : uint8_t {
  Boolean,     // std::optional<bool>
  String,      // std::optional<std::string>, or std::string when required
  U8,          // std::optional<uint8_t>
  U64,         // std::optional<uint64_t>
  Usize,       // std::optional<uint64_t> (the pointer width of the 64-bit build)
  StringList,  // std::vector<std::string>
  Record,      // std::optional<Sub>, or Sub held directly
  RecordMap,   // std::map<std::string, Sub>, ordered by key bytes, or a map of entries read on demand
  Enum,        // std::optional<E>, or E when required; E's members in the order of its words
  Command,     // std::optional<CommandConfig>: a hook or alias body
  CommandMap,  // std::map<std::string, CommandConfig>, ordered by name bytes
  Flattened,   // a record held directly whose keys stand in the enclosing table (the hooks)
};

// What a key that does not occur gives.
enum class Absent : uint8_t {
  Unset,     // an optional stays unset
  Empty,     // an empty list or map, a nested record held directly with every key absent, or
             // false for a flag held as a plain bool
  Required,  // "missing field `<key>`"
};

// In the positional form, whether the array must reach this field.
enum class Position : uint8_t { Needed, MayBeLeftOut };

struct RecordDesc;

// An enumeration read from its words (a string, or a one-entry table naming the word).
struct EnumDesc {
  std::string_view name;
  std::span<const std::string_view> words;  // member i is words[i]
  // The schema: one text per word (a "oneOf" of the words), or none (an "enum" of them).
  std::span<const std::string_view> word_descriptions = {};
  std::string_view description = {};
};

// One entry of a map field, for the writers: its key and the record it holds.
using EntryVisitor = void (*)(void* context, const std::string& key, const void* record);

// Typed access to one field of a record object, made by `field`.
struct Access {
  void* (*member)(void* record) = nullptr;
  // Record: the nested record made present (every key absent); RecordMap: a new record put
  // under the key (replacing one already there).
  void* (*emplace)(void* member, std::string key) = nullptr;
  // Enum: sets member i.
  void (*set_enum)(void* member, size_t index) = nullptr;

  // For the writers. Whether the member equals its type's default (unset, empty, false, a
  // nested record with every key absent).
  bool (*is_default)(const void* member) = nullptr;
  // Record: the nested record when present (always for one held directly), else null.
  const void* (*present)(const void* member) = nullptr;
  // Enum: the member's index, or none when unset.
  std::optional<size_t> (*enum_index)(const void* member) = nullptr;
  // RecordMap: each entry in key order.
  void (*each)(const void* member, EntryVisitor visit, void* context) = nullptr;
  // RecordMap whose entries are read on demand: the checked table whose entries it holds,
  // its tree's owner shared, each to be read with the same policy when asked for.
  void (*keep)(void* member, std::shared_ptr<const toml::Table> table, const ReadPolicy& policy) = nullptr;
};

struct FieldDesc {
  std::string_view key;      // empty for a Flattened field, which claims no key of its own
  std::string_view old_key;  // an older name read into the same field (never written)
  Rule rule = Rule::Boolean;
  Absent absent = Absent::Unset;
  Position position = Position::Needed;
  const RecordDesc* record = nullptr;     // Record and RecordMap
  const EnumDesc* enumeration = nullptr;  // Enum
  std::string_view description;           // the key's text in the JSON Schema
  // Written even when absent (null in the JSON form, left out of TOML), where other keys are
  // left out while absent. The schema takes the absent value's JSON form as the key's
  // "default", and the writing contract lists the key as required.
  bool always_written = false;
  // The smallest value an integer field takes where the program uses it (the schema's
  // "minimum"; 0 when unset).
  uint64_t minimum = 0;
  Access access;

  constexpr FieldDesc may_be_left_out() const {
    FieldDesc f = *this;
    f.position = Position::MayBeLeftOut;
    return f;
  }
  constexpr FieldDesc described(std::string_view text) const {
    FieldDesc f = *this;
    f.description = text;
    return f;
  }
  constexpr FieldDesc also_read_as(std::string_view older) const {
    FieldDesc f = *this;
    f.old_key = older;
    return f;
  }
  constexpr FieldDesc written_when_absent() const {
    FieldDesc f = *this;
    f.always_written = true;
    return f;
  }
  constexpr FieldDesc at_least(uint64_t least) const {
    FieldDesc f = *this;
    f.minimum = least;
    return f;
  }
};

// What a record does with a key none of its fields claims.
enum class UnknownKeys : uint8_t {
  Skip,    // skipped (a record with a Flattened field offers it to that record first)
  Refuse,  // "unknown field `<key>`, expected …"
};

struct RecordDesc {
  constexpr RecordDesc(std::string_view record_name, std::span<const FieldDesc> record_fields)
      : name(record_name), fields(record_fields) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].rule == Rule::Flattened) flattened = i;
    if (fields.size() <= 64) {
      for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDesc& f = fields[i];
        if (f.absent == Absent::Required) required |= uint64_t{1} << i;
        if (f.rule == Rule::Flattened) continue;
        for (std::string_view k : {f.key, f.old_key})
          if (!k.empty() && k.size() < kIndexedLength) by_length[k.size()] |= uint64_t{1} << i;
      }
    }
    // The records that flatten hook keys into their table have no positional form.
    positional = !flattened;
  }
  constexpr RecordDesc refusing_unknown_keys() const {
    RecordDesc r = *this;
    r.unknown = UnknownKeys::Refuse;
    return r;
  }
  constexpr RecordDesc described(std::string_view text) const {
    RecordDesc r = *this;
    r.description = text;
    return r;
  }

  std::string_view name;  // the type name; messages say "struct <name>"
  std::span<const FieldDesc> fields;
  bool positional = true;  // whether an array may stand for the record
  std::optional<size_t> flattened;  // the field that reads the keys no other field claims
  UnknownKeys unknown = UnknownKeys::Skip;
  std::string_view description;  // the record's text in the JSON Schema

  // For a record of at most 64 fields: per key length, the fields whose key or older name
  // has it (a table is matched per `[projects]` entry, and there can be thousands), and the
  // fields a table must hold.
  static constexpr size_t kIndexedLength = 32;
  std::array<uint64_t, kIndexedLength> by_length{};
  uint64_t required = 0;

  // The field whose key (or older name) is `key`, exact bytes, or none. A Flattened field
  // matches no key: its record's keys are matched through the buffer of unclaimed keys.
  std::optional<size_t> match_field(std::string_view key) const {
    if (fields.size() <= 64 && key.size() < kIndexedLength) {
      for (uint64_t m = by_length[key.size()]; m != 0; m &= m - 1) {
        size_t i = static_cast<size_t>(std::countr_zero(m));
        if (fields[i].key == key || fields[i].old_key == key) return i;
      }
      return std::nullopt;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].rule == Rule::Flattened) continue;
      if (fields[i].key == key || (!fields[i].old_key.empty() && fields[i].old_key == key)) return i;
    }
    return std::nullopt;
  }
  // "struct <name> with <n> elements" when the positional form needs an element, else none.
  std::optional<std::string> positional_expectation() const;
};

// The description of a record type and of an enumeration type, specialised beside the type.
template <class R>
const RecordDesc& record_of();
template <class E>
const EnumDesc& enum_of();

namespace detail {
using utils::IsOptional;
using utils::IsStringMap;
using utils::MemberOf;

template <auto Member>
void* member_of(void* record) {
  using C = typename MemberOf<decltype(Member)>::Class;
  return &(static_cast<C*>(record)->*Member);
}

template <class M>
void* emplace_record(void* member, std::string) {
  M& m = *static_cast<M*>(member);
  if constexpr (IsOptional<M>::value) {
    return &m.emplace();
  } else {
    m = M{};
    return &m;
  }
}

template <class M>
void* emplace_in_map(void* member, std::string key) {
  M& m = *static_cast<M*>(member);
  return &m.insert_or_assign(std::move(key), typename M::mapped_type{}).first->second;
}

template <class M>
struct EnumOf {
  using Type = M;
};
template <class E>
struct EnumOf<std::optional<E>> {
  using Type = E;
};

template <class M>
void set_enum(void* member, size_t index) {
  *static_cast<M*>(member) = static_cast<typename EnumOf<M>::Type>(index);
}

template <class M>
std::optional<size_t> enum_index(const void* member) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (IsOptional<M>::value) {
    if (!m) return std::nullopt;
    return static_cast<size_t>(*m);
  } else {
    return static_cast<size_t>(m);
  }
}

template <class M>
bool is_default(const void* member) {
  return *static_cast<const M*>(member) == M{};
}

template <class M>
const void* present(const void* member) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (IsOptional<M>::value) {
    return m ? &*m : nullptr;
  } else {
    return &m;
  }
}

template <class M>
void each_entry(const void* member, EntryVisitor visit, void* context) {
  for (const auto& [key, value] : *static_cast<const M*>(member)) visit(context, key, &value);
}

// A map that reads its entries on demand (`M::kept_unread`): its entries' records, and the
// checked values it keeps.
template <class M>
concept KeepsUnread = requires { typename M::kept_unread; };

template <class M>
void* emplace_kept(void* member, std::string key) {
  return &static_cast<M*>(member)->emplace(std::move(key));
}

template <class M>
void each_kept(const void* member, EntryVisitor visit, void* context) {
  for (const auto& [key, entry] : *static_cast<const M*>(member)) visit(context, key, &entry.record());
}

template <class M>
void keep_unread(void* member, std::shared_ptr<const toml::Table> table, const ReadPolicy& policy) {
  static_cast<M*>(member)->keep(std::move(table), policy);
}

template <auto Array, size_t I>
void* element_of(void* record) {
  using C = typename MemberOf<decltype(Array)>::Class;
  return &(static_cast<C*>(record)->*Array)[I];
}

template <auto Member>
constexpr FieldDesc base(std::string_view key, Rule rule, Absent absent) {
  using M = typename MemberOf<decltype(Member)>::Type;
  FieldDesc f;
  f.key = key;
  f.rule = rule;
  f.absent = absent;
  f.access.member = &member_of<Member>;
  f.access.is_default = &is_default<M>;
  return f;
}
}  // namespace detail

// A flag, a string, a list of strings, a command body or a map of them, the rule taken from
// the member's type.
template <auto Member>
constexpr FieldDesc field(std::string_view key) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  if constexpr (std::is_same_v<M, std::optional<bool>>) {
    return detail::base<Member>(key, Rule::Boolean, Absent::Unset);
  } else if constexpr (std::is_same_v<M, bool>) {
    return detail::base<Member>(key, Rule::Boolean, Absent::Empty);
  } else if constexpr (std::is_same_v<M, std::optional<CommandConfig>>) {
    return detail::base<Member>(key, Rule::Command, Absent::Unset);
  } else if constexpr (std::is_same_v<M, std::map<std::string, CommandConfig>>) {
    return detail::base<Member>(key, Rule::CommandMap, Absent::Empty);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return detail::base<Member>(key, Rule::String, Absent::Unset);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return detail::base<Member>(key, Rule::String, Absent::Required);
  } else {
    static_assert(std::is_same_v<M, std::vector<std::string>>, "a member of a kind this overload does not read");
    return detail::base<Member>(key, Rule::StringList, Absent::Empty);
  }
}

// A command body held as element `I` of an array member: `command_at<&HooksConfig::by_type, 0>(…)`.
template <auto Array, size_t I>
constexpr FieldDesc command_at(std::string_view key) {
  using M = typename detail::MemberOf<decltype(Array)>::Type::value_type;
  static_assert(std::is_same_v<M, std::optional<CommandConfig>>, "an array of command bodies");
  FieldDesc f;
  f.key = key;
  f.rule = Rule::Command;
  f.absent = Absent::Unset;
  f.access.member = &detail::element_of<Array, I>;
  f.access.is_default = &detail::is_default<M>;
  return f;
}

// An unsigned integer of the named width: `field<&ListConfig::json_schema, Rule::U8>(…)`.
template <auto Member, Rule Width>
constexpr FieldDesc field(std::string_view key) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  static_assert(Width == Rule::U8 || Width == Rule::U64 || Width == Rule::Usize, "an integer width");
  static_assert(std::is_same_v<M, std::optional<std::conditional_t<Width == Rule::U8, uint8_t, uint64_t>>>,
                "u8 fields are std::optional<uint8_t>, u64 and usize fields std::optional<uint64_t>");
  return detail::base<Member>(key, Width, Absent::Unset);
}

// A nested record, or a map from name to record.
template <auto Member>
constexpr FieldDesc field(std::string_view key, const RecordDesc& record) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  FieldDesc f;
  if constexpr (detail::KeepsUnread<M>) {
    f = detail::base<Member>(key, Rule::RecordMap, Absent::Empty);
    f.access.emplace = &detail::emplace_kept<M>;
    f.access.each = &detail::each_kept<M>;
    f.access.keep = &detail::keep_unread<M>;
  } else if constexpr (detail::IsStringMap<M>::value) {
    f = detail::base<Member>(key, Rule::RecordMap, Absent::Empty);
    f.access.emplace = &detail::emplace_in_map<M>;
    f.access.each = &detail::each_entry<M>;
  } else {
    f = detail::base<Member>(key, Rule::Record, detail::IsOptional<M>::value ? Absent::Unset : Absent::Empty);
    f.access.emplace = &detail::emplace_record<M>;
    f.access.present = &detail::present<M>;
  }
  f.record = &record;
  return f;
}

// A record held directly whose keys stand in the enclosing table: the hook bodies.
template <auto Member>
constexpr FieldDesc flattened(const RecordDesc& record) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  static_assert(!detail::IsOptional<M>::value, "a flattened record is held directly");
  FieldDesc f = detail::base<Member>({}, Rule::Flattened, Absent::Empty);
  f.access.emplace = &detail::emplace_record<M>;
  f.access.present = &detail::present<M>;
  f.record = &record;
  return f;
}

// An enumeration: std::optional<E>, or E held directly when the key is required.
template <auto Member>
constexpr FieldDesc field(std::string_view key, const EnumDesc& enumeration) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  static_assert(std::is_enum_v<typename detail::EnumOf<M>::Type>, "an enumeration field is E or std::optional<E>");
  FieldDesc f = detail::base<Member>(key, Rule::Enum, detail::IsOptional<M>::value ? Absent::Unset : Absent::Required);
  f.access.set_enum = &detail::set_enum<M>;
  f.access.enum_index = &detail::enum_index<M>;
  f.enumeration = &enumeration;
  return f;
}

}  // namespace qv::config::describe
