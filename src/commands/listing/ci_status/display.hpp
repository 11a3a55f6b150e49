#pragma once
// The CI records as people and programs read them: the display words (where the cache's
// "no-c-i" reads "no-ci"), a cache entry of the state listing and the JSON Schema fragments
// of the list's output.

#include <string_view>

#include <nlohmann/json.hpp>

#include "cache/records.hpp"
#include "list_json/records.hpp"

namespace qv::commands::listing::ci_status {

// "passed", "running", "failed", "conflicts", "no-ci", "error".
std::string_view display_word(cache::CiStatus status);

// {"branch", "status" (display word or null), "checked_at", "head"}.
nlohmann::ordered_json ci_cache_entry_json(std::string_view branch, const cache::CachedCiStatus& entry);

using list_json::ci_source_schema;
using list_json::review_state_schema;

}  // namespace qv::commands::listing::ci_status
