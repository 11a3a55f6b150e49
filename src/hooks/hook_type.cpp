#include "hooks/hook_type.hpp"

#include "json/reader.hpp"

namespace qv::hooks {

namespace {

constexpr std::string_view kAcceptedTypeNames[] = {
    "pre-switch", "post-switch", "pre-create", "pre-start",  "post-create", "post-start",
    "pre-commit", "post-commit", "pre-merge",  "post-merge", "pre-remove",  "post-remove",
};
constexpr HookType kAcceptedTypes[] = {
    HookType::PreSwitch,  HookType::PostSwitch, HookType::PreStart,  HookType::PreStart,
    HookType::PostStart,  HookType::PostStart,  HookType::PreCommit, HookType::PostCommit,
    HookType::PreMerge,   HookType::PostMerge,  HookType::PreRemove, HookType::PostRemove,
};
constexpr std::string_view kSourceNames[] = {"user", "project"};

}  // namespace

std::span<const std::string_view> accepted_hook_type_names() { return kAcceptedTypeNames; }
std::span<const std::string_view> hook_source_names() { return kSourceNames; }

HookType hook_type_at_accepted(size_t index) { return kAcceptedTypes[index]; }

Result<HookType> hook_type_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kAcceptedTypeNames); ++i)
    if (kAcceptedTypeNames[i] == name) return kAcceptedTypes[i];
  return json::unknown_variant(name, kAcceptedTypeNames);
}

Result<HookSource> hook_source_from_name(std::string_view name) {
  if (name == "user") return HookSource::User;
  if (name == "project") return HookSource::Project;
  return json::unknown_variant(name, kSourceNames);
}

}  // namespace qv::hooks
