/*
 * Lists the hints already shown in the current repository, or clears one or all of them so they
 * can be shown again. Both handlers find the repository first and then read or remove its stored
 * hint state. Having nothing to list or clear is a success with an info message.
 */
#include "commands/config/hints/hints.hpp"

#include <fmt/format.h>

#include "commands/config/state/page.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "output/json.hpp"
#include "styling/message.hpp"

namespace qv::commands::config::hints {

namespace state = commands::config::state;

Result<void> handle_hints_list(bool json) {
  QV_TRY(auto repo, git::Repository::current());
  auto names = git::shown_hints(repo);
  // Printed before the check for an empty list, so JSON output stays JSON when no hint has been
  // shown.
  if (json) return output::json::print_json(output::json::hint_list(names));
  if (names.empty()) {
    state::print_info("No hints have been shown");
    return {};
  }
  for (const auto& name : names) state::print_value(name);
  return {};
}

Result<void> handle_hints_clear(const std::optional<std::string>& name) {
  QV_TRY(auto repo, git::Repository::current());
  if (name) {
    // A hint that was not set gives false and not an error, so clearing the same name twice
    // succeeds both times, with a different message.
    QV_TRY(bool removed, repo.unset_config_value("quorvel.hints." + *name));
    if (removed)
      state::print_success("Cleared hint " + state::bold_shown(*name));
    else
      state::print_info("Hint " + state::bold_shown(*name) + " was not set");
    return {};
  }
  QV_TRY(size_t n, git::clear_hints(repo));
  // print_cleared tells by its result whether it reported anything; if not, the fallback message
  // is printed.
  if (!state::print_cleared(n, "hint", "hints")) state::print_info("No hints to clear");
  return {};
}

}  // namespace qv::commands::config::hints
