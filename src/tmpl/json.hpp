#pragma once
// JSON documents as template values.

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "tmpl/value.hpp"

namespace qv::tmpl {

// Objects become maps in member order, arrays lists, numbers ints (floats past 64 bits),
// null none. A document nested deeper than 200 levels is an invalid operation.
Result<Value> from_json(const nlohmann::ordered_json& json);

}  // namespace qv::tmpl
