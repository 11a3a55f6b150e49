#pragma once
// JSON Schema (draft 2020-12) documents of the described records, and the known-key lists
// taken from them.
//
// One generator per document. Records, enumerations and command bodies are described once
// under "$defs" by their bare name and referenced by "$ref" wherever they are used; text,
// flags, integers, lists and maps are written in place; an optional value is its inner
// schema made nullable. A flattened record (the hooks) is built in place and merged into the
// record that holds it. Member order is insertion order, and it is the printed order.
//
//   Json doc = schema::schema_for<UserConfig>();   // reading contract, as the files are read
//
//   schema::Generator g(schema::Contract::Writing);  // a document of written output
//   Json forge = schema::make_nullable(g.subschema_for(describe::record_of<GitRepoInfo>()));
//
// Every key's "description" is its record description's text; a key written even when absent
// (`FieldDesc::written_when_absent`) carries the absent value's written form as "default"
// and, under the writing contract only, is listed in "required". A key that cannot be absent
// (`Absent::Required`) is listed under both contracts.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/describe/describe.hpp"

namespace qv::config::schema {

using Json = nlohmann::ordered_json;

// What a document describes: what the readers accept (the configuration documents) or what
// a writer produces (the list output's document).
enum class Contract : uint8_t { Reading, Writing };

inline constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// The schemas of the in-place value kinds.
Json text_schema();
Json boolean_schema();
Json uint8_schema();
Json uint32_schema();
Json uint64_schema();
Json usize_schema();
Json list_schema(Json items);
Json map_schema(Json values);
// The schema of an optional value from the schema of its inner type.
Json make_nullable(Json schema);

class Generator {
 public:
  explicit Generator(Contract contract) : contract_(contract) {}
  Contract contract() const { return contract_; }

  // Where a value of the type is used: a reference to its definition, registered (and
  // built) on first use; "#" for the type of the root being built.
  Json subschema_for(const describe::RecordDesc& record);
  Json subschema_for(const describe::EnumDesc& enumeration);
  Json subschema_for_command();
  // A type described by its caller: its definition, under `name` and built by `build` on
  // the first use of `id`; the reference to it.
  Json named(const void* id, std::string_view name, const std::function<Json()>& build);

  // The type's own schema, what its definition holds.
  Json record_schema(const describe::RecordDesc& record);
  static Json enum_schema(const describe::EnumDesc& enumeration);
  // A hook or alias body: a string, a table of named strings, or a list of either.
  static Json command_schema();

  // The root document of a record: its own schema, "title" (its name), "$schema" and, when
  // anything was registered, "$defs".
  Json root_document(const describe::RecordDesc& record);
  // The same closing members for a root schema built by the caller.
  Json finish(Json root, std::string_view title) const;

 private:
  template <class Build>
  Json reference(const void* id, std::string_view bare_name, Build build);
  Json field_schema(const describe::FieldDesc& field);

  Contract contract_;
  Json definitions_ = Json::object();
  std::map<const void*, std::string> names_;  // a type (its description) to its definition
  std::set<std::string> given_;
  std::vector<const void*> roots_;  // the roots under construction, innermost last
};

// The root document of R under the reading contract, as every configuration document is.
template <class R>
Json schema_for() {
  return Generator(Contract::Reading).root_document(describe::record_of<R>());
}

// The property names of a root document, in order (empty when it has no "properties").
std::vector<std::string> property_names(const Json& document);

template <class R>
std::vector<std::string> schema_keys() {
  return property_names(schema_for<R>());
}

}  // namespace qv::config::schema
