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

namespace {
// The property names of the root documents of Rs, one after the other, built on first use.
template <class... Rs>
const std::vector<std::string>& keys_of() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (auto* list : {&schema_keys<Rs>...}) {
      for (std::string& key : list()) all.push_back(std::move(key));
    }
    return all;
  }();
  return keys;
}
}  // namespace

const std::vector<std::string>& user_config_keys() { return keys_of<UserConfig>(); }
const std::vector<std::string>& project_config_keys() { return keys_of<ProjectConfig>(); }
const std::vector<std::string>& project_overrides_keys() { return keys_of<UserProjectOverrides>(); }
const std::vector<std::string>& switch_picker_keys() { return keys_of<SwitchPickerConfig>(); }
const std::vector<std::string>& commit_generation_keys() {
  return keys_of<CommitGenerationConfig, ProjectCommitGenerationConfig>();
}

}  // namespace detail

}  // namespace qv::config::schema
