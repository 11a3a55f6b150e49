#pragma once
// Hook types and sources as the background job's JSON and `qv hook` name them. The types
// themselves live with the errors that name them (`errors/hook_kinds.hpp`).

#include <array>
#include <string_view>

#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::hooks {

using errors::HookSource;
using errors::HookType;

// Every hook type, in the order they are listed and written.
inline constexpr std::array<HookType, 10> kHookTypes = {
    HookType::PreSwitch, HookType::PostSwitch, HookType::PreStart,  HookType::PostStart,  HookType::PreCommit,
    HookType::PostCommit, HookType::PreMerge,  HookType::PostMerge, HookType::PreRemove, HookType::PostRemove,
};
inline constexpr std::array<HookSource, 2> kHookSources = {HookSource::User, HookSource::Project};

// Exact, case-sensitive; "pre-create" and "post-create" read as the start hooks. An unknown
// name is "unknown variant `x`, expected one of …" with the twelve names.
Result<HookType> hook_type_from_name(std::string_view name);
Result<HookSource> hook_source_from_name(std::string_view name);

}  // namespace qv::hooks
