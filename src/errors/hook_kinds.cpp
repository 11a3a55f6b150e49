#include "errors/hook_kinds.hpp"

#include "errors/hook_type_names.hpp"

namespace qv::errors {

std::string_view display_name(HookType t) {
  for (const auto& entry : kHookTypeNames)
    if (entry.type == t && !entry.older) return entry.name;
  return "";
}

std::optional<HookType> hook_type_named(std::string_view name) {
  for (const auto& entry : kHookTypeNames)
    if (entry.name == name) return entry.type;
  return std::nullopt;
}

std::string_view display_name(HookSource s) { return s == HookSource::User ? "user" : "project"; }

DebugValue debug_of(HookType t) {
  // The start hooks keep their older diagnostic names.
  static constexpr std::string_view names[] = {"PreSwitch", "PostSwitch", "PreCreate",  "PostCreate", "PreCommit",
                                               "PostCommit", "PreMerge",  "PostMerge", "PreRemove",  "PostRemove"};
  return DebugValue::unit(std::string(names[static_cast<int>(t)]));
}

DebugValue debug_of(HookSource s) { return DebugValue::unit(s == HookSource::User ? "User" : "Project"); }

}  // namespace qv::errors
