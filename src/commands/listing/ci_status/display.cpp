/*
 * Puts the cached CI state into words and JSON, replacing the cache's own word for just one
 * status.
 */
#include "commands/listing/ci_status/display.hpp"

namespace qv::commands::listing::ci_status {

using Json = nlohmann::ordered_json;

std::string_view display_word(cache::CiStatus status) {
  if (status == cache::CiStatus::NoCi) return "no-ci";
  return cache::ci_status_word(status);
}

Json ci_cache_entry_json(std::string_view branch, const cache::CachedCiStatus& entry) {
  Json j = Json::object();
  j["branch"] = std::string(branch);
  // An entry that cached no status still gets the key, with null as its value.
  j["status"] = entry.status ? Json(std::string(display_word(entry.status->ci_status))) : Json(nullptr);
  j["checked_at"] = entry.checked_at;
  j["head"] = entry.head;
  return j;
}

}  // namespace qv::commands::listing::ci_status
