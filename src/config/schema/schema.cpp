/*
 * Builds JSON Schema documents from the same record descriptions that the readers and writers
 * walk. `root_document` runs a record's fields through `record_schema`, and `field_schema` picks
 * the schema for each field's rule. Nested records, enumerations and commands go through
 * `reference`, which stores each definition once and returns a `$ref` to it. Names and definitions
 * gather in the generator as fields are visited, so `finish` must come after the record's schema
 * is built, when it copies them into the document.
 */
#include "config/schema/schema.hpp"

#include <utility>

#include "config/describe/write.hpp"

namespace qv::config::schema {

using describe::Absent;
using describe::FieldDesc;
using describe::RecordDesc;
using describe::Rule;

namespace {

// The command body has no description of its own; its address tells it apart.
constexpr char kCommandId = 0;

Json null_schema() { return Json{{"type", "null"}}; }

// Looks at `type` alone: `{"type": ["string", "null"]}` gives true, while a `$ref` gives false
// whatever its target allows.
bool admits_null(const Json& schema) {
  if (!schema.is_object() || !schema.contains("type")) return false;
  const Json& type = schema["type"];
  if (type.is_string()) return type == "null";
  if (type.is_array())
    for (const Json& t : type)
      if (t == "null") return true;
  return false;
}

// A definition name as a JSON Pointer reference token.
std::string pointer_token(std::string_view name) {
  // Escaping in a single pass keeps the "~" of an escape just written from being escaped again:
  // "a~/b" becomes "a~0~1b".
  std::string out;
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace

Json text_schema() { return Json{{"type", "string"}}; }
Json boolean_schema() { return Json{{"type", "boolean"}}; }
// Only this width carries a `maximum`; the wider ones state their width through `format` alone.
Json uint8_schema() { return Json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}}; }
Json uint32_schema() { return Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
Json uint64_schema() { return Json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
Json usize_schema() { return Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
Json list_schema(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }
Json map_schema(Json values) { return Json{{"type", "object"}, {"additionalProperties", std::move(values)}}; }

// Widens a schema so that null passes too. The order of the cases matters: the shapes that must be
// wrapped whole return before the edits to `type`, `const` and `enum`, which build on one another.
Json make_nullable(Json schema) {
  // The schema `true` already accepts null; `false` accepts nothing, so only null is left.
  if (schema.is_boolean()) return schema.get<bool>() ? schema : null_schema();
  if (schema.size() == 1 && schema.contains("anyOf") && schema["anyOf"].is_array()) {
    for (const Json& alternative : schema["anyOf"])
      if (admits_null(alternative)) return schema;
  }
  // Keywords side by side must all hold, so widening `type` next to one of these would not let
  // null through. The whole schema becomes one alternative instead: `{"$ref":
  // "#/$defs/CommandConfig"}` turns into an `anyOf` of that and `{"type": "null"}`.
  for (const char* combinator : {"if", "allOf", "anyOf", "oneOf", "$ref"})
    if (schema.contains(combinator)) return Json{{"anyOf", Json::array({std::move(schema), null_schema()})}};
  if (schema.contains("type")) {
    Json& type = schema["type"];
    if (type.is_string() && type != "null") {
      type = Json::array({type, "null"});
    } else if (type.is_array() && !admits_null(schema)) {
      type.push_back("null");
    }
  }
  // A `const` admits a single value, so a non-null "a" becomes the enum ["a", null]. The next step
  // then finds the null there and adds no second one.
  if (schema.contains("const")) {
    Json value = schema["const"];
    schema.erase("const");
    if (!value.is_null()) schema["enum"] = Json::array({std::move(value), nullptr});
  }
  // A widened `type` is not enough here, since the enum would still refuse null.
  if (schema.contains("enum") && schema["enum"].is_array()) {
    Json& values = schema["enum"];
    bool has_null = false;
    for (const Json& v : values) has_null = has_null || v.is_null();
    if (!has_null) values.push_back(nullptr);
  }
  return schema;
}

template <class Build>
Json Generator::reference(const void* id, std::string_view bare_name, Build build) {
  // The document's own record is reached as "#" and gets no entry among the definitions.
  if (!roots_.empty() && roots_.back() == id) return Json{{"$ref", "#"}};
  auto it = names_.find(id);
  if (it == names_.end()) {
    std::string name(bare_name);
    // Names are given per address, so two different types with the same bare name stay apart: the
    // second "X" becomes "X2", the third "X3".
    for (int n = 2; given_.count(name); ++n) name = std::string(bare_name) + std::to_string(n);
    given_.insert(name);
    it = names_.emplace(id, std::move(name)).first;
  }
  const std::string name = it->second;
  // A definition still under construction counts as present, so a type that contains itself gets a
  // `$ref` here instead of recursing without end.
  if (!definitions_.contains(name)) {
    // The placeholder fixes the definition's position before the types it uses.
    definitions_[name] = false;
    // Building may add further definitions, so the entry is looked up again afterwards rather than
    // held by reference across the call.
    Json built = build();
    definitions_[name] = std::move(built);
  }
  return Json{{"$ref", "#/$defs/" + pointer_token(name)}};
}

Json Generator::subschema_for(const RecordDesc& record) {
  return reference(&record, record.name, [&] { return record_schema(record); });
}

Json Generator::subschema_for(const describe::EnumDesc& enumeration) {
  return reference(&enumeration, enumeration.name, [&] { return enum_schema(enumeration); });
}

Json Generator::subschema_for_command() { return reference(&kCommandId, "CommandConfig", [] { return command_schema(); }); }

Json Generator::enum_schema(const describe::EnumDesc& enumeration) {
  Json out = Json::object();
  if (enumeration.word_descriptions.empty()) {
    out["type"] = "string";
    out["enum"] = Json::array();
    for (std::string_view word : enumeration.words) out["enum"].push_back(word);
  } else {
    Json words = Json::array();
    // The two lists run in parallel: once there are any descriptions, there must be one for each
    // word.
    for (size_t i = 0; i < enumeration.words.size(); ++i)
      words.push_back(Json{{"type", "string"},
                           {"const", enumeration.words[i]},
                           {"description", enumeration.word_descriptions[i]}});
    out["oneOf"] = std::move(words);
  }
  if (!enumeration.description.empty()) out["description"] = enumeration.description;
  return out;
}

// Three forms: a string, a table of named strings, or a list whose items are either of these.
// Their JSON types differ, so a value can match only one branch, as `oneOf` demands.
Json Generator::command_schema() {
  Json named = map_schema(text_schema());
  Json step = Json{{"oneOf", Json::array({text_schema(), named})}};
  return Json{{"oneOf", Json::array({text_schema(), named, list_schema(std::move(step))})}};
}

Json Generator::field_schema(const FieldDesc& f) {
  // Only a field that stays unset when absent may be null. Lists and maps skip `maybe_null`,
  // because their absent form is empty.
  const bool optional = f.absent == Absent::Unset;
  auto maybe_null = [&](Json s) { return optional ? make_nullable(std::move(s)) : s; };
  switch (f.rule) {
    case Rule::Boolean: return maybe_null(boolean_schema());
    case Rule::String: return maybe_null(text_schema());
    case Rule::U8: return maybe_null(uint8_schema());
    case Rule::U64: return maybe_null(uint64_schema());
    case Rule::Usize: {
      Json s = usize_schema();
      if (f.minimum > 0) s["minimum"] = f.minimum;
      return maybe_null(std::move(s));
    }
    case Rule::StringList: return list_schema(text_schema());
    case Rule::Record: return maybe_null(subschema_for(*f.record));
    case Rule::RecordMap: return map_schema(subschema_for(*f.record));
    case Rule::Enum: return maybe_null(subschema_for(*f.enumeration));
    case Rule::Command: return maybe_null(subschema_for_command());
    case Rule::CommandMap: return map_schema(subschema_for_command());
    case Rule::Flattened: break;  // merged by record_schema
  }
  return true;
}

Json Generator::record_schema(const RecordDesc& record) {
  Json out{{"type", "object"}};
  for (const FieldDesc& f : record.fields) {
    if (f.rule == Rule::Flattened) {
      // Built in place, not through `reference`, so the inner keys become properties of the outer
      // object.
      Json inner = record_schema(*f.record);
      for (auto& [key, value] : inner.items()) {
        if (key == "properties" || key == "required") {
          if (!out.contains(key)) out[key] = key == "properties" ? Json::object() : Json::array();
          // For `required`, an array, `items()` yields indices as `k`, so only `v` is used.
          for (auto& [k, v] : value.items()) {
            if (key == "properties") out[key][k] = std::move(v);
            else out[key].push_back(std::move(v));
          }
        } else if (!out.contains(key)) {
          // The first holder of any other keyword keeps it. An inner description can get in this
          // way, but the outer record's own, set last, replaces it.
          out[key] = std::move(value);
        }
      }
      continue;
    }
    Json value = field_schema(f);
    // Set on the property, beside a `$ref` if there is one, so the shared definition keeps its own
    // description.
    if (!f.description.empty()) value["description"] = f.description;
    if (f.always_written) value["default"] = describe::absent_form(f);
    if (!out.contains("properties")) out["properties"] = Json::object();
    out["properties"][std::string(f.key)] = std::move(value);
    // A field that is always written, such as `projects`, is required only in the writing
    // contract; a reader accepts a file without it.
    bool required = f.absent == Absent::Required || (f.always_written && contract_ == Contract::Writing);
    if (required) {
      if (!out.contains("required")) out["required"] = Json::array();
      out["required"].push_back(f.key);
    }
  }
  if (!record.description.empty()) out["description"] = record.description;
  return out;
}

Json Generator::root_document(const RecordDesc& record) {
  // Marks the record as the current root while its fields are visited, which is what lets
  // `reference` answer "#".
  roots_.push_back(&record);
  Json root = record_schema(record);
  roots_.pop_back();
  return finish(std::move(root), record.name);
}

Json Generator::finish(Json root, std::string_view title) const {
  if (!root.contains("title")) root["title"] = title;
  root["$schema"] = kMetaSchema;
  // The definitions are copied and not cleared, so a later document from the same generator also
  // carries those gathered earlier.
  if (!definitions_.empty()) root["$defs"] = definitions_;
  return root;
}

// Gives the names in document order, and an empty list for a document without a `properties`
// object.
std::vector<std::string> property_names(const Json& document) {
  std::vector<std::string> names;
  if (!document.is_object() || !document.contains("properties") || !document["properties"].is_object()) return names;
  for (const auto& [key, value] : document["properties"].items()) names.push_back(key);
  return names;
}

}  // namespace qv::config::schema
