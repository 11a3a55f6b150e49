/*
 * Translates between hook types and their written names by scanning one table in order; an entry
 * flagged older is accepted as input but never given back.
 */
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

}  // namespace qv::errors
