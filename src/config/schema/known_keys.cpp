#include "config/schema/known_keys.hpp"

#include <algorithm>

#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "config/schema/schema.hpp"

namespace qv::config::schema {

bool KnownKeys::contains(std::string_view key) const {
  const auto& list = keys();
  return std::find(list.begin(), list.end(), key) != list.end();
}

namespace detail {

const std::vector<std::string>& user_config_keys() {
  static const std::vector<std::string> keys = schema_keys<UserConfig>();
  return keys;
}

const std::vector<std::string>& project_config_keys() {
  static const std::vector<std::string> keys = schema_keys<ProjectConfig>();
  return keys;
}

const std::vector<std::string>& project_overrides_keys() {
  static const std::vector<std::string> keys = schema_keys<UserProjectOverrides>();
  return keys;
}

const std::vector<std::string>& hooks_config_keys() {
  static const std::vector<std::string> keys = schema_keys<HooksConfig>();
  return keys;
}

const std::vector<std::string>& switch_picker_keys() {
  static const std::vector<std::string> keys = schema_keys<SwitchPickerConfig>();
  return keys;
}

const std::vector<std::string>& commit_generation_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all = schema_keys<CommitGenerationConfig>();
    for (std::string& key : schema_keys<ProjectCommitGenerationConfig>()) all.push_back(std::move(key));
    return all;
  }();
  return keys;
}

}  // namespace detail

}  // namespace qv::config::schema
