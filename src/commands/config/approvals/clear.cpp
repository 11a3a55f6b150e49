/*
 * Takes approvals away at one of three scopes: commands gone from the current project's config,
 * the current project's own entries, or the approvals of every project. The handler loads the
 * approvals once and hands that object to one of three helpers, which look for something to
 * remove, resolve the file's path and call the matching method on the object. Finding nothing to
 * clear is a success with an info message. Messages go to stderr.
 */
#include <fmt/format.h>

#include "commands/config/approvals/approvals.hpp"
#include "commands/config/approvals/render.hpp"
#include "config/loading/locations.hpp"
#include "hooks/approval.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"

namespace qv::commands::config::approvals {

namespace {

std::string count_of(size_t n, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

// The templates still in the project config decide what is stale, so a missing config is an error
// here; treating it as an empty one would make the project's approvals look stale. The message
// counts and prints what the call returned as removed.
Result<void> clear_stale(qv::config::Approvals& approvals) {
  QV_TRY(auto repo, git::Repository::current());
  QV_TRY(auto identity, repo.project_identifier());
  QV_TRY(auto project, require_project_config(repo));
  auto templates = hooks::approval_templates(hooks::collect_project_commands(project));
  QV_TRY(auto path, qv::config::approvals::require_approvals_path());
  QV_TRY(auto removed, approvals.clear_stale(identity, templates, path).context("Failed to clear stale approvals"));
  if (removed.empty()) {
    output::eprintln(styling::info_message("No stale approvals to clear for this project"));
    return {};
  }
  std::string text = styling::success_message(
      fmt::format("Cleared {} for this project:", count_of(removed.size(), "stale approval", "stale approvals"))) + "\n";
  for (const auto& command : removed) text += shell_gutter(command);
  output::eprint(text);
  return {};
}

Result<void> clear_global(qv::config::Approvals& approvals) {
  size_t count = 0;
  // Entries with an empty command list are not counted, so a file holding nothing else reports
  // that there is nothing to clear and is left as it is.
  for (const auto& [key, project] : approvals.projects)
    if (!project.approved_commands.empty()) ++count;
  if (count == 0) {
    output::eprintln(styling::info_message("No approvals to clear"));
    return {};
  }
  QV_TRY(auto path, qv::config::approvals::require_approvals_path());
  QV_TRY_VOID(approvals.clear_all(path).context("Failed to clear approvals"));
  output::eprintln(styling::success_message("Cleared approvals for " + count_of(count, "project", "projects")));
  return {};
}

// Looks the keys up literally, so approvals under a `*` entry that merely matches the project are
// left out. With 2 commands under the identifier and 1 under the alternative the result is 3; a
// command approved under both counts twice.
size_t literal_count(const qv::config::Approvals& approvals, const qv::config::ProjectIdentity& identity) {
  auto count = [&](const std::string& key) -> size_t {
    auto it = approvals.projects.find(key);
    return it == approvals.projects.end() ? 0 : it->second.approved_commands.size();
  };
  return count(identity.identifier) + (identity.alternative ? count(*identity.alternative) : 0);
}

Result<void> clear_project(qv::config::Approvals& approvals) {
  QV_TRY(auto repo, git::Repository::current());
  QV_TRY(auto identity, repo.project_identifier());
  size_t count = literal_count(approvals, identity);
  if (count == 0) {
    output::eprintln(styling::info_message("No approvals to clear for this project"));
    // A project without approvals of its own can still be covered by a pattern entry, so the note
    // is due here too.
    return print_pattern_note(approvals, identity);
  }
  // The copy keeps the entries as they were loaded, so the closing note does not depend on what
  // revoke_project does to the object.
  qv::config::Approvals loaded = approvals;
  QV_TRY(auto path, qv::config::approvals::require_approvals_path());
  QV_TRY_VOID(approvals.revoke_project(identity, path).context("Failed to clear project approvals"));
  output::eprintln(styling::success_message(
      fmt::format("Cleared {} for this project", count_of(count, "approval", "approvals"))));
  return print_pattern_note(loaded, identity);
}

}  // namespace

Result<void> handle_approvals_clear(bool global, bool stale) {
  QV_TRY(auto approvals, load_approvals());
  // The order matters when both flags are set: stale wins over global.
  if (stale) return clear_stale(approvals);
  if (global) return clear_global(approvals);
  return clear_project(approvals);
}

}  // namespace qv::commands::config::approvals
