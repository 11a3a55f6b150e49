/*
 * Shows all stored state of a repository together, either as one text page or as one JSON
 * document. handle_state_get opens the repository and picks the form. The page is built by render
 * functions that append to a shared string, and the document by helpers that return JSON values.
 * Either is printed only once it is complete, so an error in listing logs or trash leaves no
 * partial output.
 */
#include "commands/config/state/overview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cache/kinds.hpp"
#include "commands/config/state/age.hpp"
#include "commands/config/state/caches.hpp"
#include "commands/config/state/entries.hpp"
#include "commands/config/state/logs.hpp"
#include "commands/config/state/markers.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/tool_state.hpp"
#include "output/json.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

namespace {

using Json = nlohmann::ordered_json;
using git::Repository;

void render_default_branch(std::string& page, const Repository& repo) {
  write_heading(page, "DEFAULT BRANCH");
  auto stored = git::stored_default_branch(repo);
  if (!stored) return write_none(page);
  write_gutter(page, shown(*stored));
  auto remote = git::primary_remote_head_branch(repo);
  // The warning needs a known remote head that differs from the stored branch. `remote` pairs the
  // remote's name with its head branch, so both are at hand for the message.
  if (!remote || remote->second == *stored) return;
  const auto& [name, branch] = *remote;
  write_line(page, styling::warning_message(fmt::format("Cached branch differs from {} ({})",
                                                        bold_shown(name + "/HEAD"), bold_shown(branch))));
  write_line(page, styling::hint_message(fmt::format(
                       "To adopt it, run {}; to re-detect, run {}",
                       styling::underline("qv config state default-branch set " + shown(branch)),
                       styling::underline("qv config state default-branch clear"))));
}

void render_markers(std::string& page, const Repository& repo) {
  write_heading(page, "BRANCH MARKERS");
  auto markers = read_branch_markers(repo);
  if (markers.empty()) return write_none(page);
  write_table(page, {"Branch", "Marker", "Age"}, marker_table_rows(markers));
}

void render_vars(std::string& page, const Repository& repo) {
  write_heading(page, "VARS");
  Rows rows;
  for (const auto& [branch, vars] : git::all_branch_vars(repo))
    for (const auto& [key, value] : vars) rows.push_back({cell(branch), cell(key), cell(truncate_with_ellipsis(value, 40))});
  if (rows.empty()) return write_none(page);
  write_table(page, {"Branch", "Key", "Value"}, rows);
}

// Unlike the other sections defined here it can fail, since it reads a directory. The heading is
// then already in `page`, but show_state_page drops the page along with it.
Result<void> render_trash(std::string& page, const Repository& repo) {
  write_line(page, styling::cyan_label("TRASH", "@ " + path::format_path_for_display(repo.trash_dir())));
  QV_TRY(auto entries, list_trash_entries(repo));
  if (entries.empty()) {
    write_none(page);
    return {};
  }
  write_table(page, {"Entry", "Age"}, trash_table_rows(entries));
  return {};
}

Result<void> show_state_page(const Repository& repo) {
  std::string page;
  // write_sections takes the render functions that return nothing. The log and trash sections
  // return a Result, so they are called separately below, with the blank lines between them added
  // by hand.
  write_sections(page, repo,
                 {render_default_branch, render_previous_branch, render_markers, render_vars, render_ci_cache_table,
                  render_summary_cache_table, render_git_cache_table, render_hints});
  page += '\n';
  QV_TRY_VOID(render_log_sections(page, repo));
  page += '\n';
  QV_TRY_VOID(render_trash(page, repo));
  return show_page(page);
}

// ordered_json keeps insertion order, so the order of the assignments is the order of the members
// in the output. A value that is not stored appears as null and its member is not left out.
Result<void> print_state_document(const Repository& repo) {
  Json out = Json::object();
  auto stored = git::stored_default_branch(repo);
  out["default_branch"] = stored ? Json(*stored) : Json(nullptr);
  auto remote = git::primary_remote_head_branch(repo);
  out["remote_head_branch"] = remote ? Json(remote->second) : Json(nullptr);
  auto previous = stored_previous_branch(repo);
  out["previous_branch"] = previous ? Json(*previous) : Json(nullptr);
  out["markers"] = marker_rows_json(read_branch_markers(repo));
  out["ci_status"] = ci_rows_json(repo);
  auto max = cache::read_max_pr_number(repo.git_common_dir());
  out["max_pr_number"] = max ? Json(*max) : Json(nullptr);
  out["summaries"] = summary_rows_json(repo);
  out["git_commands_cache"] = git_commands_cache_count(repo);
  out["vars"] = var_rows_json(git::all_branch_vars(repo));
  // Listing the logs gives three arrays in one call; they are moved out because `logs` is not used
  // again.
  QV_TRY(LogArrays logs, list_log_files(repo));
  out["command_log"] = std::move(logs.command_log);
  out["hook_output"] = std::move(logs.hook_output);
  out["diagnostic"] = std::move(logs.diagnostic);
  out["hints"] = git::shown_hints(repo);
  QV_TRY(auto trash, list_trash_entries(repo));
  out["trash"] = trash_rows_json(trash);
  return output::json::print_json(out);
}

}  // namespace

// A missing trash directory gives an empty list, not an error. Entries of every kind are kept,
// since nothing here looks at `kind`.
Result<std::vector<TrashEntryInfo>> list_trash_entries(const Repository& repo) {
  QV_TRY(auto listed, list_real_dir(repo.git_common_dir(), {"qv", "trash"}));
  std::vector<TrashEntryInfo> out;
  if (!listed) return out;
  for (const auto& e : *listed)
    out.push_back({e.modified_at, utils::utf8_lossy(e.name), utils::utf8_lossy((repo.trash_dir() / e.name).string())});
  std::stable_sort(out.begin(), out.end(), [](const TrashEntryInfo& a, const TrashEntryInfo& b) {
    // Comparing optionals puts an empty one below any time, so with ">" entries without a time
    // come last: 5, none, 9 becomes 9, 5, none.
    if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
    return a.name < b.name;
  });
  return out;
}

Rows trash_table_rows(const std::vector<TrashEntryInfo>& entries) {
  Rows rows;
  // An entry without a modification time shows "?" here and null in trash_rows_json.
  for (const auto& e : entries) rows.push_back({cell(e.name), e.modified_at ? format_age(*e.modified_at) : "?"});
  return rows;
}

Json trash_rows_json(const std::vector<TrashEntryInfo>& entries) {
  Json rows = Json::array();
  for (const auto& e : entries) {
    Json row = Json::object();
    row["name"] = e.name;
    row["path"] = e.path;
    row["modified_at"] = e.modified_at ? Json(*e.modified_at) : Json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Flattens the nested map into one row per variable, repeating the branch name; a branch without
// variables gives no row.
Json var_rows_json(const git::BranchState& vars) {
  Json rows = Json::array();
  for (const auto& [branch, values] : vars)
    for (const auto& [key, value] : values) {
      Json row = Json::object();
      row["branch"] = branch;
      row["key"] = key;
      row["value"] = value;
      rows.push_back(std::move(row));
    }
  return rows;
}

Result<void> handle_state_get(cli::ListFormat format) {
  QV_TRY(Repository repo, Repository::current());
  // Only the JSON format selects the document; any other value gets the text page.
  if (format == cli::ListFormat::Json) return print_state_document(repo);
  return show_state_page(repo);
}

}  // namespace qv::commands::config::state
