/*
 * Settles what a closed picker switches to. Creating looks only at the trimmed query and ignores
 * the row; otherwise a chosen row wins over typed text, which then serves only to word the error.
 */
#include "commands/picker/selection.hpp"

#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {
constexpr std::string_view kSelectionPathPrefix = "worktree-path:";
}

Result<std::string> switch_target(bool create, const std::optional<std::string>& selected_output,
                                  std::string_view query) {
  std::string typed(utils::trim(query));
  if (create) {
    if (typed.empty()) return Error::msg("Cannot create worktree: no branch name entered");
    return typed;
  }
  if (selected_output) {
    std::string_view trimmed = utils::trim(*selected_output);
    // A bare prefix fails the size test and is returned unchanged, so no empty path results;
    // "worktree-path:/a/b" gives "/a/b".
    if (trimmed.starts_with(kSelectionPathPrefix) && trimmed.size() > kSelectionPathPrefix.size())
      return std::string(trimmed.substr(kSelectionPathPrefix.size()));
    return *selected_output;
  }
  if (!typed.empty())
    return Error::msg("No worktree matches '" + utils::escape_line_for_display(typed) +
                      "' — use alt-c to create a new worktree");
  return Error::msg("No worktree selected");
}

}  // namespace qv::commands::picker
