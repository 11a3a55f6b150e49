/*
 * Looks up the word for a hook type or source and returns its enum value; a word that matches
 * nothing becomes an error that is given the accepted names.
 */
#include "hooks/hook_type.hpp"

#include "json/reader.hpp"

namespace qv::hooks {

namespace {

constexpr std::string_view kSourceNames[] = {"user", "project"};

}  // namespace

Result<HookType> hook_type_from_name(std::string_view name) {
  if (auto type = errors::hook_type_named(name)) return *type;
  return json::unknown_variant(name, errors::kHookTypeNames);
}

Result<HookSource> hook_source_from_name(std::string_view name) {
  if (name == "user") return HookSource::User;
  if (name == "project") return HookSource::Project;
  return json::unknown_variant(name, kSourceNames);
}

}  // namespace qv::hooks
