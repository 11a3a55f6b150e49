#include "errors/hook_kinds.hpp"

namespace qv::errors {

std::string_view display_name(HookType t) {
  switch (t) {
    case HookType::PreSwitch: return "pre-switch";
    case HookType::PostSwitch: return "post-switch";
    case HookType::PreStart: return "pre-start";
    case HookType::PostStart: return "post-start";
    case HookType::PreCommit: return "pre-commit";
    case HookType::PostCommit: return "post-commit";
    case HookType::PreMerge: return "pre-merge";
    case HookType::PostMerge: return "post-merge";
    case HookType::PreRemove: return "pre-remove";
    case HookType::PostRemove: return "post-remove";
  }
  return "";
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
