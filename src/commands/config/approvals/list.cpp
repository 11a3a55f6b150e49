/*
 * Shows the current project's commands split by approval, followed by approvals whose command is
 * no longer configured. The handler collects the commands, builds one listing from them and the
 * loaded approvals, and then either prints it as JSON or turns the same data into text for the
 * pager. The approvals are read and not changed.
 */
#include <fmt/format.h>

#include "commands/config/approvals/approvals.hpp"
#include "commands/config/approvals/render.hpp"
#include "git/repository/project_config.hpp"
#include "help/pager.hpp"
#include "hooks/approval.hpp"
#include "output/approvals_json.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"
#include "styling/wraps.hpp"

namespace qv::commands::config::approvals {

namespace {

// Pairs each command with its approval state, looked up by the template text and not by the
// command's name, so a command whose text was edited is looked up anew under the new text.
output::json::ApprovalsListing listing_of(const std::vector<hooks::ApprovalItem>& items,
                                          const qv::config::Approvals& approvals,
                                          const qv::config::ProjectIdentity& identity) {
  output::json::ApprovalsListing listing;
  for (const auto& item : items)
    listing.commands.push_back(output::json::ApprovalCommand{std::string(hooks::command_phase_name(item.phase)), item.name,
                                                             item.template_,
                                                             approvals.is_command_approved(identity, item.template_)});
  // Staleness is judged against the templates of these items; with no items the approvals are
  // compared with an empty list.
  listing.stale = approvals.stale_commands(identity, hooks::approval_templates(items));
  return listing;
}

std::string text_listing(const std::vector<hooks::ApprovalItem>& items, const std::vector<std::string>& stale,
                         const qv::config::Approvals& approvals, const qv::config::ProjectIdentity& identity) {
  std::string page;
  // Without configured commands both sections are left out, and the page can consist of the stale
  // part alone. With commands, both titles appear: if 3 of 3 are approved, UNAPPROVED still shows
  // "(none)".
  if (!items.empty()) {
    std::vector<hooks::ApprovalItem> approved, unapproved;
    // The order in which the commands were collected is kept within both groups.
    for (const auto& item : items)
      (approvals.is_command_approved(identity, item.template_) ? approved : unapproved).push_back(item);
    render_command_section(page, "APPROVED", styling::dim("○"), approved);
    page += '\n';
    render_command_section(page, "UNAPPROVED", styling::colored(styling::colors::cyan, "❯"), unapproved);
  }
  if (!stale.empty()) {
    // The blank line is a separator, so it is added only when the sections came first.
    if (!page.empty()) page += '\n';
    page += styling::warning_message("Approved commands no longer in project config:") + "\n";
    for (const auto& command : stale) page += shell_gutter(command);
    page += styling::hint_message("To clear stale approvals, run " +
                                  styling::underline("qv config approvals clear --stale")) +
            "\n";
  }
  return page;
}

}  // namespace

Result<void> handle_approvals_list(bool json) {
  QV_TRY(auto repo, git::Repository::current());
  QV_TRY(auto identity, repo.project_identifier());
  QV_TRY(auto approvals, load_approvals());
  QV_TRY(auto project, git::project_config(repo));
  std::vector<hooks::ApprovalItem> items;
  // A project without a config file is no error here, unlike in require_project_config: the items
  // stay empty and approvals left over from an earlier config can still be listed.
  if (project) items = hooks::collect_project_commands(*project);
  auto listing = listing_of(items, approvals, identity);
  // JSON is printed before the check for emptiness, so a script gets a listing even when there is
  // nothing in it.
  if (json) return output::json::print_json(output::json::to_json(listing)).context("Failed to serialize to JSON");
  if (items.empty() && listing.stale.empty()) {
    output::eprintln(styling::info_message("No commands configured in project"));
    return {};
  }
  return help::pager::show_in_pager(text_listing(items, listing.stale, approvals, identity), true);
}

}  // namespace qv::commands::config::approvals
