/*
 * Chooses between the JSON and the text report, for the current repository or for none. The text
 * path appends section after section to one string, so an error passed up by a section ends the
 * command before the pager opens.
 */
#include "commands/config/show/show.hpp"

#include "app_error/app_error.hpp"
#include "commands/config/show/agents.hpp"
#include "commands/config/show/diagnostics.hpp"
#include "commands/config/show/json_report.hpp"
#include "commands/config/show/sections.hpp"
#include "commands/config/show/shell_section.hpp"
#include "git/repository/repository.hpp"
#include "help/pager.hpp"

namespace qv::commands::config::show {

namespace {

Result<void> handle_text_report(const git::Repository* repo, bool full) {
  std::string out;
  auto system = render_system_config(out);
  QV_TRY(bool user_problem, render_user_config(out, repo, system.shown));
  QV_TRY(bool project_problem, render_project_config(out, repo));
  bool approvals_problem = render_approvals(out, repo);
  QV_TRY_VOID(render_shell_integration(out));
  QV_TRY_VOID(render_agent_sections(out));
  if (full) {
    out += "\n";
    QV_TRY_VOID(render_diagnostics(out, repo));
  }
  out += "\n";
  QV_TRY_VOID(render_other(out));
  QV_TRY_VOID(help::pager::show_in_pager(out, true));
  // Problems are collected as flags rather than returned at once, so the reader gets the whole
  // report before the failing status.
  if (system.problem || user_problem || project_problem || approvals_problem)
    return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{1}));
  return ok();
}

}  // namespace

Result<void> handle_config_show(bool full, bool json) {
  auto opened = git::Repository::current();
  // Borrowed from opened, which must outlive both handlers; null when no repository could be
  // opened.
  const git::Repository* repo = opened ? &*opened : nullptr;
  if (json) return handle_json_report(repo);
  return handle_text_report(repo, full);
}

}  // namespace qv::commands::config::show
