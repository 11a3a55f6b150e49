#pragma once
// The project configuration `.config/qv.toml`, checked into a repository: its hooks (flattened
// into the top level, as in the user configuration), aliases and sections.
//
//   auto project = ProjectConfig::from_text(text);

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/records/commands.hpp"
#include "config/records/sections.hpp"
#include "errors/error.hpp"

namespace qv::git {
class Repository;
}

namespace qv::config {

struct ProjectConfig {
  HooksConfig hooks;
  ProjectListConfig list;
  ProjectCiConfig ci;  // kept apart from `forge`; the code that uses them chooses
  ProjectForgeConfig forge;
  ProjectCommitConfig commit;
  StepConfig step;
  std::map<std::string, CommandConfig> aliases;  // ordered by name bytes

  static ReadResult<ProjectConfig> from_text(std::string_view text);
  static ReadResult<ProjectConfig> deserialize_value(const toml::Table& table);
  // The JSON object `qv config show` prints (describe/write.hpp).
  nlohmann::ordered_json serialize() const;
  bool operator==(const ProjectConfig&) const = default;

  // The repository's `.config/qv.toml` (or its bare repository's copy on the default
  // branch); none when there is none. Defined in the git layer (project_config.cpp).
  static Result<std::optional<ProjectConfig>> load(const git::Repository& repo, bool warn);
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<ProjectConfig>();
}  // namespace qv::config::describe
