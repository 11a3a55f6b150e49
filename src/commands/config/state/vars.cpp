/*
 * Gets, sets, lists and clears the variables stored per branch in git config. The handlers for a
 * single branch share one route: open_target finds the repository and resolves the branch, and
 * var_key joins the branch's prefix and the key into the config name. clear_all_vars takes no
 * branch and works on full config names found by pattern. Listings and values go to stdout,
 * outcomes to stderr.
 */
#include "commands/config/state/vars.hpp"

#include <fmt/format.h>

#include "commands/config/state/page.hpp"
#include "config/state_keys.hpp"
#include "errors/debug_repr.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "output/json.hpp"
#include "styling/message.hpp"

namespace qv::commands::config::state {

namespace {

using git::Repository;

std::string var_key(const std::string& branch, std::string_view key) {
  return qv::config::vars_key_prefix(branch).append(key);
}

struct Target {
  Repository repo;
  std::string branch;
};

Result<Target> open_target(const std::optional<std::string>& branch, std::string_view action) {
  // Without a branch argument "@" is resolved instead. The repository is returned with the name so
  // that the handler works on the one the branch was resolved in.
  QV_TRY(Repository repo, Repository::current());
  QV_TRY(std::string name, git::resolve_branch_arg(repo, branch.value_or("@"), action));
  return Target{std::move(repo), std::move(name)};
}

}  // namespace

Result<void> validate_key(std::string_view key) {
  // Tested apart because the loop below would accept an empty key.
  if (key.empty()) return Error::msg("Key cannot be empty");
  for (char c : key) {
    // The key is the last dotted part of the config name, so a dot in it would shift where that
    // part begins. "build-2" passes; "build_2" stops at the underscore, and any byte of a
    // non-ASCII letter is refused.
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok)
      return Error::msg(fmt::format("Invalid key {}: keys must contain only letters, digits, and hyphens",
                                    errors::debug_quote(key)));
  }
  return {};
}

Result<void> handle_vars_get(const std::string& key, const std::optional<std::string>& branch) {
  // Checked before the repository is opened, so a bad key is reported even outside one.
  QV_TRY_VOID(validate_key(key));
  QV_TRY(Target t, open_target(branch, "get variable"));
  QV_TRY(auto value, t.repo.config_value(var_key(t.branch, key)));
  // An unset variable prints nothing and still succeeds, while an empty value prints a bare line
  // feed.
  if (value) print_value(*value);
  return {};
}

Result<void> handle_vars_set(const std::string& key, const std::string& value,
                             const std::optional<std::string>& branch) {
  QV_TRY_VOID(validate_key(key));
  QV_TRY(Target t, open_target(branch, "set variable"));
  QV_TRY_VOID(t.repo.set_config_value(var_key(t.branch, key), value));
  print_success(fmt::format("Set {} for {}", bold_shown(key), bold_shown(t.branch)));
  return {};
}

Result<void> handle_vars_list(const std::optional<std::string>& branch, bool json) {
  QV_TRY(Target t, open_target(branch, "list variables"));
  auto vars = git::branch_vars(t.repo, t.branch);
  // Handled before the empty check, so a branch without variables gives an empty object and not a
  // message.
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : vars) out[key] = value;
    return output::json::print_json(out);
  }
  if (vars.empty()) {
    print_info(fmt::format("No variables for {}", bold_shown(t.branch)));
    return {};
  }
  for (const auto& [key, value] : vars) print_value(key + "\t" + value);
  return {};
}

Result<void> handle_vars_clear(const std::optional<std::string>& key, bool all,
                               const std::optional<std::string>& branch) {
  QV_TRY(Target t, open_target(branch, "clear variable"));
  // With `all` set, the key is neither needed nor looked at.
  if (all) {
    auto vars = git::branch_vars(t.repo, t.branch);
    if (vars.empty()) {
      print_info(fmt::format("No variables for {}", bold_shown(t.branch)));
      return {};
    }
    // The first failure returns at once: variables already unset stay unset, and no count is
    // printed.
    for (const auto& [name, value] : vars) QV_TRY_VOID(t.repo.unset_config_value(var_key(t.branch, name)));
    print_success(fmt::format("Cleared {} {} for {}", styling::bold(std::to_string(vars.size())),
                              plural(vars.size(), "variable"), bold_shown(t.branch)));
    return {};
  }
  if (!key) return Error::msg("Specify a key to clear, or use --all to clear all keys");
  QV_TRY_VOID(validate_key(*key));
  QV_TRY(bool removed, t.repo.unset_config_value(var_key(t.branch, *key)));
  if (removed)
    print_success(fmt::format("Cleared {} for {}", bold_shown(*key), bold_shown(t.branch)));
  else
    print_info(fmt::format("No variable {} for {}", bold_shown(*key), bold_shown(t.branch)));
  return {};
}

Result<uint64_t> clear_all_vars(const Repository& repo) {
  // The dots are escaped to match literally, and `.+` lets the branch part hold dots and slashes,
  // as in `quorvel.state.fix/a.b.vars.note`.
  QV_TRY(auto listed, git::config_get_regexp(repo, "^quorvel\\.state\\..+\\.vars\\."));
  uint64_t removed = 0;
  for (const auto& [key, value] : listed) {
    QV_TRY(bool was_set, repo.unset_config_value(key));
    // Only unsets that found something count, so the total can be lower than the number of listed
    // entries.
    if (was_set) ++removed;
  }
  return removed;
}

}  // namespace qv::commands::config::state
