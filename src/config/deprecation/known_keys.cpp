/*
 * Supplies the lists of accepted keys for the key checks, each made from a schema list plus the
 * older hook names.
 */
#include "config/deprecation/known_keys.hpp"

#include <algorithm>

#include "config/schema/known_keys.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::config::deprecation {

namespace {
// Works on a copy, so the schema's own list stays without the older names; hook rows that have
// none add nothing.
std::vector<std::string> with_old_hook_names(const schema::KnownKeys& known) {
  std::vector<std::string> out = known.keys();
  for (const auto& row : errors::kHookTable)
    if (!row.older_name.empty()) out.emplace_back(row.older_name);
  return out;
}
}  // namespace

const std::vector<std::string>& user_config_keys() {
  // A local static is initialized once even with concurrent first calls, and the returned
  // reference stays valid until program exit.
  static const std::vector<std::string> keys = with_old_hook_names(schema::USER_CONFIG_KEYS);
  return keys;
}

const std::vector<std::string>& project_config_keys() {
  static const std::vector<std::string> keys = with_old_hook_names(schema::PROJECT_CONFIG_KEYS);
  return keys;
}

const std::vector<std::string>& project_override_keys() {
  static const std::vector<std::string> keys = with_old_hook_names(schema::PROJECT_OVERRIDES_KEYS);
  return keys;
}

// The match is exact, including case.
bool has_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace qv::config::deprecation
