#include "config/schema/known_keys.hpp"

#include <algorithm>

#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "config/describe/describe.hpp"

namespace qv::config::schema {

bool KnownKeys::contains(std::string_view key) const {
  const auto& list = keys();
  return std::find(list.begin(), list.end(), key) != list.end();
}

namespace detail {

namespace {
// A record's keys in field order, a flattened record's in its place, each once: the property
// names of its root document, without building the document (a load that checks keys asks).
void record_keys(const describe::RecordDesc& record, std::vector<std::string>& out) {
  for (const auto& f : record.fields) {
    if (f.rule == describe::Rule::Flattened) {
      if (f.record) record_keys(*f.record, out);
    } else if (std::find(out.begin(), out.end(), f.key) == out.end()) {
      out.emplace_back(f.key);
    }
  }
}

// The keys of Rs, one after the other, built on first use.
template <class... Rs>
const std::vector<std::string>& keys_of() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (const describe::RecordDesc* record : {&describe::record_of<Rs>()...}) {
      std::vector<std::string> one;
      record_keys(*record, one);
      for (std::string& key : one) all.push_back(std::move(key));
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
