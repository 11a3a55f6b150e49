#include "config/describe/read.hpp"

#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/describe/messages.hpp"
#include "config/describe/read_rules.hpp"
#include "config/records/commands.hpp"

namespace qv::config::describe {

namespace rules {

ConfigReadError fail(std::string message, toml::Span at, const ReadPolicy& policy) {
  ConfigReadError e = ConfigReadError::of(std::move(message));
  if (policy.locate) e.located(at);
  return e;
}

ConfigReadError fail(std::string message, const toml::Value& at, const ReadPolicy& policy) {
  return fail(std::move(message), at.span, policy);
}

ConfigReadError fail_located(ConfigReadError e, toml::Span at, const ReadPolicy& policy) {
  if (policy.locate) e.located(at);
  return e;
}

ConfigReadError leaving_entry(ConfigReadError e, const toml::Entry& entry, const ReadPolicy& policy) {
  if (policy.locate) e.located(entry.value.span);
  e.within(entry.key);
  return e;
}

Failure number_overflow(const toml::Value& v, const ReadPolicy& policy) {
  if (const auto* i = v.as_integer(); i && i->overflow) return fail(std::string(kIntegerOverflow), v, policy);
  if (const auto* f = v.as_float(); f && f->overflowed()) return fail(std::string(kFloatOverflow), v, policy);
  return std::nullopt;
}

std::string datetime_text(const toml::DateTime& dt) {
  std::string s = dt.literal;
  if (dt.has_date() && dt.has_time() && s.size() > 10) s[10] = 'T';
  if (!s.empty() && s.back() == 'z') s.back() = 'Z';
  return s;
}

std::string found(const toml::Value& v, const ReadPolicy& policy) {
  switch (v.kind()) {
    case toml::Kind::String: return found_string(*v.as_string());
    case toml::Kind::Integer: return found_integer(*v.as_integer());
    case toml::Kind::Float: return found_float(v.as_float()->value);
    case toml::Kind::Boolean: return found_boolean(*v.as_bool());
    case toml::Kind::DateTime:
      return policy.datetime_is_text ? found_string(datetime_text(*v.as_datetime())) : std::string(kFoundTable);
    case toml::Kind::Array: return std::string(kFoundArray);
    case toml::Kind::Table: return std::string(kFoundTable);
  }
  return {};
}

// "map" would name the very kind that is wanted, so a date-time is named by its text.
std::string found_where_table_wanted(const toml::Value& v, const ReadPolicy& policy) {
  if (const auto* dt = v.as_datetime()) return found_string(datetime_text(*dt));
  return found(v, policy);
}

Failure read_string(std::string* out, const toml::Value& v, const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  if (const std::string* s = v.as_string()) {
    if (out) *out = *s;
    return std::nullopt;
  }
  if (const auto* dt = v.as_datetime(); dt && policy.datetime_is_text) {
    if (out) *out = datetime_text(*dt);
    return std::nullopt;
  }
  return fail(invalid_type(found(v, policy), "a string"), v, policy);
}

}  // namespace rules

namespace {

using namespace rules;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

Failure read_bool(std::optional<bool>* out, const toml::Value& v, const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  if (const bool* b = v.as_bool()) {
    if (out) *out = *b;
    return std::nullopt;
  }
  return fail(invalid_type(found(v, policy), "a boolean"), v, policy);
}

Failure read_uint(std::optional<uint64_t>* out, uint64_t max, std::string_view width, const toml::Value& v,
                  const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  const toml::Integer* i = v.as_integer();
  if (!i) return fail(invalid_type(found(v, policy), width), v, policy);
  toml::IntWidth w = i->width();
  if (w == toml::IntWidth::I128 || w == toml::IntWidth::U128)
    return fail(invalid_type(found_integer(*i), width), v, policy);
  if (auto u = i->as_u64(); u && *u <= max) {
    if (out) *out = *u;
    return std::nullopt;
  }
  return fail(invalid_value(found_integer(*i), width), v, policy);
}

Failure read_string_list(std::vector<std::string>* out, const toml::Value& v, const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  const toml::Array* a = v.as_array();
  if (!a) return fail(invalid_type(found(v, policy), "a sequence"), v, policy);
  if (out) out->clear();
  for (const toml::Value& element : *a) {
    std::string s;
    if (auto e = read_string(out ? &s : nullptr, element, policy)) return e;
    if (out) out->push_back(std::move(s));
  }
  return std::nullopt;
}

// "expected table, found <kind>" for the value under a one-entry enumeration table.
std::string_view kind_word(toml::Kind kind) {
  switch (kind) {
    case toml::Kind::String: return "string";
    case toml::Kind::Integer: return "integer";
    case toml::Kind::Float: return "float";
    case toml::Kind::Boolean: return "boolean";
    case toml::Kind::DateTime: return "datetime";
    case toml::Kind::Array: return "array";
    case toml::Kind::Table: return "table";
  }
  return "value";
}

// An enumeration: a string naming the word, or a table of one entry whose key names it and
// whose value carries nothing (an empty table or array).
Failure read_enum(const FieldDesc& f, void* member, const toml::Value& v, const ReadPolicy& policy) {
  const EnumDesc& d = *f.enumeration;
  auto match = [&](std::string_view word) -> std::optional<size_t> {
    for (size_t i = 0; i < d.words.size(); ++i)
      if (d.words[i] == word) return i;
    return std::nullopt;
  };
  if (auto e = number_overflow(v, policy)) return e;
  if (const std::string* s = v.as_string()) {
    auto index = match(*s);
    if (!index) return fail(unknown_variant(*s, d.words), v, policy);
    if (member) f.access.set_enum(member, *index);
    return std::nullopt;
  }
  const toml::Table* t = v.as_table();
  if (!t) return fail(std::string(policy.enum_not_string_or_table), v, policy);
  if (t->empty()) return fail("wanted exactly 1 element, found 0 elements", v, policy);
  if (t->size() > 1) return fail("wanted exactly 1 element, more than 1 element", v, policy);
  const toml::Entry& entry = t->entries().front();
  auto index = match(entry.key);
  if (!index) {
    ConfigReadError e = ConfigReadError::of(unknown_variant(entry.key, d.words));
    if (policy.locate) e.located(entry.key_span);
    return e;
  }
  const toml::Value& u = entry.value;
  if (auto e = number_overflow(u, policy)) return e;
  if (const toml::Table* ut = u.as_table()) {
    if (!ut->empty()) return fail("expected empty table", u, policy);
  } else if (const toml::Array* ua = u.as_array()) {
    if (!ua->empty()) return fail("expected empty array", u, policy);
  } else {
    return fail(fmt::format("expected table, found {}", kind_word(u.kind())), u, policy);
  }
  if (member) f.access.set_enum(member, *index);
  return std::nullopt;
}

// Keys no field claims are walked on the text path, numbers converted, so a literal that no
// width holds fails there too. A record with a flattened field sets the value aside whole,
// and a set-aside value cannot hold a 128-bit integer either ("expected any value").
Failure check_unclaimed(const toml::Value& v, bool set_aside, const ReadPolicy& policy) {
  if (!policy.skip_converts_numbers) return std::nullopt;
  if (auto e = number_overflow(v, policy)) return e;
  if (const toml::Integer* i = v.as_integer(); i && set_aside) {
    toml::IntWidth w = i->width();
    if (w == toml::IntWidth::I128 || w == toml::IntWidth::U128)
      return fail(invalid_type(found_integer(*i), kExpectedAnyValue), v, policy);
  }
  if (const toml::Array* a = v.as_array()) {
    for (const toml::Value& element : *a)
      if (auto e = check_unclaimed(element, set_aside, policy)) return e;
  } else if (const toml::Table* t = v.as_table()) {
    for (const toml::Entry& entry : *t)
      if (auto e = check_unclaimed(entry.value, set_aside, policy)) return leaving_entry(std::move(*e), entry, policy);
  }
  return std::nullopt;
}

// Which fields of a record a table has named, without an allocation for up to 64 fields (a
// table is read per `[projects]` entry, and there can be thousands).
class SeenFields {
 public:
  explicit SeenFields(size_t count) {
    if (count > 64) more_.resize(count);
  }
  bool test(size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i]; }
  // The first of `r`'s required fields not seen, or none.
  std::optional<size_t> missing_required(const RecordDesc& r) const {
    if (more_.empty()) {
      if (uint64_t missing = r.required & ~bits_) return static_cast<size_t>(std::countr_zero(missing));
      return std::nullopt;
    }
    for (size_t i = 0; i < r.fields.size(); ++i)
      if (!more_[i] && r.fields[i].absent == Absent::Required) return i;
    return std::nullopt;
  }
  void set(size_t i) {
    if (more_.empty()) bits_ |= uint64_t{1} << i;
    else more_[i] = true;
  }

 private:
  uint64_t bits_ = 0;
  std::vector<bool> more_;
};

Failure read_map(const FieldDesc& f, void* member, const toml::Value& v, const ReadPolicy& policy);
Failure read_command_map(std::map<std::string, CommandConfig>* out, const toml::Value& v, const ReadPolicy& policy);

// A null record checks the value without keeping anything (every rule takes a null target).
Failure read_field(const FieldDesc& f, void* record, const toml::Value& v, const ReadPolicy& policy) {
  void* m = record ? f.access.member(record) : nullptr;
  switch (f.rule) {
    case Rule::Boolean: {
      // A two-state flag (false when absent) is a plain bool; a three-state one std::optional.
      if (f.absent != Absent::Empty) return read_bool(static_cast<std::optional<bool>*>(m), v, policy);
      std::optional<bool> b;
      if (auto e = read_bool(&b, v, policy)) return e;
      if (m) *static_cast<bool*>(m) = *b;
      return std::nullopt;
    }
    case Rule::String: {
      // A required string is held directly; an optional one in std::optional (describe.hpp).
      if (f.absent == Absent::Required) return read_string(static_cast<std::string*>(m), v, policy);
      std::string s;
      if (auto e = read_string(m ? &s : nullptr, v, policy)) return e;
      if (m) *static_cast<std::optional<std::string>*>(m) = std::move(s);
      return std::nullopt;
    }
    case Rule::U8: {
      std::optional<uint64_t> n;
      if (auto e = read_uint(&n, 255, "u8", v, policy)) return e;
      if (m) *static_cast<std::optional<uint8_t>*>(m) = static_cast<uint8_t>(*n);
      return std::nullopt;
    }
    case Rule::U64: return read_uint(static_cast<std::optional<uint64_t>*>(m), kU64Max, "u64", v, policy);
    case Rule::Usize: return read_uint(static_cast<std::optional<uint64_t>*>(m), kU64Max, "usize", v, policy);
    case Rule::StringList: return read_string_list(static_cast<std::vector<std::string>*>(m), v, policy);
    case Rule::Record: return read_into(*f.record, m ? f.access.emplace(m, {}) : nullptr, v, policy);
    case Rule::RecordMap: return read_map(f, m, v, policy);
    case Rule::Enum: return read_enum(f, m, v, policy);
    case Rule::Command: {
      CommandConfig c;
      if (auto e = read_command(m ? &c : nullptr, v, policy)) return e;
      if (m) *static_cast<std::optional<CommandConfig>*>(m) = std::move(c);
      return std::nullopt;
    }
    case Rule::CommandMap: return read_command_map(static_cast<std::map<std::string, CommandConfig>*>(m), v, policy);
    case Rule::Flattened: break;  // claims no key; read from the unclaimed keys (read_table)
  }
  return std::nullopt;
}

Failure read_map(const FieldDesc& f, void* member, const toml::Value& v, const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  const toml::Table* t = v.as_table();
  if (!t) return fail(invalid_type(found_where_table_wanted(v, policy), "a map"), v, policy);
  // A map that keeps its entries unread takes the checked table with its tree's owner.
  bool keep = member && f.access.keep && policy.owner;
  for (const toml::Entry& entry : *t) {
    void* record = member && !keep ? f.access.emplace(member, entry.key) : nullptr;
    if (auto e = read_entry_into(*f.record, record, entry, policy)) return e;
  }
  if (keep) f.access.keep(member, std::shared_ptr<const toml::Table>(*policy.owner, t), policy);
  return std::nullopt;
}

Failure read_command_map(std::map<std::string, CommandConfig>* out, const toml::Value& v, const ReadPolicy& policy) {
  if (auto e = number_overflow(v, policy)) return e;
  const toml::Table* t = v.as_table();
  if (!t) return fail(invalid_type(found_where_table_wanted(v, policy), "a map"), v, policy);
  for (const toml::Entry& entry : *t) {
    CommandConfig c;
    if (auto e = read_command(out ? &c : nullptr, entry.value, policy)) return leaving_entry(std::move(*e), entry, policy);
    if (out) out->insert_or_assign(entry.key, std::move(c));
  }
  return std::nullopt;
}

// The flattened record read from the keys its enclosing record set aside, in table order:
// the keys it names are taken (a field named twice, through its older name, is a duplicate
// under its current name), the rest are left. Its errors carry no location and no key: the
// values lost both when they were set aside.
Failure read_unclaimed(const RecordDesc& r, void* out, std::span<const toml::Entry* const> unclaimed,
                       const ReadPolicy& policy) {
  const ReadPolicy inner = policy.from_buffer();
  SeenFields seen(r.fields.size());
  for (const toml::Entry* entry : unclaimed) {
    auto index = r.match_field(entry->key);
    if (!index) continue;
    if (seen.test(*index)) return ConfigReadError::of(duplicate_field(r.fields[*index].key));
    seen.set(*index);
    if (auto e = read_field(r.fields[*index], out, entry->value, inner)) return e;
  }
  return std::nullopt;
}

std::vector<std::string_view> keys_of(const RecordDesc& r) {
  std::vector<std::string_view> keys;
  for (const FieldDesc& f : r.fields)
    if (f.rule != Rule::Flattened) keys.push_back(f.key);
  return keys;
}

// Table form: entries in document order, keys matched byte for byte. A key no field claims is
// skipped, refused, or set aside for the flattened field, which reads after every other key.
Failure read_table(const RecordDesc& r, void* out, const toml::Table& t, toml::Span span, const ReadPolicy& policy) {
  SeenFields seen(r.fields.size());
  std::vector<const toml::Entry*> unclaimed;
  for (const toml::Entry& entry : t) {
    auto index = r.match_field(entry.key);
    if (!index) {
      if (r.unknown == UnknownKeys::Refuse) return fail(unknown_field(entry.key, keys_of(r)), entry.key_span, policy);
      if (auto e = check_unclaimed(entry.value, r.flattened.has_value(), policy))
        return leaving_entry(std::move(*e), entry, policy);
      if (r.flattened) unclaimed.push_back(&entry);
      continue;
    }
    // A parsed or merged table holds each key once; this guards the reader's own contract.
    if (seen.test(*index)) return fail(duplicate_field(r.fields[*index].key), entry.value, policy);
    seen.set(*index);
    if (auto e = read_field(r.fields[*index], out, entry.value, policy))
      return leaving_entry(std::move(*e), entry, policy);
  }
  if (auto missing = seen.missing_required(r)) return fail(missing_field(r.fields[*missing].key), span, policy);
  if (r.flattened) {
    const FieldDesc& f = r.fields[*r.flattened];
    void* hooks = out ? f.access.emplace(f.access.member(out), {}) : nullptr;
    if (auto e = read_unclaimed(*f.record, hooks, unclaimed, policy)) return fail_located(std::move(*e), span, policy);
  }
  return std::nullopt;
}
// Positional form: element i is field i; a missing needed element fails, and elements after
// the last field fail on the tree path and go unread on the text path.
Failure read_array(const RecordDesc& r, void* out, const toml::Array& a, const toml::Value& v,
                   const ReadPolicy& policy) {
  for (size_t i = 0; i < r.fields.size(); ++i) {
    if (i >= a.size()) {
      if (r.fields[i].position == Position::Needed)
        return fail(invalid_length(a.size(), r.positional_expectation().value_or("")), v, policy);
      continue;
    }
    if (auto e = read_field(r.fields[i], out, a.items[i], policy)) {
      if (policy.locate) e->located(a.items[i].span);
      return e;
    }
  }
  if (a.size() > r.fields.size() && !policy.surplus_elements_dropped)
    return fail(invalid_length(a.size(), "fewer elements in array"), v, policy);
  return std::nullopt;
}

void take_record_as_read(const RecordDesc& r, toml::Value& v);

void take_field_as_read(const FieldDesc& f, toml::Value& v) {
  if (f.rule == Rule::Record) {
    take_record_as_read(*f.record, v);
  } else if (toml::Table* t = v.as_table(); t && f.rule == Rule::RecordMap) {
    for (toml::Entry& entry : t->entries()) take_record_as_read(*f.record, entry.value);
  }
}

void take_table_as_read(const RecordDesc& r, toml::Table& t) {
  for (toml::Entry& entry : t.entries())
    if (auto index = r.match_field(entry.key)) take_field_as_read(r.fields[*index], entry.value);
}

// What the text path reads a record's value as: a date-time an empty table, an array its
// elements up to the last field.
void take_record_as_read(const RecordDesc& r, toml::Value& v) {
  if (v.as_datetime()) {
    v = toml::Value(toml::Table{});
  } else if (toml::Table* t = v.as_table()) {
    take_table_as_read(r, *t);
  } else if (toml::Array* a = v.as_array(); a && r.positional) {
    if (a->items.size() > r.fields.size()) a->items.resize(r.fields.size());
    for (size_t i = 0; i < a->items.size(); ++i) take_field_as_read(r.fields[i], a->items[i]);
  }
}

}  // namespace

std::optional<ConfigReadError> read_into(const RecordDesc& record, void* out, const toml::Value& value,
                                         const ReadPolicy& policy) {
  if (auto e = number_overflow(value, policy)) return e;
  if (const toml::Table* t = value.as_table()) return read_table(record, out, *t, value.span, policy);
  if (const toml::Array* a = value.as_array(); a && record.positional) return read_array(record, out, *a, value, policy);
  // A date-time of the text stands for a table of one entry that no field claims.
  if (const toml::DateTime* dt = value.as_datetime(); dt && !policy.datetime_is_text) {
    toml::Table stands_for;
    stands_for.span = value.span;
    stands_for.append(std::string(kDatetimeKey), toml::Value(datetime_text(*dt)), value.span).value.span = value.span;
    return read_table(record, out, stands_for, value.span, policy);
  }
  return fail(invalid_type(found_where_table_wanted(value, policy), fmt::format("struct {}", record.name)), value,
              policy);
}

std::optional<ConfigReadError> read_table_into(const RecordDesc& record, void* out, const toml::Table& table,
                                               const ReadPolicy& policy) {
  return read_table(record, out, table, table.span, policy);
}

std::optional<ConfigReadError> read_entry_into(const RecordDesc& record, void* out, const toml::Entry& entry,
                                               const ReadPolicy& policy) {
  if (auto e = read_into(record, out, entry.value, policy)) return leaving_entry(std::move(*e), entry, policy);
  return std::nullopt;
}

void as_text_read(const RecordDesc& record, toml::Table& table) { take_table_as_read(record, table); }

}  // namespace qv::config::describe
