#pragma once
// Hook types and sources as the background job's JSON and `qv hook` name them. The types
// and their table live in the lowest layer, which every layer reads (`errors/hook_kinds.hpp`).

#include <array>
#include <string_view>

#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::hooks {

using errors::HookSource;
using errors::HookType;
using errors::kHookTypes;

inline constexpr std::array<HookSource, 2> kHookSources = {HookSource::User, HookSource::Project};

// Exact, case-sensitive; "pre-create" and "post-create" read as the start hooks. An unknown
// name is "unknown variant `x`, expected one of …" with every name of `errors::kHookTypeNames`.
Result<HookType> hook_type_from_name(std::string_view name);
Result<HookSource> hook_source_from_name(std::string_view name);

}  // namespace qv::hooks
