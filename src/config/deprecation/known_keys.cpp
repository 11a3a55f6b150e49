#include "config/deprecation/known_keys.hpp"

#include "config/describe/describe.hpp"
#include "config/records/sections.hpp"

namespace qv::config::deprecation {

namespace {
template <class... R>
std::vector<std::string> keys_of() {
  std::vector<std::string> out;
  for (const describe::RecordDesc* desc : {&describe::record_of<R>()...})
    for (const auto& f : desc->fields)
      if (!f.key.empty()) out.emplace_back(f.key);
  return out;
}
}  // namespace

const std::vector<std::string>& switch_picker_keys() {
  static const std::vector<std::string> keys = keys_of<SwitchPickerConfig>();
  return keys;
}

const std::vector<std::string>& commit_generation_keys() {
  static const std::vector<std::string> keys = keys_of<CommitGenerationConfig, ProjectCommitGenerationConfig>();
  return keys;
}

}  // namespace qv::config::deprecation
