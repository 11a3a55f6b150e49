#pragma once
// The hook types, one row each, and where a hook command comes from. Every list of hook
// types is read from `kHookTable`: their names, older names, phases, variables and
// configuration keys; a new hook type is one enumerator and one row here.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qv::errors {

// In the order hook types are listed and written; a value is its row's index in kHookTable.
enum class HookType {
  PreSwitch,
  PostSwitch,
  PreStart,
  PostStart,
  PreCommit,
  PostCommit,
  PreMerge,
  PostMerge,
  PreRemove,
  PostRemove,
};

enum class HookSource { User, Project };

// Pre hooks run in the foreground before the operation and stop it when one fails; post hooks
// run in the background after it.
enum class HookPhase { Pre, Post };

// The variables the commands of a hook type get beside those every template knows, in the
// order they are listed.
enum class OperationVar { Base, BaseWorktreePath, Target, TargetWorktreePath, PrNumber, PrUrl };
inline constexpr std::string_view kOperationVarNames[] = {"base",   "base_worktree_path", "target",
                                                          "target_worktree_path", "pr_number", "pr_url"};
constexpr std::string_view operation_var_name(OperationVar var) { return kOperationVarNames[static_cast<size_t>(var)]; }

// The operation variables of the switch and start hooks, of the commit hooks, and of the
// merge and removal hooks.
inline constexpr OperationVar kSwitchVars[] = {OperationVar::Base,   OperationVar::BaseWorktreePath,
                                               OperationVar::Target, OperationVar::TargetWorktreePath,
                                               OperationVar::PrNumber, OperationVar::PrUrl};
inline constexpr OperationVar kCommitVars[] = {OperationVar::Target};
inline constexpr OperationVar kTargetVars[] = {OperationVar::Target, OperationVar::TargetWorktreePath};

struct HookTypeRow {
  HookType type;
  std::string_view name;        // shown, the configuration key, the JSON word, the log folder
  std::string_view older_name;  // read as this type, never written or offered; empty: none
  std::string_view debug_name;  // the diagnostic rendering
  HookPhase phase;
  std::span<const OperationVar> vars;
  std::string_view about;  // the configuration key's text in the JSON Schema
};

inline constexpr HookTypeRow kHookTable[] = {
    {HookType::PreSwitch, "pre-switch", "", "PreSwitch", HookPhase::Pre, kSwitchVars,
     "Commands to execute before switch begins (blocking, fail-fast)"},
    {HookType::PostSwitch, "post-switch", "", "PostSwitch", HookPhase::Post, kSwitchVars,
     "Commands to execute after switching to a worktree (background)"},
    {HookType::PreStart, "pre-start", "pre-create", "PreCreate", HookPhase::Pre, kSwitchVars,
     "Commands to execute after worktree creation (blocking, fail-fast)"},
    {HookType::PostStart, "post-start", "post-create", "PostCreate", HookPhase::Post, kSwitchVars,
     "Commands to execute after worktree creation (background)"},
    {HookType::PreCommit, "pre-commit", "", "PreCommit", HookPhase::Pre, kCommitVars,
     "Commands to execute before committing during merge (blocking, fail-fast)"},
    {HookType::PostCommit, "post-commit", "", "PostCommit", HookPhase::Post, kCommitVars,
     "Commands to execute after committing (background)"},
    {HookType::PreMerge, "pre-merge", "", "PreMerge", HookPhase::Pre, kTargetVars,
     "Commands to execute before merging (blocking, fail-fast)"},
    {HookType::PostMerge, "post-merge", "", "PostMerge", HookPhase::Post, kTargetVars,
     "Commands to execute after successful merge (background)"},
    {HookType::PreRemove, "pre-remove", "", "PreRemove", HookPhase::Pre, kTargetVars,
     "Commands to execute before worktree removal (blocking, fail-fast)"},
    {HookType::PostRemove, "post-remove", "", "PostRemove", HookPhase::Post, kTargetVars,
     "Commands to execute after worktree removal (background)"},
};
inline constexpr size_t kHookTypeCount = std::size(kHookTable);
static_assert([] {
  for (size_t i = 0; i < kHookTypeCount; ++i)
    if (kHookTable[i].type != static_cast<HookType>(i)) return false;
  return true;
}(), "the rows stand in HookType order");

constexpr const HookTypeRow& hook_row(HookType type) { return kHookTable[static_cast<size_t>(type)]; }

// Every hook type, in order.
inline constexpr auto kHookTypes = [] {
  std::array<HookType, kHookTypeCount> out{};
  for (size_t i = 0; i < kHookTypeCount; ++i) out[i] = kHookTable[i].type;
  return out;
}();

// How many hook types are also read by an older name.
inline constexpr size_t kOlderNameCount = [] {
  size_t n = 0;
  for (const auto& row : kHookTable) n += row.older_name.empty() ? 0 : 1;
  return n;
}();

// Every name a hook type is read from, in the order an unknown name's error lists them: a
// type's older name stands before its name.
inline constexpr auto kHookTypeNames = [] {
  std::array<std::string_view, kHookTypeCount + kOlderNameCount> out{};
  size_t at = 0;
  for (const auto& row : kHookTable) {
    if (!row.older_name.empty()) out[at++] = row.older_name;
    out[at++] = row.name;
  }
  return out;
}();

// "pre-switch", …, as people and config keys say them.
constexpr std::string_view display_name(HookType type) { return hook_row(type).name; }
// "user" or "project".
constexpr std::string_view display_name(HookSource source) { return source == HookSource::User ? "user" : "project"; }

constexpr bool is_pre(HookType type) { return hook_row(type).phase == HookPhase::Pre; }

// The type a name stands for (exact, case-sensitive; the older names too), or none.
constexpr std::optional<HookType> hook_type_named(std::string_view name) {
  for (const auto& row : kHookTable)
    if (row.name == name || (!row.older_name.empty() && row.older_name == name)) return row.type;
  return std::nullopt;
}

}  // namespace qv::errors
