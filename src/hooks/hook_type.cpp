#include "hooks/hook_type.hpp"

#include "errors/hook_type_names.hpp"
#include "json/reader.hpp"

namespace qv::hooks {

namespace {

// The names of the one table, as an unknown name's error lists them.
constexpr auto kTypeNames = [] {
  std::array<std::string_view, errors::kHookTypeNames.size()> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = errors::kHookTypeNames[i].name;
  return out;
}();
constexpr std::string_view kSourceNames[] = {"user", "project"};

}  // namespace

Result<HookType> hook_type_from_name(std::string_view name) {
  if (auto type = errors::hook_type_named(name)) return *type;
  return json::unknown_variant(name, kTypeNames);
}

Result<HookSource> hook_source_from_name(std::string_view name) {
  if (name == "user") return HookSource::User;
  if (name == "project") return HookSource::Project;
  return json::unknown_variant(name, kSourceNames);
}

}  // namespace qv::hooks
