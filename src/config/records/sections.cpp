// The descriptions of the section records: each record's keys once, in field order (also the
// order of the positional form). Readers, writers and the JSON Schema walk these tables.

#include "config/records/sections.hpp"

#include "config/records/descriptions.hpp"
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

// The words `stage` is described with; `kCommitFields` reaches them through `kStageMode`.
constexpr std::string_view kStageWords[] = {"all", "tracked", "none"};
constexpr EnumDesc kStageMode{"StageMode", kStageWords, texts::kStageModeWords, texts::kStageModeRecord};

// Of the three keys only `template` is not marked as one that may be left out. `width` has a lower
// bound as well: 1 is the smallest value that meets it, and 0 falls below it.
constexpr FieldDesc kListColumnFields[] = {
    field<&ListColumnConfig::template_>("template").described(texts::kListColumnTemplate),
    field<&ListColumnConfig::width, Rule::Usize>("width")
        .described(texts::kListColumnWidth)
        .may_be_left_out()
        .at_least(1),
    field<&ListColumnConfig::priority, Rule::U8>("priority").described(texts::kListColumnPriority).may_be_left_out(),
};
constexpr RecordDesc kListColumn =
    RecordDesc{"ListColumnConfig", kListColumnFields}.described(texts::kListColumnRecord);

// The key strings are independent of the member names: `json_schema` is spelled "json-schema"
// here, and renaming the member would leave the key in users' files as it is. `custom-columns`
// passes `kListColumn` along, so what it holds is described by that record, while `columns` needs
// no nested description.
constexpr FieldDesc kListFields[] = {
    field<&ListConfig::full>("full").described(texts::kListFull),
    field<&ListConfig::branches>("branches").described(texts::kListBranches),
    field<&ListConfig::remotes>("remotes").described(texts::kListRemotes),
    field<&ListConfig::summary>("summary").described(texts::kListSummary),
    field<&ListConfig::json_schema, Rule::U8>("json-schema").described(texts::kListJsonSchema),
    field<&ListConfig::timeout_ms, Rule::U64>("timeout-ms").described(texts::kListTimeoutMs),
    field<&ListConfig::record_repositories>("record-repositories").described(texts::kListRecordRepositories),
    field<&ListConfig::columns>("columns").described(texts::kListColumns).may_be_left_out(),
    field<&ListConfig::custom_columns>("custom-columns", kListColumn).described(texts::kListCustomColumns)
        .may_be_left_out(),
};
constexpr RecordDesc kList = RecordDesc{"ListConfig", kListFields}.described(texts::kListRecord);

// All four keys carry both markers, for being written when absent and for being left out. The same
// four members are listed by hand in `CommitGenerationConfig::merged_with` below, so a new one has
// to be added there too.
constexpr FieldDesc kCommitGenerationFields[] = {
    field<&CommitGenerationConfig::command>("command").described(texts::kCommitGenerationCommand).written_when_absent()
        .may_be_left_out(),
    field<&CommitGenerationConfig::template_>("template").described(texts::kCommitGenerationTemplate)
        .written_when_absent().may_be_left_out(),
    field<&CommitGenerationConfig::squash_template>("squash-template").described(texts::kCommitGenerationSquashTemplate)
        .written_when_absent().may_be_left_out(),
    field<&CommitGenerationConfig::template_append>("template-append").described(texts::kCommitGenerationTemplateAppend)
        .written_when_absent().may_be_left_out(),
};
constexpr RecordDesc kCommitGeneration =
    RecordDesc{"CommitGenerationConfig", kCommitGenerationFields}.described(texts::kCommitGenerationRecord);

// `stage` is tied to an enum description and `generation` to a nested record. `generation` itself
// lacks the `written_when_absent` mark that each key inside it has.
constexpr FieldDesc kCommitFields[] = {
    field<&CommitConfig::stage>("stage", kStageMode).described(texts::kCommitStage),
    field<&CommitConfig::generation>("generation", kCommitGeneration).described(texts::kCommitGeneration)
        .may_be_left_out(),
};
constexpr RecordDesc kCommit = RecordDesc{"CommitConfig", kCommitFields}.described(texts::kCommitRecord);

// Six plain keys: none has a nested description, a bound or a presence marker, so each keeps
// whatever `field` sets by default.
constexpr FieldDesc kMergeFields[] = {
    field<&MergeConfig::squash>("squash").described(texts::kMergeSquash),
    field<&MergeConfig::commit>("commit").described(texts::kMergeCommit),
    field<&MergeConfig::rebase>("rebase").described(texts::kMergeRebase),
    field<&MergeConfig::remove>("remove").described(texts::kMergeRemove),
    field<&MergeConfig::verify>("verify").described(texts::kMergeVerify),
    field<&MergeConfig::ff>("ff").described(texts::kMergeFf),
};
constexpr RecordDesc kMerge = RecordDesc{"MergeConfig", kMergeFields}.described(texts::kMergeRecord);

constexpr FieldDesc kRemoveFields[] = {
    field<&RemoveConfig::delete_branch>("delete-branch").described(texts::kRemoveDeleteBranch),
};
constexpr RecordDesc kRemove = RecordDesc{"RemoveConfig", kRemoveFields}.described(texts::kRemoveRecord);

// Described apart from `kSwitchFields` because the picker is a record of its own, nested there
// under `picker`.
constexpr FieldDesc kSwitchPickerFields[] = {
    field<&SwitchPickerConfig::pager>("pager").described(texts::kSwitchPickerPager),
    field<&SwitchPickerConfig::preview>("preview").described(texts::kSwitchPickerPreview),
};
constexpr RecordDesc kSwitchPicker =
    RecordDesc{"SwitchPickerConfig", kSwitchPickerFields}.described(texts::kSwitchPickerRecord);

constexpr FieldDesc kSwitchFields[] = {
    field<&SwitchConfig::cd>("cd").described(texts::kSwitchCd),
    field<&SwitchConfig::picker>("picker", kSwitchPicker).described(texts::kSwitchPicker).may_be_left_out(),
};
constexpr RecordDesc kSwitch = RecordDesc{"SwitchConfig", kSwitchFields}.described(texts::kSwitchRecord);

// The innermost of three levels: `exclude` belongs to the record under `copy-ignored`, which in
// turn belongs to the step record below.
constexpr FieldDesc kCopyIgnoredFields[] = {
    field<&CopyIgnoredConfig::exclude>("exclude").described(texts::kCopyIgnoredExclude).may_be_left_out(),
};
constexpr RecordDesc kCopyIgnored =
    RecordDesc{"CopyIgnoredConfig", kCopyIgnoredFields}.described(texts::kCopyIgnoredRecord);

// `ProjectConfig` holds a `StepConfig` too, so a change to this table also changes what a
// repository's own file is described as holding.
constexpr FieldDesc kStepFields[] = {
    field<&StepConfig::copy_ignored>("copy-ignored", kCopyIgnored).described(texts::kStepCopyIgnored).may_be_left_out(),
};
constexpr RecordDesc kStep = RecordDesc{"StepConfig", kStepFields}.described(texts::kStepRecord);

// Not a subset of `kListFields`: `url` is found only here, and none of the keys of the user's list
// section are repeated.
constexpr FieldDesc kProjectListFields[] = {
    field<&ProjectListConfig::url>("url").described(texts::kProjectListUrl).written_when_absent().may_be_left_out(),
};
constexpr RecordDesc kProjectList =
    RecordDesc{"ProjectListConfig", kProjectListFields}.described(texts::kProjectListRecord);

// `platform` is a key of `kProjectForgeFields` as well. The two are described separately and
// nothing here lets one stand in for the other.
constexpr FieldDesc kProjectCiFields[] = {
    field<&ProjectCiConfig::platform>("platform").described(texts::kProjectCiPlatform).written_when_absent()
        .may_be_left_out(),
};
constexpr RecordDesc kProjectCi = RecordDesc{"ProjectCiConfig", kProjectCiFields}.described(texts::kProjectCiRecord);

// Only `template-append` is shared with the user's `kCommitGenerationFields`. The keys `command`,
// `template` and `squash-template` have no entry, so a walk over this table never meets them;
// adding one here would widen what a checked-in project file can describe.
constexpr FieldDesc kProjectCommitGenerationFields[] = {
    field<&ProjectCommitGenerationConfig::template_append>("template-append")
        .described(texts::kProjectCommitGenerationTemplateAppend).written_when_absent().may_be_left_out(),
};
constexpr RecordDesc kProjectCommitGeneration =
    RecordDesc{"ProjectCommitGenerationConfig", kProjectCommitGenerationFields}.described(
        texts::kProjectCommitGenerationRecord);

// Unlike `kCommitFields` this has no `stage`, and its `generation` points at the narrower project
// record, not at `kCommitGeneration`.
constexpr FieldDesc kProjectCommitFields[] = {
    field<&ProjectCommitConfig::generation>("generation", kProjectCommitGeneration)
        .described(texts::kProjectCommitGeneration).may_be_left_out(),
};
constexpr RecordDesc kProjectCommit =
    RecordDesc{"ProjectCommitConfig", kProjectCommitFields}.described(texts::kProjectCommitRecord);

// Beyond the `platform` it has in common with the ci record, this one also describes `hostname`.
constexpr FieldDesc kProjectForgeFields[] = {
    field<&ProjectForgeConfig::platform>("platform").described(texts::kProjectForgePlatform).written_when_absent()
        .may_be_left_out(),
    field<&ProjectForgeConfig::hostname>("hostname").described(texts::kProjectForgeHostname).written_when_absent()
        .may_be_left_out(),
};
constexpr RecordDesc kProjectForge =
    RecordDesc{"ProjectForgeConfig", kProjectForgeFields}.described(texts::kProjectForgeRecord);

}  // namespace tables

using namespace tables;

// These specializations are how generic code gets from a C++ type to its table. Each returns a
// reference to a constant with static storage, so the reference stays valid for the whole run and
// nothing is built per call. A new section record needs its field array, its description and a
// line here.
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

namespace qv::config {

// Lays `over` on top of this value one field at a time and returns a new value, leaving both
// operands unchanged. With a base of command "a" and template "t", and an `over` that sets only
// command "b", the result has command "b" and template "t". A field set in neither stays empty.
CommitGenerationConfig CommitGenerationConfig::merged_with(const CommitGenerationConfig& over) const {
  // The test is whether `o` holds a value, not whether its text is non-empty, so an empty string
  // set in `over` still replaces the base.
  auto pick = [](const std::optional<std::string>& o, const std::optional<std::string>& base) { return o ? o : base; };
  // The values are passed by position and all have the same type, so swapping two of them would
  // still compile and put the text in the wrong field.
  return CommitGenerationConfig{pick(over.command, command), pick(over.template_, template_),
                                pick(over.squash_template, squash_template),
                                pick(over.template_append, template_append)};
}

}  // namespace qv::config
