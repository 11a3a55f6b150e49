#pragma once
// The section records of the configuration files: the user configuration's `[list]`,
// `[commit]`, `[merge]`, `[remove]`, `[switch]` and `[step]` (also inside `[projects."<id>"]`
// entries) with their nested tables, and the project file's `list`, `ci`, `commit` and `forge`.
//
// Plain values. A reader transcribes and applies no defaults: an absent scalar stays unset
// (a flag has three states), an absent list or map is empty, an absent nested table is unset.
// The code that uses a setting applies its documented default.
//
// Each record is described once, in sections.cpp (`describe::record_of<R>()`); both readers
// (TOML text and merged value tree) walk that description:
//
//   auto user = config::read_table_record<UserConfig>(table, describe::kTreePath);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/describe/read.hpp"
#include "config/records/stage_mode.hpp"

namespace qv::config {

// `[list.custom-columns.<header>]`: one user-defined column of `qv list`.
struct ListColumnConfig {
  std::string template_;  // the one required key of the configuration sections
  std::optional<uint64_t> width;
  std::optional<uint8_t> priority;
  bool operator==(const ListColumnConfig&) const = default;
};

// `[list]` of the user configuration.
struct ListConfig {
  std::optional<bool> full;
  std::optional<bool> branches;
  std::optional<bool> remotes;
  std::optional<bool> summary;
  std::optional<uint8_t> json_schema;
  std::optional<uint64_t> timeout_ms;
  std::vector<std::string> columns;
  std::map<std::string, ListColumnConfig> custom_columns;  // ordered by header bytes
  std::optional<bool> record_repositories;
  bool operator==(const ListConfig&) const = default;
};


// `[commit.generation]`: the agent command and prompt templates of commit messages.
struct CommitGenerationConfig {
  std::optional<std::string> command;
  std::optional<std::string> template_;
  std::optional<std::string> squash_template;
  std::optional<std::string> template_append;

  // Field by field, `over`'s setting where it has one, else this one's (an empty text set in
  // `over` still wins): how a `[projects]` entry's table layers over the global one.
  CommitGenerationConfig merged_with(const CommitGenerationConfig& over) const;
  bool operator==(const CommitGenerationConfig&) const = default;
};

// `[commit]` of the user configuration.
struct CommitConfig {
  std::optional<StageMode> stage;
  std::optional<CommitGenerationConfig> generation;
  bool operator==(const CommitConfig&) const = default;
};

// `[merge]`: standing choices for the flags of `qv merge`.
struct MergeConfig {
  std::optional<bool> squash;
  std::optional<bool> commit;
  std::optional<bool> rebase;
  std::optional<bool> remove;
  std::optional<bool> verify;
  std::optional<bool> ff;
  bool operator==(const MergeConfig&) const = default;
};

// `[remove]`.
struct RemoveConfig {
  std::optional<bool> delete_branch;
  bool operator==(const RemoveConfig&) const = default;
};

// `[switch.picker]`: the interactive picker of `qv switch`.
struct SwitchPickerConfig {
  std::optional<std::string> pager;  // a command line, verbatim
  std::optional<bool> preview;
  bool operator==(const SwitchPickerConfig&) const = default;
};

// `[switch]`.
struct SwitchConfig {
  std::optional<bool> cd;
  std::optional<SwitchPickerConfig> picker;
  bool operator==(const SwitchConfig&) const = default;
};

// `[step.copy-ignored]`.
struct CopyIgnoredConfig {
  std::vector<std::string> exclude;  // gitignore-style patterns, in the order written
  bool operator==(const CopyIgnoredConfig&) const = default;
};

// `[step]` (user configuration, per-project entries and the project file).
struct StepConfig {
  std::optional<CopyIgnoredConfig> copy_ignored;
  bool operator==(const StepConfig&) const = default;
};

// The project file's `[list]`.
struct ProjectListConfig {
  std::optional<std::string> url;
  bool operator==(const ProjectListConfig&) const = default;
};

// The project file's `[ci]`, the older form of `forge.platform`.
struct ProjectCiConfig {
  std::optional<std::string> platform;
  bool operator==(const ProjectCiConfig&) const = default;
};

// The project file's `[commit.generation]`.
struct ProjectCommitGenerationConfig {
  std::optional<std::string> template_append;
  bool operator==(const ProjectCommitGenerationConfig&) const = default;
};

// The project file's `[commit]`.
struct ProjectCommitConfig {
  std::optional<ProjectCommitGenerationConfig> generation;
  bool operator==(const ProjectCommitConfig&) const = default;
};

// `[forge]` of the project file and of a `[projects."<id>"]` entry. The platform is kept as
// written; the code that uses it judges it.
struct ProjectForgeConfig {
  std::optional<std::string> platform;
  std::optional<std::string> hostname;
  bool operator==(const ProjectForgeConfig&) const = default;
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const EnumDesc& enum_of<StageMode>();
template <> const RecordDesc& record_of<ListColumnConfig>();
template <> const RecordDesc& record_of<ListConfig>();
template <> const RecordDesc& record_of<CommitGenerationConfig>();
template <> const RecordDesc& record_of<CommitConfig>();
template <> const RecordDesc& record_of<MergeConfig>();
template <> const RecordDesc& record_of<RemoveConfig>();
template <> const RecordDesc& record_of<SwitchPickerConfig>();
template <> const RecordDesc& record_of<SwitchConfig>();
template <> const RecordDesc& record_of<CopyIgnoredConfig>();
template <> const RecordDesc& record_of<StepConfig>();
template <> const RecordDesc& record_of<ProjectListConfig>();
template <> const RecordDesc& record_of<ProjectCiConfig>();
template <> const RecordDesc& record_of<ProjectCommitGenerationConfig>();
template <> const RecordDesc& record_of<ProjectCommitConfig>();
template <> const RecordDesc& record_of<ProjectForgeConfig>();
}  // namespace qv::config::describe
