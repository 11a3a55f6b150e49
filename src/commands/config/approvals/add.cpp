/*
 * Records the user's approval of the commands in a project's configuration, saved under the
 * project's identifier, after narrowing the list and confirming it.
 */
#include "commands/config/approvals/approvals.hpp"
#include "config/loading/locations.hpp"
#include "hooks/approval.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"

namespace qv::commands::config::approvals {

Result<void> handle_approvals_add(bool all, bool yes) {
  QV_TRY(auto repo, git::Repository::current());
  QV_TRY(auto identity, repo.project_identifier());
  QV_TRY(auto approvals, load_approvals());
  QV_TRY(auto project, require_project_config(repo));
  auto items = hooks::collect_project_commands(project);
  if (items.empty()) {
    output::eprintln(styling::info_message("No commands configured in project"));
    return {};
  }
  // With `all`, commands approved earlier stay in the list and are confirmed again.
  if (!all) {
    items = hooks::filter_unapproved(items, approvals, identity);
    if (items.empty()) {
      output::eprintln(styling::info_message("All commands already approved"));
      return {};
    }
  }
  // `yes` skips the question, but the list is still printed so the user sees what gets approved.
  if (yes) {
    hooks::print_approvals_add_list(items, identity.identifier);
  } else {
    QV_TRY(bool accepted, hooks::ask_approvals_add(items, identity.identifier));
    // Declining is a normal ending: nothing is saved and the result is a success.
    if (!accepted) {
      output::eprintln(styling::info_message("Commands declined"));
      return {};
    }
  }
  QV_TRY(auto path, qv::config::approvals::require_approvals_path());
  QV_TRY_VOID(approvals.approve_commands(identity.identifier, hooks::approval_templates(items), path)
                  .context("Failed to save command approval"));
  output::eprintln(styling::success_message("Commands approved & saved to config"));
  return {};
}

}  // namespace qv::commands::config::approvals
