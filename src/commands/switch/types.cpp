/*
 * Reads the common fields of the variant records, so callers need not ask which alternative is
 * held.
 */
#include "commands/switch/types.hpp"

namespace qv::commands::switch_ {

std::optional<std::string> ResolvedArgument::branch_name() const {
  if (const auto* b = std::get_if<Branch>(&value)) return b->name;
  return std::get<Worktree>(value).branch;
}

const fs::path& SwitchPlan::worktree_path() const {
  // Without the spelled-out reference type the lambda would return a copy, and the caller's
  // reference would dangle.
  return std::visit([](const auto& p) -> const fs::path& { return p.path; }, value);
}

const fs::path& SwitchResult::path() const {
  return std::visit([](const auto& r) -> const fs::path& { return r.path; }, value);
}

std::optional<std::string> SwitchResult::branch() const {
  return std::visit([](const auto& r) -> std::optional<std::string> { return r.branch; }, value);
}

}  // namespace qv::commands::switch_
