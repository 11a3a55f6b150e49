#pragma once
// The writers of a described record: its keys in field order, each left out while its skip
// rule holds, as a JSON value (what `qv config show` prints) or as a TOML table (what the
// unknown-key check reads back). The two forms differ in one point only: a key written even
// when absent (`FieldDesc::written_when_absent`) is null in JSON and left out of TOML, which
// has no null.
//
//   Json shown = config::record_json(project);            // {"pre-start": "npm ci", ...}
//   std::string text = toml::to_toml(config::record_toml(user));
//
// The skip rules, derived from each field's type:
//   - an unset optional value, an empty list or map, a false two-state flag: left out, unless
//     the field is written when absent (`projects` is then `{}`, a text null);
//   - a nested record held directly: left out while it equals its empty default; a present
//     optional record is written even when every key inside is left out (an empty table);
//   - the flattened hooks: each set hook under its key, in the record's table.
// A command body is a string (one unnamed command), a table (one named command, or one
// concurrent group, its unnamed commands keyed `_1`, `_2`, … in group order) or an array of
// those per step (no step, or two or more).
//
// Writing into memory does not fail.

#include <nlohmann/json.hpp>

#include "config/describe/describe.hpp"
#include "toml/value.hpp"

namespace qv::config {

using Json = nlohmann::ordered_json;

namespace describe {
// The record object `record` (of the type `desc` describes) as a JSON object.
Json write_json(const RecordDesc& desc, const void* record);
// The same as a TOML table: the JSON form without its nulls.
toml::Table write_toml(const RecordDesc& desc, const void* record);
// A JSON value as a TOML value, the members of objects that are null left out.
toml::Value toml_from_json(const Json& value);
// What a field written even when absent is written as while absent: null, or an empty
// object, list or false flag. The JSON Schema states it as the key's default.
Json absent_form(const FieldDesc& field);
}  // namespace describe

// One command body in its written form.
Json serialize_command(const CommandConfig& command);

template <class R>
Json record_json(const R& record) {
  return describe::write_json(describe::record_of<R>(), &record);
}

template <class R>
toml::Table record_toml(const R& record) {
  return describe::write_toml(describe::record_of<R>(), &record);
}

}  // namespace qv::config
