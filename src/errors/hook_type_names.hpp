#pragma once
// The one table of hook-type names: reading them, showing them, completing them.

#include <array>
#include <optional>
#include <string_view>

#include "errors/hook_kinds.hpp"

namespace qv::errors {

// Every name a hook type is read from, in the order an unknown name's error lists them: the
// older "pre-create" and "post-create" stand before the start hooks they now name.
struct HookTypeName {
  std::string_view name;
  HookType type;
  bool older = false;  // read, never written or offered
};
inline constexpr std::array<HookTypeName, 12> kHookTypeNames = {{
    {"pre-switch", HookType::PreSwitch},
    {"post-switch", HookType::PostSwitch},
    {"pre-create", HookType::PreStart, true},
    {"pre-start", HookType::PreStart},
    {"post-create", HookType::PostStart, true},
    {"post-start", HookType::PostStart},
    {"pre-commit", HookType::PreCommit},
    {"post-commit", HookType::PostCommit},
    {"pre-merge", HookType::PreMerge},
    {"post-merge", HookType::PostMerge},
    {"pre-remove", HookType::PreRemove},
    {"post-remove", HookType::PostRemove},
}};

// The type a name stands for (exact, case-sensitive; the older names too), or none.
std::optional<HookType> hook_type_named(std::string_view name);

}  // namespace qv::errors
