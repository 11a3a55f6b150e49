// The descriptions of the top-level records and their entry points: the user configuration,
// its per-project entries, the project configuration (each with the hook bodies flattened
// into its table) and the approvals file. Field order is declaration order, which the writers
// and the JSON Schema follow; the flattened hooks read last whatever their place.

#include "config/describe/write.hpp"
#include "config/records/approvals.hpp"
#include "config/records/descriptions.hpp"
#include "config/records/project.hpp"
#include "config/records/tables.hpp"
#include "config/records/toml_text.hpp"
#include "config/records/user.hpp"
#include "toml/write.hpp"

namespace qv::config::describe {

namespace {

using config::Approvals;
using config::ApprovedProject;
using config::HooksConfig;
using config::ProjectConfig;
using config::UserConfig;
using config::UserProjectOverrides;

// One key per hook type, in `HookType` order, each also read by its older name.
template <size_t I>
constexpr FieldDesc hook_field() {
  // `I` picks both the row of the hook table and the slot of `by_type`, so the two must keep the
  // same order. With two rows swapped, the commands written under one hook's key would land in the
  // other's slot.
  constexpr const errors::HookTypeRow& row = errors::kHookTable[I];
  return command_at<&HooksConfig::by_type, I>(row.name).described(row.about).also_read_as(row.older_name);
}
// Expands to `hook_field<0>()`, `hook_field<1>()` and so on up to `kHookTypeCount` - 1, so the
// array grows with the hook table and needs no edit here for a new type.
constexpr auto kHookFields = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<FieldDesc, sizeof...(I)>{hook_field<I>()...};
}(std::make_index_sequence<errors::kHookTypeCount>{});
// One description serves all three records that flatten the hooks, so a change to it reaches the
// user file, its per-project entries and the project file alike.
constexpr RecordDesc kHooks = RecordDesc{"HooksConfig", kHookFields}.described(texts::kHooksRecord);

// The `tables::` descriptions are only declared to this file, so these constant initializers may
// take their addresses but not read their contents. `forge` shares its description with the
// project file, so a key added there becomes valid in both places.
constexpr FieldDesc kUserProjectFields[] = {
    field<&UserProjectOverrides::approved_commands>("approved-commands")
        .described(texts::kUserProjectOverridesApprovedCommands),
    flattened<&UserProjectOverrides::hooks>(kHooks),
    field<&UserProjectOverrides::worktree_path>("worktree-path").described(texts::kUserProjectOverridesWorktreePath),
    field<&UserProjectOverrides::list>("list", tables::kList),
    field<&UserProjectOverrides::commit>("commit", tables::kCommit),
    field<&UserProjectOverrides::merge>("merge", tables::kMerge),
    field<&UserProjectOverrides::remove>("remove", tables::kRemove),
    field<&UserProjectOverrides::switch_>("switch", tables::kSwitch),
    field<&UserProjectOverrides::step>("step", tables::kStep),
    field<&UserProjectOverrides::forge>("forge", tables::kProjectForge).described(texts::kUserProjectOverridesForge),
    field<&UserProjectOverrides::aliases>("aliases"),
};
constexpr RecordDesc kUserProject =
    RecordDesc{"UserProjectOverrides", kUserProjectFields}.described(texts::kUserProjectOverridesRecord);

// `written_when_absent` makes `projects` come out even without entries, as `{}`. Its description
// has to stand above this array, because the field refers to it.
constexpr FieldDesc kUserFields[] = {
    field<&UserConfig::projects>("projects", kUserProject).described(texts::kUserProjects).written_when_absent(),
    flattened<&UserConfig::hooks>(kHooks),
    field<&UserConfig::worktree_path>("worktree-path").described(texts::kUserWorktreePath),
    field<&UserConfig::list>("list", tables::kList).described(texts::kUserList),
    field<&UserConfig::commit>("commit", tables::kCommit).described(texts::kUserCommit),
    field<&UserConfig::merge>("merge", tables::kMerge).described(texts::kUserMerge),
    field<&UserConfig::remove>("remove", tables::kRemove).described(texts::kUserRemove),
    field<&UserConfig::switch_>("switch", tables::kSwitch).described(texts::kUserSwitch),
    field<&UserConfig::step>("step", tables::kStep).described(texts::kUserStep),
    field<&UserConfig::aliases>("aliases").described(texts::kUserAliases),
    field<&UserConfig::skip_shell_integration_prompt>("skip-shell-integration-prompt")
        .described(texts::kUserSkipShellIntegrationPrompt),
    field<&UserConfig::skip_commit_generation_prompt>("skip-commit-generation-prompt")
        .described(texts::kUserSkipCommitGenerationPrompt),
};
constexpr RecordDesc kUser = RecordDesc{"UserConfig", kUserFields}.described(texts::kUserRecord);

// `list` and `commit` use the project file's own, narrower descriptions: `columns` is a key of the
// user's `[list]` but not of this one, which knows only `url`. `step` is the same description as
// in the user configuration.
constexpr FieldDesc kProjectFields[] = {
    flattened<&ProjectConfig::hooks>(kHooks),
    field<&ProjectConfig::list>("list", tables::kProjectList).described(texts::kProjectList),
    field<&ProjectConfig::ci>("ci", tables::kProjectCi).described(texts::kProjectCi),
    field<&ProjectConfig::forge>("forge", tables::kProjectForge).described(texts::kProjectForge),
    field<&ProjectConfig::commit>("commit", tables::kProjectCommit).described(texts::kProjectCommit),
    field<&ProjectConfig::step>("step", tables::kStep).described(texts::kProjectStep),
    field<&ProjectConfig::aliases>("aliases").described(texts::kProjectAliases),
};
constexpr RecordDesc kProject = RecordDesc{"ProjectConfig", kProjectFields}.described(texts::kProjectRecord);

constexpr FieldDesc kApprovedProjectFields[] = {
    field<&ApprovedProject::approved_commands>("approved-commands").may_be_left_out(),
};
// Unlike the configuration records, which drop a key they don't know, the approvals records refuse
// it. The setting belongs to one record and is not inherited by nested ones, so each of the two
// levels asks for it.
constexpr RecordDesc kApprovedProject = RecordDesc{"ApprovedProject", kApprovedProjectFields}.refusing_unknown_keys();

constexpr FieldDesc kApprovalsFields[] = {
    field<&Approvals::projects>("projects", kApprovedProject),
};
constexpr RecordDesc kApprovals = RecordDesc{"Approvals", kApprovalsFields}.refusing_unknown_keys();

}  // namespace

// Each of these hands out a reference to the one static description. The schema generator tells
// records apart by that address, so returning a copy would give the same record a second identity.
template <> const RecordDesc& record_of<HooksConfig>() { return kHooks; }
template <> const RecordDesc& record_of<UserProjectOverrides>() { return kUserProject; }
template <> const RecordDesc& record_of<UserConfig>() { return kUser; }
template <> const RecordDesc& record_of<ProjectConfig>() { return kProject; }
template <> const RecordDesc& record_of<ApprovedProject>() { return kApprovedProject; }
template <> const RecordDesc& record_of<Approvals>() { return kApprovals; }

}  // namespace qv::config::describe

namespace qv::config {

using describe::kTreePath;

ReadResult<UserConfig> UserConfig::from_text(std::string_view text) { return read_text_record<UserConfig>(text); }
ReadResult<UserConfig> UserConfig::deserialize(const toml::Document& doc) {
  return read_document_record<UserConfig>(doc);
}
ReadResult<UserConfig> UserConfig::deserialize_value(const toml::Table& table) {
  return read_table_record<UserConfig>(table, kTreePath);
}

// Reads like `deserialize`, but with a policy that names the owner of the tree, so that the unread
// `[projects]` entries can share the document instead of copying it.
ReadResult<UserConfig> UserConfig::deserialize_keeping(std::shared_ptr<const toml::Document> doc) {
  // Shares ownership of the whole document with its type erased. The policy holds only the address
  // of this local, so that address must not be followed after the function returns.
  std::shared_ptr<const void> owner = doc;
  // A copy, so that setting the owner leaves the shared `kTextPath` constant as it is.
  describe::ReadPolicy policy = describe::kTextPath;
  policy.owner = &owner;
  // `read_document` hands over the root table, and the lambda reads it under the policy with the
  // owner. `read_document_record`, which `deserialize` uses, is given no policy and so could not
  // pass the owner on.
  return read_document<UserConfig>(*doc, [&](const toml::Table& root) { return read_table_record<UserConfig>(root, policy); });
}
ReadResult<UserConfig> UserConfig::deserialize_value_keeping(std::shared_ptr<const toml::Table> table) {
  // The owner here is the table itself, as a merged tree has no document behind it; for the same
  // reason the policy starts from `kTreePath`, whose failures name a key path.
  std::shared_ptr<const void> owner = table;
  describe::ReadPolicy policy = kTreePath;
  policy.owner = &owner;
  return read_table_record<UserConfig>(*table, policy);
}

ReadResult<ProjectConfig> ProjectConfig::from_text(std::string_view text) {
  return read_text_record<ProjectConfig>(text);
}
ReadResult<ProjectConfig> ProjectConfig::deserialize_value(const toml::Table& table) {
  return read_table_record<ProjectConfig>(table, kTreePath);
}

Json UserConfig::to_json_value() const { return record_json(*this); }
// Works in two steps: the description walk builds a table, then the TOML writer turns it into
// text. The overload for a `[projects]` entry stops after the first step, since its caller places
// the table under a key.
std::string serialize_toml(const UserConfig& config) { return toml::to_toml(record_toml(config)); }
Json ProjectConfig::serialize() const { return record_json(*this); }
std::string serialize_toml(const ProjectConfig& config) { return toml::to_toml(record_toml(config)); }
toml::Table serialize_toml(const UserProjectOverrides& entry) { return record_toml(entry); }

ReadResult<Approvals> Approvals::from_text(std::string_view text) { return read_text_record<Approvals>(text); }

}  // namespace qv::config
