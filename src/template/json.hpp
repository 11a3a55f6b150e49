#pragma once
// JSON documents as template values and back (the `tojson` filter's conversion).

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "template/value.hpp"

namespace qv::tmpl {

// Objects become maps in member order, arrays lists, numbers ints (floats past 64 bits),
// null none. A document nested deeper than 200 levels is an invalid operation.
Result<Value> from_json(const nlohmann::ordered_json& json);

// The JSON form of a value: sequences and map-shaped objects as arrays and objects, map keys
// as their printed text. Undefined values are undefined-value errors; what JSON cannot hold
// (functions, plain objects, infinities, NaN) is "cannot serialize to JSON".
Result<nlohmann::ordered_json> to_json(const Value& value);

}  // namespace qv::tmpl
