#pragma once
// What the deprecation pass found in one configuration text: one record per change a
// migration made, in migration order, and the file they were found in.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/parse_error.hpp"

namespace qv::config::deprecation {

// The kind of a configuration file; its label ("User config", "System config", "Project
// config", `kind_word`) starts every notice and key warning.
using ConfigFileKind = ConfigKind;

// One change made by a migration.
struct DeprecationChange {
  struct TemplateVariable {
    std::string old_name, new_name;
    bool operator==(const TemplateVariable&) const = default;
  };
  // `[commit-generation]` → `[commit.generation]`, at the top level and in the listed entries.
  struct CommitGenerationSection {
    std::vector<std::string> project_ids;
    bool at_top_level = false;
    bool operator==(const CommitGenerationSection&) const = default;
  };
  struct ApprovedCommands {
    bool operator==(const ApprovedCommands&) const = default;
  };
  // `[select]` → `[switch.picker]`.
  struct SelectSection {
    std::vector<std::string> project_ids;
    bool at_top_level = false;
    bool operator==(const SelectSection&) const = default;
  };
  // A key the moved section's new place does not know; `section` is the old table's header.
  struct DroppedKey {
    std::string section, key;
    bool operator==(const DroppedKey&) const = default;
  };
  struct CiSection {
    bool operator==(const CiSection&) const = default;
  };
  struct MergeNoFf {
    bool operator==(const MergeNoFf&) const = default;
  };
  struct SwitchNoCd {
    bool operator==(const SwitchNoCd&) const = default;
  };
  struct ListTaskTimeout {
    bool operator==(const ListTaskTimeout&) const = default;
  };

  std::variant<TemplateVariable, CommitGenerationSection, ApprovedCommands, SelectSection, DroppedKey, CiSection,
               MergeNoFf, SwitchNoCd, ListTaskTimeout>
      v;
  bool operator==(const DeprecationChange&) const = default;
};

// The deprecated settings of one file.
struct DeprecationInfo {
  std::filesystem::path path;  // as the caller gave it
  std::vector<DeprecationChange> changes;  // never empty
  // The main worktree's root, for a project file checked from elsewhere without tracking:
  // where `qv config update` has to run.
  std::optional<std::filesystem::path> main_worktree_path;
  ConfigFileKind kind = ConfigFileKind::User;
};

}  // namespace qv::config::deprecation
