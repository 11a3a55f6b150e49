#pragma once
// The known-key lists: the property names of the root documents of the configuration
// records, which configuration validation and migration compare the files' keys against.
// Each list is built on its first read, from the record's description (no document is
// built), and read-only afterwards; any thread may read first, the others wait for that one
// build.
//
//   if (!schema::USER_CONFIG_KEYS.contains(key)) report_unknown(key);
//
// Membership is byte for byte: no case folding, no trimming, no "_" for "-", and the older
// hook names ("pre-create", "post-create") are in no list.

#include <string>
#include <string_view>
#include <vector>

namespace qv::config::schema {

struct KnownKeys {
  const std::vector<std::string>& (*build)();

  const std::vector<std::string>& keys() const { return build(); }
  bool contains(std::string_view key) const;
};

namespace detail {
const std::vector<std::string>& user_config_keys();
const std::vector<std::string>& project_config_keys();
const std::vector<std::string>& project_overrides_keys();
const std::vector<std::string>& switch_picker_keys();
const std::vector<std::string>& commit_generation_keys();
}  // namespace detail

inline constexpr KnownKeys USER_CONFIG_KEYS{&detail::user_config_keys};
inline constexpr KnownKeys PROJECT_CONFIG_KEYS{&detail::project_config_keys};
inline constexpr KnownKeys PROJECT_OVERRIDES_KEYS{&detail::project_overrides_keys};
inline constexpr KnownKeys SWITCH_PICKER_KEYS{&detail::switch_picker_keys};
// The user's commit-generation keys, then the project's ("template-append" is in both).
inline constexpr KnownKeys COMMIT_GENERATION_KEYS{&detail::commit_generation_keys};

}  // namespace qv::config::schema
