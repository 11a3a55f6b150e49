#pragma once
// The kinds of hook and where a hook command comes from, as errors name them.

#include <string_view>

namespace qv::errors {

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

// "pre-switch", …, "pre-start", "post-start", … as people and config keys say them.
std::string_view display_name(HookType t);
// "user" or "project".
std::string_view display_name(HookSource s);

}  // namespace qv::errors
