/*
 * Shows and clears the caches kept for a repository. The render functions write a heading and then
 * their content or a none marker to a shared page string, and share one signature so that
 * write_sections can take them as a list. The JSON path reads the same stores but builds its own
 * rows. A clear step deletes its entries and returns whether it printed a line, which lets
 * handle_cache_clear say that there was nothing to clear.
 */
#include "commands/config/state/caches.hpp"

#include <fmt/format.h>

#include "cache/git_results.hpp"
#include "cache/kinds.hpp"
#include "cache/store.hpp"
#include "commands/config/state/age.hpp"
#include "commands/config/state/keys.hpp"
#include "commands/config/state/page.hpp"
#include "commands/listing/ci_status/display.hpp"
#include "git/repository/tool_state.hpp"
#include "output/json.hpp"
#include "styling/format.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

namespace {

using Json = nlohmann::ordered_json;
using git::Repository;

// The first line of a summary, trimmed, at most 40 characters.
std::string summary_cell(std::string_view summary) {
  // Without a line break find gives npos and substr takes the whole text. The carriage return of a
  // CRLF ending is dropped next.
  std::string_view first = summary.substr(0, summary.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return cell(truncate_with_ellipsis(utils::trim_unicode(first), 40));
}

}  // namespace

std::string truncate_with_ellipsis(std::string_view text, size_t max) {
  if (utils::code_point_count(text) <= max) return std::string(text);
  // Three characters are set aside for the dots: with max 40, a text of 41 characters keeps 37.
  size_t keep = max < 3 ? 0 : max - 3;
  size_t pos = 0;
  // Steps by decoded characters rather than bytes, so the cut does not fall inside a character
  // that takes several bytes.
  for (size_t n = 0; n < keep && pos < text.size(); ++n) {
    size_t len = 1;
    (void)styling::text::decode(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos)) + "...";
}

std::optional<std::string> stored_previous_branch(const Repository& repo) {
  auto v = repo.config_value("quorvel.history");
  // Tested from the outside in, since each dereference relies on the check before it: the read
  // worked, the key is set, the value is not empty.
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

void render_previous_branch(std::string& page, const Repository& repo) {
  write_heading(page, "PREVIOUS BRANCH");
  auto previous = stored_previous_branch(repo);
  if (previous)
    write_gutter(page, shown(*previous));
  else
    write_none(page);
}

void render_ci_cache_table(std::string& page, const Repository& repo) {
  write_heading(page, "CI STATUS CACHE");
  auto entries = cache::list_ci_cache_entries(repo.git_common_dir());
  auto max = cache::read_max_pr_number(repo.git_common_dir());
  // The largest number is read apart from the entries, so one can exist without the other. With a
  // number but no entries the page says "(no entries)" and then the number; the none marker needs
  // both to be missing.
  if (!entries.empty()) {
    size_t width = repo.short_hash_length();
    Rows rows;
    for (const auto& e : entries) {
      // An entry may hold no status, which the table shows as the word none.
      std::string status(e.status ? listing::ci_status::display_word(e.status->ci_status) : "none");
      // substr stops at the end of the text, so a head shorter than width is shown whole.
      rows.push_back({cell(e.branch), status, format_age(e.checked_at), cell(e.head.substr(0, width))});
    }
    write_table(page, {"Branch", "Status", "Age", "Head"}, rows);
  } else if (max) {
    write_gutter(page, "(no entries)");
  }
  if (max) write_gutter(page, fmt::format("largest PR/MR number: {}", *max));
  if (entries.empty() && !max) write_none(page);
}

void render_summary_cache_table(std::string& page, const Repository& repo) {
  write_heading(page, "SUMMARY CACHE");
  auto entries = cache::list_summary_cache_entries(repo.git_common_dir());
  if (entries.empty()) return write_none(page);
  Rows rows;
  for (const auto& e : entries) rows.push_back({cell(e.branch), summary_cell(e.summary), format_age(e.generated_at)});
  write_table(page, {"Branch", "Summary", "Age"}, rows);
}

// Adds the git result entries and the picker previews, the two groups that
// clear_git_commands_cache also adds up.
uint64_t git_commands_cache_count(const Repository& repo) {
  const auto& dir = repo.git_common_dir();
  return cache::count_git_result_entries(dir) + cache::count_entries(cache::cache_dir(dir, cache::kPickerPreview));
}

void render_git_cache_table(std::string& page, const Repository& repo) {
  write_heading(page, "GIT COMMANDS CACHE");
  uint64_t n = git_commands_cache_count(repo);
  if (n == 0) return write_none(page);
  write_gutter(page, fmt::format("{} {}", n, n == 1 ? "entry" : "entries"));
}

void render_hints(std::string& page, const Repository& repo) {
  write_heading(page, "HINTS");
  auto names = git::shown_hints(repo);
  if (names.empty()) return write_none(page);
  for (const auto& name : names) write_gutter(page, shown(name));
}

// Without entries this is an empty array, not null.
Json ci_rows_json(const Repository& repo) {
  Json rows = Json::array();
  for (const auto& e : cache::list_ci_cache_entries(repo.git_common_dir()))
    rows.push_back(listing::ci_status::ci_cache_entry_json(e.branch, e));
  return rows;
}

// Carries the full summary and the raw time, where the table shows a shortened first line and a
// relative age.
Json summary_rows_json(const Repository& repo) {
  Json rows = Json::array();
  for (const auto& e : cache::list_summary_cache_entries(repo.git_common_dir())) {
    Json row = Json::object();
    row["branch"] = e.branch;
    row["summary"] = e.summary;
    row["generated_at"] = e.generated_at;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<void> handle_cache_show(bool json) {
  QV_TRY(Repository repo, Repository::current());
  if (json) {
    Json out = Json::object();
    auto previous = stored_previous_branch(repo);
    // A missing value is written as null, so the key is present either way; max_pr_number below
    // does the same.
    out["previous_branch"] = previous ? Json(*previous) : Json(nullptr);
    out["ci_status"] = ci_rows_json(repo);
    auto max = cache::read_max_pr_number(repo.git_common_dir());
    out["max_pr_number"] = max ? Json(*max) : Json(nullptr);
    out["summaries"] = summary_rows_json(repo);
    out["git_commands_cache"] = git_commands_cache_count(repo);
    out["hints"] = git::shown_hints(repo);
    return output::json::print_json(out);
  }
  std::string page;
  write_sections(page, repo,
                 {render_previous_branch, render_ci_cache_table, render_summary_cache_table, render_git_cache_table,
                  render_hints});
  return show_page(page);
}

// Turns the count from clear_ci_cache into the printed line and yes-or-no answer that
// run_clear_steps works with.
Result<bool> clear_ci_step(const Repository& repo) {
  QV_TRY(uint64_t n, clear_ci_cache(repo));
  return print_cleared(n, "CI cache entry", "CI cache entries");
}

Result<bool> clear_summary_cache(const Repository& repo) {
  QV_TRY(size_t n, cache::clear_summaries(repo.git_common_dir()));
  return print_cleared(n, "summary cache entry", "summary cache entries");
}

// Two stores are cleared and reported as one sum, so 3 results and 2 previews count as 5. If the
// second clearing fails, the first has already happened and no line is printed for it.
Result<bool> clear_git_commands_cache(const Repository& repo) {
  QV_TRY(size_t results, cache::clear_git_result_entries(repo.git_common_dir()));
  QV_TRY(size_t previews, cache::clear_preview_cache(repo.git_common_dir()));
  return print_cleared(results + previews, "git commands cache entry", "git commands cache entries");
}

Result<bool> clear_all_hints(const Repository& repo) {
  QV_TRY(size_t n, git::clear_hints(repo));
  return print_cleared(n, "hint", "hints");
}

Result<void> handle_cache_clear() {
  QV_TRY(Repository repo, Repository::current());
  QV_TRY(bool printed, run_clear_steps(repo, {clear_previous_branch, clear_ci_step, clear_summary_cache,
                                               clear_git_commands_cache, clear_all_hints}));
  // Appears when no step printed a line of its own.
  if (!printed) print_info("No cache to clear");
  return {};
}

}  // namespace qv::commands::config::state
