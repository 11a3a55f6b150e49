/*
 * Walks a record through its field descriptions and builds either a JSON object or a TOML table
 * from it. Each field's member is reached as an untyped pointer, and the field's rule, with its
 * absent kind for booleans and strings, decides which C++ type that pointer is cast to. The JSON
 * and TOML walks are separate but parallel, so a change to one rule's output has to be made in
 * both field_value and field_toml. Command bodies are the exception: they are always shaped as
 * JSON first and then converted, so their string, table or list form is chosen in one place.
 */
#include "config/describe/write.hpp"

#include <optional>
#include <string>

#include "config/records/commands.hpp"

namespace qv::config {

namespace {

// A step as a table: each command under its name, an unnamed one under `_` and its number
// among the group's unnamed commands.
Json step_table(const CommandStep& step) {
  // The counter moves only on unnamed commands, so an unnamed command, one named `b` and another
  // unnamed one get the keys `_1`, `b` and `_2`.
  Json table = Json::object();
  size_t unnamed = 0;
  for (const CommandEntry& c : step.commands()) table[c.name ? *c.name : "_" + std::to_string(++unnamed)] = c.template_;
  return table;
}

// Only a lone command without a name can be a bare string. A lone named one becomes a one-entry
// table, since a string would lose the name. A step that is not concurrent must hold at least one
// command, because front() is taken unchecked.
Json step_value(const CommandStep& step) {
  if (!step.is_concurrent()) {
    const CommandEntry& c = step.commands().front();
    if (!c.name) return c.template_;
  }
  return step_table(step);
}

}  // namespace

// A single step stands without a list around it, two or more become an array, and no steps at all
// give an empty array. read_command accepts each of these shapes.
Json serialize_command(const CommandConfig& command) {
  if (command.steps.size() == 1) return step_value(command.steps.front());
  Json steps = Json::array();
  for (const CommandStep& step : command.steps) steps.push_back(step_value(step));
  return steps;
}

namespace describe {

namespace {

Json command_map(const std::map<std::string, CommandConfig>& commands) {
  Json out = Json::object();
  // Unique names in order: appended without the object's search (see record_map).
  for (const auto& [name, body] : commands) out.get_ref<Json::object_t&>().emplace_back(name, serialize_command(body));
  return out;
}

Json record_map(const FieldDesc& f, const void* member) {
  struct Context {
    const RecordDesc* record;
    Json out = Json::object();
  } context{f.record};
  // The callback captures nothing, so the output object and the nested description reach it
  // through the context pointer.
  f.access.each(
      member,
      [](void* ctx, const std::string& key, const void* record) {
        auto& c = *static_cast<Context*>(ctx);
        // The map's keys come unique and in order: appended without the object's linear
        // search for an equal key, which would make a long map quadratic.
        c.out.get_ref<Json::object_t&>().emplace_back(key, write_json(*c.record, record));
      },
      &context);
  // A member of a local is not moved implicitly on return, so without the move the whole object
  // would be copied.
  return std::move(context.out);
}

// The value of a field that is written (not left out by its skip rule); null for an absent
// one written anyway.
Json field_value(const FieldDesc& f, const void* m) {
  // The casts below are unchecked: the description must pair each rule with exactly the member
  // type named here. A boolean is a plain bool only when its absent kind is Empty, and a string is
  // plain only when Required; otherwise both are optionals.
  switch (f.rule) {
    case Rule::Boolean:
      if (f.absent == Absent::Empty) return *static_cast<const bool*>(m);
      if (const auto& b = *static_cast<const std::optional<bool>*>(m)) return *b;
      return nullptr;
    case Rule::String:
      if (f.absent == Absent::Required) return *static_cast<const std::string*>(m);
      if (const auto& s = *static_cast<const std::optional<std::string>*>(m)) return *s;
      return nullptr;
    case Rule::U8:
      if (const auto& n = *static_cast<const std::optional<uint8_t>*>(m)) return *n;
      return nullptr;
    case Rule::U64:
    // Both widths are stored as an optional uint64_t, so one cast serves them.
    case Rule::Usize:
      if (const auto& n = *static_cast<const std::optional<uint64_t>*>(m)) return *n;
      return nullptr;
    case Rule::StringList: return *static_cast<const std::vector<std::string>*>(m);
    case Rule::Record:
      if (const void* sub = f.access.present(m)) return write_json(*f.record, sub);
      return nullptr;
    case Rule::RecordMap: return record_map(f, m);
    case Rule::Enum:
      if (auto index = f.access.enum_index(m)) return std::string(f.enumeration->words[*index]);
      return nullptr;
    case Rule::Command:
      if (const auto& c = *static_cast<const std::optional<CommandConfig>*>(m)) return serialize_command(*c);
      return nullptr;
    case Rule::CommandMap: return command_map(*static_cast<const std::map<std::string, CommandConfig>*>(m));
    case Rule::Flattened: break;  // written into the enclosing object (write_json)
  }
  return nullptr;
}

// A required or always-written field is kept even when it equals its default; for the rest the
// default test decides. An always-written field with no value therefore still reaches field_value
// and comes out as null.
bool left_out(const FieldDesc& f, const void* m) {
  if (f.always_written || f.absent == Absent::Required) return false;
  return f.access.is_default(m);
}

// TOML has no null, so a null member loses its key here; the reserved size is an upper bound.
toml::Table toml_table(const Json& object) {
  toml::Table t;
  t.entries().reserve(object.size());
  for (const auto& [key, value] : object.items())
    if (!value.is_null()) t.append(key, toml_from_json(value));
  return t;
}

}  // namespace

// Recurses through arrays here and through objects by way of toml_table. Unsigned numbers have
// their own case because a value such as 18446744073709551615 does not fit int64_t. A null given
// directly, or as an array element, is not dropped but becomes an empty table.
toml::Value toml_from_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::number_unsigned: return toml::Integer::of_unsigned(j.get<uint64_t>());
    case Json::value_t::number_integer: return toml::Integer::of(j.get<int64_t>());
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::array: {
      toml::Array a;
      a.items.reserve(j.size());
      for (const Json& item : j) a.items.push_back(toml_from_json(item));
      return a;
    }
    case Json::value_t::object: return toml_table(j);
    default: break;  // the writers put null only where toml_table drops it
  }
  return toml::Table{};
}

// Agrees with what field_value gives for an empty member: {} for maps, [] for string lists, and
// null for the optional kinds.
Json absent_form(const FieldDesc& f) {
  switch (f.rule) {
    case Rule::RecordMap:
    case Rule::CommandMap: return Json::object();
    case Rule::StringList: return Json::array();
    case Rule::Boolean: return f.absent == Absent::Empty ? Json(false) : Json(nullptr);
    default: return nullptr;
  }
}

// The const_cast only satisfies the accessor's parameter type; the record is read, not changed.
Json write_json(const RecordDesc& desc, const void* record) {
  Json out = Json::object();
  for (const FieldDesc& f : desc.fields) {
    const void* m = f.access.member(const_cast<void*>(record));
    if (f.rule == Rule::Flattened) {
      // A flattened field skips the left_out test, as the nested walk applies it to each inner
      // field. Its record pointer is used without a null check, unlike under Rule::Record, so the
      // accessor must supply one. The inner keys join the enclosing object, and an inner key equal
      // to one already written replaces that value.
      Json hooks = write_json(*f.record, f.access.present(m));
      for (auto& [key, value] : hooks.items()) out[key] = std::move(value);
      continue;
    }
    if (left_out(f, m)) continue;
    out[std::string(f.key)] = field_value(f, m);
  }
  return out;
}

namespace {

// Declared ahead because field_toml and toml_record call each other for nested records.
toml::Table toml_record(const RecordDesc& desc, const void* record);

// A field's written value in TOML, built without its JSON form; none where JSON has null.
std::optional<toml::Value> field_toml(const FieldDesc& f, const void* m) {
  // Mirrors field_value case by case, with the same casts and preconditions; nullopt stands where
  // that function returns null.
  switch (f.rule) {
    case Rule::Boolean:
      if (f.absent == Absent::Empty) return toml::Value(*static_cast<const bool*>(m));
      if (const auto& b = *static_cast<const std::optional<bool>*>(m)) return toml::Value(*b);
      return std::nullopt;
    case Rule::String:
      if (f.absent == Absent::Required) return toml::Value(*static_cast<const std::string*>(m));
      if (const auto& s = *static_cast<const std::optional<std::string>*>(m)) return toml::Value(*s);
      return std::nullopt;
    case Rule::U8:
      if (const auto& n = *static_cast<const std::optional<uint8_t>*>(m)) return toml::Value(toml::Integer::of_unsigned(*n));
      return std::nullopt;
    case Rule::U64:
    case Rule::Usize:
      if (const auto& n = *static_cast<const std::optional<uint64_t>*>(m))
        return toml::Value(toml::Integer::of_unsigned(*n));
      return std::nullopt;
    case Rule::StringList: {
      toml::Array a;
      const auto& list = *static_cast<const std::vector<std::string>*>(m);
      a.items.reserve(list.size());
      for (const std::string& s : list) a.items.emplace_back(s);
      return toml::Value(std::move(a));
    }
    case Rule::Record:
      if (const void* sub = f.access.present(m)) return toml::Value(toml_record(*f.record, sub));
      return std::nullopt;
    case Rule::RecordMap: {
      struct Context {
        const RecordDesc* record;
        toml::Table out;
      } context{f.record, {}};
      f.access.each(
          m,
          [](void* ctx, const std::string& key, const void* record) {
            auto& c = *static_cast<Context*>(ctx);
            c.out.append(key, toml::Value(toml_record(*c.record, record)));
          },
          &context);
      return toml::Value(std::move(context.out));
    }
    case Rule::Enum:
      if (auto index = f.access.enum_index(m)) return toml::Value(std::string(f.enumeration->words[*index]));
      return std::nullopt;
    case Rule::Command:
      if (const auto& c = *static_cast<const std::optional<CommandConfig>*>(m))
        return toml_from_json(serialize_command(*c));
      return std::nullopt;
    case Rule::CommandMap: {
      toml::Table out;
      for (const auto& [name, body] : *static_cast<const std::map<std::string, CommandConfig>*>(m))
        out.append(name, toml_from_json(serialize_command(body)));
      return toml::Value(std::move(out));
    }
    case Rule::Flattened: break;
  }
  return std::nullopt;
}

// write_json's walk, into TOML: the same keys in the same order, the nulls left out.
toml::Table toml_record(const RecordDesc& desc, const void* record) {
  toml::Table out;
  for (const FieldDesc& f : desc.fields) {
    const void* m = f.access.member(const_cast<void*>(record));
    if (f.rule == Rule::Flattened) {
      toml::Table hooks = toml_record(*f.record, f.access.present(m));
      // The nested table is a local about to be discarded, so its values can be moved out.
      for (toml::Entry& e : hooks.entries()) out.set(e.key, std::move(e.value));
      continue;
    }
    if (left_out(f, m)) continue;
    // An always-written field without a value adds no key here, whereas write_json keeps the key
    // with null.
    if (auto v = field_toml(f, m)) out.set(std::string(f.key), std::move(*v));
  }
  return out;
}

}  // namespace

toml::Table write_toml(const RecordDesc& desc, const void* record) { return toml_record(desc, record); }

}  // namespace describe

}  // namespace qv::config
