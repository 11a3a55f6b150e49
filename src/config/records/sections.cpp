// The descriptions of the section records: each record's keys once, in field order (also the
// order of the positional form). Readers, writers and the JSON Schema walk these tables.

#include "config/records/sections.hpp"

#include "config/records/tables.hpp"

namespace qv::config::describe {

// Named (not anonymous) so that the sections tables.hpp declares are the ones defined here.
namespace tables {

using config::CommitConfig;
using config::CommitGenerationConfig;
using config::CopyIgnoredConfig;
using config::ListColumnConfig;
using config::ListConfig;
using config::MergeConfig;
using config::ProjectCiConfig;
using config::ProjectCommitConfig;
using config::ProjectCommitGenerationConfig;
using config::ProjectForgeConfig;
using config::ProjectListConfig;
using config::RemoveConfig;
using config::StepConfig;
using config::SwitchConfig;
using config::SwitchPickerConfig;

constexpr std::string_view kStageWords[] = {"all", "tracked", "none"};
constexpr EnumDesc kStageMode{"StageMode", kStageWords};

constexpr FieldDesc kListColumnFields[] = {
    field<&ListColumnConfig::template_>("template"),
    field<&ListColumnConfig::width, Rule::Usize>("width").may_be_left_out(),
    field<&ListColumnConfig::priority, Rule::U8>("priority").may_be_left_out(),
};
constexpr RecordDesc kListColumn{"ListColumnConfig", kListColumnFields};

constexpr FieldDesc kListFields[] = {
    field<&ListConfig::full>("full"),
    field<&ListConfig::branches>("branches"),
    field<&ListConfig::remotes>("remotes"),
    field<&ListConfig::summary>("summary"),
    field<&ListConfig::json_schema, Rule::U8>("json-schema"),
    field<&ListConfig::timeout_ms, Rule::U64>("timeout-ms"),
    field<&ListConfig::columns>("columns").may_be_left_out(),
    field<&ListConfig::custom_columns>("custom-columns", kListColumn).may_be_left_out(),
};
constexpr RecordDesc kList{"ListConfig", kListFields};

constexpr FieldDesc kCommitGenerationFields[] = {
    field<&CommitGenerationConfig::command>("command").may_be_left_out(),
    field<&CommitGenerationConfig::template_>("template").may_be_left_out(),
    field<&CommitGenerationConfig::squash_template>("squash-template").may_be_left_out(),
    field<&CommitGenerationConfig::template_append>("template-append").may_be_left_out(),
};
constexpr RecordDesc kCommitGeneration{"CommitGenerationConfig", kCommitGenerationFields};

constexpr FieldDesc kCommitFields[] = {
    field<&CommitConfig::stage>("stage", kStageMode),
    field<&CommitConfig::generation>("generation", kCommitGeneration).may_be_left_out(),
};
constexpr RecordDesc kCommit{"CommitConfig", kCommitFields};

constexpr FieldDesc kMergeFields[] = {
    field<&MergeConfig::squash>("squash"), field<&MergeConfig::commit>("commit"),
    field<&MergeConfig::rebase>("rebase"), field<&MergeConfig::remove>("remove"),
    field<&MergeConfig::verify>("verify"), field<&MergeConfig::ff>("ff"),
};
constexpr RecordDesc kMerge{"MergeConfig", kMergeFields};

constexpr FieldDesc kRemoveFields[] = {
    field<&RemoveConfig::delete_branch>("delete-branch"),
};
constexpr RecordDesc kRemove{"RemoveConfig", kRemoveFields};

constexpr FieldDesc kSwitchPickerFields[] = {
    field<&SwitchPickerConfig::pager>("pager"),
    field<&SwitchPickerConfig::preview>("preview"),
};
constexpr RecordDesc kSwitchPicker{"SwitchPickerConfig", kSwitchPickerFields};

constexpr FieldDesc kSwitchFields[] = {
    field<&SwitchConfig::cd>("cd"),
    field<&SwitchConfig::picker>("picker", kSwitchPicker).may_be_left_out(),
};
constexpr RecordDesc kSwitch{"SwitchConfig", kSwitchFields};

constexpr FieldDesc kCopyIgnoredFields[] = {
    field<&CopyIgnoredConfig::exclude>("exclude").may_be_left_out(),
};
constexpr RecordDesc kCopyIgnored{"CopyIgnoredConfig", kCopyIgnoredFields};

constexpr FieldDesc kStepFields[] = {
    field<&StepConfig::copy_ignored>("copy-ignored", kCopyIgnored).may_be_left_out(),
};
constexpr RecordDesc kStep{"StepConfig", kStepFields};

constexpr FieldDesc kProjectListFields[] = {
    field<&ProjectListConfig::url>("url").may_be_left_out(),
};
constexpr RecordDesc kProjectList{"ProjectListConfig", kProjectListFields};

constexpr FieldDesc kProjectCiFields[] = {
    field<&ProjectCiConfig::platform>("platform").may_be_left_out(),
};
constexpr RecordDesc kProjectCi{"ProjectCiConfig", kProjectCiFields};

constexpr FieldDesc kProjectCommitGenerationFields[] = {
    field<&ProjectCommitGenerationConfig::template_append>("template-append").may_be_left_out(),
};
constexpr RecordDesc kProjectCommitGeneration{"ProjectCommitGenerationConfig", kProjectCommitGenerationFields};

constexpr FieldDesc kProjectCommitFields[] = {
    field<&ProjectCommitConfig::generation>("generation", kProjectCommitGeneration).may_be_left_out(),
};
constexpr RecordDesc kProjectCommit{"ProjectCommitConfig", kProjectCommitFields};

constexpr FieldDesc kProjectForgeFields[] = {
    field<&ProjectForgeConfig::platform>("platform").may_be_left_out(),
    field<&ProjectForgeConfig::hostname>("hostname").may_be_left_out(),
};
constexpr RecordDesc kProjectForge{"ProjectForgeConfig", kProjectForgeFields};

}  // namespace tables

using namespace tables;

template <> const EnumDesc& enum_of<config::StageMode>() { return kStageMode; }
template <> const RecordDesc& record_of<ListColumnConfig>() { return kListColumn; }
template <> const RecordDesc& record_of<ListConfig>() { return kList; }
template <> const RecordDesc& record_of<CommitGenerationConfig>() { return kCommitGeneration; }
template <> const RecordDesc& record_of<CommitConfig>() { return kCommit; }
template <> const RecordDesc& record_of<MergeConfig>() { return kMerge; }
template <> const RecordDesc& record_of<RemoveConfig>() { return kRemove; }
template <> const RecordDesc& record_of<SwitchPickerConfig>() { return kSwitchPicker; }
template <> const RecordDesc& record_of<SwitchConfig>() { return kSwitch; }
template <> const RecordDesc& record_of<CopyIgnoredConfig>() { return kCopyIgnored; }
template <> const RecordDesc& record_of<StepConfig>() { return kStep; }
template <> const RecordDesc& record_of<ProjectListConfig>() { return kProjectList; }
template <> const RecordDesc& record_of<ProjectCiConfig>() { return kProjectCi; }
template <> const RecordDesc& record_of<ProjectCommitGenerationConfig>() { return kProjectCommitGeneration; }
template <> const RecordDesc& record_of<ProjectCommitConfig>() { return kProjectCommit; }
template <> const RecordDesc& record_of<ProjectForgeConfig>() { return kProjectForge; }

}  // namespace qv::config::describe
