/*
 * Prints the current worktree's status as a JSON document, as the agent's line or as a plain line,
 * whichever `run` is asked for. Both line forms get the row's cells from row_cells and pass them
 * to line_of, which fits, joins and cuts them; the JSON form uses the same current_worktree_item
 * and collect_row but builds a document. When no repository can be opened, the JSON form returns
 * an error, while the line forms carry on without the row's cells.
 */
#include "commands/statusline/statusline.hpp"

#include <string>
#include <vector>

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/columns.hpp"
#include "commands/statusline/claude_code.hpp"
#include "commands/statusline/reset_time.hpp"
#include "config_expansion/filters.hpp"
#include "config_expansion/worktree_path.hpp"
#include "commands/listing/json_output/build.hpp"
#include "commands/listing/json_v2/build.hpp"
#include "commands/listing/model/status_symbols.hpp"
#include "commands/listing/model/statusline_segment.hpp"
#include "commands/listing/statusline.hpp"
#include "config/deprecation/migrate.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"
#include "styling/color.hpp"
#include "styling/line.hpp"
#include "styling/style.hpp"
#include "styling/terminal.hpp"

namespace qv::commands::statusline {
namespace {

using listing::model::ListItem;
using listing::model::StatuslineSegment;
using listing::model::TaskKind;
using listing::model::TaskSet;
using Segments = std::vector<StatuslineSegment>;

// Every task of a row but the summary; the URL probe only with a template.
TaskSet task_set(const std::optional<std::string>& url_template) {
  TaskSet set = TaskSet::all();
  set.erase(TaskKind::SummaryGenerate);
  if (!url_template) set.erase(TaskKind::UrlStatus);
  return set;
}

Result<void> collect_row(const git::Repository& repo, ListItem& row, const std::optional<std::string>& url_template) {
  // The same template goes into the context and decides the task set, so the URL probe is never
  // scheduled without a template.
  listing::collect::TaskContext context;
  context.url_template = url_template;
  context.task_set = task_set(url_template);
  return listing::collect::populate_item(repo, row, std::move(context));
}

int schema_number(const git::Repository& repo) {
  auto setting = git::resolved_project_settings(repo).list.json_schema;
  // Only an explicit 1 selects the old schema; an unset or other value means 2.
  return setting && *setting == 1 ? 1 : 2;
}

Result<void> run_json() {
  auto opened = git::Repository::current();
  // An error that already says there is no repository goes out unchanged; any other failure to
  // open gets that context added.
  if (!opened && git::repository::outside_repository(opened.error())) return std::move(opened).error();
  if (!opened) return std::move(opened).error().context(std::string(git::repository::kNotInRepository));
  const git::Repository& repo = *opened;
  const int schema = schema_number(repo);
  auto url_template = listing::collect::project_list_url(repo);
  git::WorkingTree tree = repo.current_worktree();
  // A directory that is no worktree is not an error here: the reader still gets a valid document,
  // with no items. The unlisted worktree below is treated the same way.
  if (!tree.git_dir()) return print_json(schema, repo, true, false);
  QV_TRY(auto found, current_worktree_item(repo, tree));
  if (!found) return print_json(schema, repo, true, false);
  ListItem& row = *found;
  QV_TRY_VOID(collect_row(repo, row, url_template));

  // Holds the variables of this row's branch at most, and stays empty when the row has no short
  // branch name or the branch has no variables.
  listing::json_v2::BranchVars vars;
  if (auto name = row.branch_ref.short_name())
    if (auto own = git::branch_vars(repo, *name); !own.empty()) vars.emplace(std::string(*name), std::move(own));
  auto platform = git::forge_platform(repo);
  const std::vector<std::string> no_columns;
  if (schema == 1) {
    listing::json_output::ItemContext ctx{vars, git::git_repo_info(repo), platform, no_columns};
    return output::json::print_json(list_json::to_json(std::vector{listing::json_output::from_list_item(row, ctx)}));
  }
  auto default_branch = repo.default_branch();
  listing::json_v2::ItemContext ctx{vars, default_branch, true, false, platform, no_columns};
  auto item = listing::json_v2::from_list_item(row, ctx);
  // The `true` and `false` say that CI was requested and the summary was not. They must agree with
  // task_set, which removes the summary task and keeps the CI one, and with the print_json calls
  // above.
  return output::json::print_json(
      list_json::to_json(listing::json_v2::envelope_of(repo, default_branch, true, false, {std::move(item)})));
}

// The cell carries the Branch kind and that column's own priority, so it is ranked like the
// regular branch cell.
StatuslineSegment branch_cell(std::string name) {
  const auto branch = listing::layout::ColumnKind::Branch;
  return {listing::model::escape_cell_text(name), branch, listing::columns::builtin_column(branch).priority};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never matched again. `from`
  // must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The fitted, joined and cut line; empty when there is no cell.
std::string line_of(Segments cells) {
  // Returning before the reset and space are added lets callers tell that there is nothing to
  // print.
  if (cells.empty()) return {};
  auto size = styling::terminal_size();
  std::optional<size_t> width;
  if (size) width = size->columns;
  // At 80 columns the cells are fitted to 74 and the whole line is cut at 75, the extra column
  // being the leading space. Below 6 columns the limit is 0, since the unsigned subtraction would
  // wrap to a huge width. Without a known terminal size the line is neither fitted nor cut.
  if (width) cells = StatuslineSegment::fit_to_width(std::move(cells), *width >= 6 ? *width - 6 : 0);
  std::string joined = StatuslineSegment::join(cells);
  // A dim cell after a coloured one starts from a full reset.
  const std::string color_off = styling::Style().fg(styling::colors::white).closing();
  const std::string dim_on = styling::Style().dim().escape();
  replace_all(joined, color_off + dim_on, std::string(styling::kReset) + dim_on);
  // The leading reset keeps styling left active in the terminal from colouring the line.
  std::string line = std::string(styling::kReset) + " " + joined;
  if (width) line = styling::line::truncate_to_width(line, *width >= 5 ? *width - 5 : 0);
  return line;
}

// `collected` is empty when the cells are only a bare branch cell or none, and then
// run_claude_code leaves them as they are.
struct RowCells {
  Segments cells;
  std::optional<ListItem> collected;  // the row, when it was collected
};

// The row's cells, when the tree is a worktree of the repository.
Result<RowCells> row_cells(const git::Repository& repo, const git::WorkingTree& tree) {
  if (!tree.git_dir()) return RowCells{};
  QV_TRY(auto found, current_worktree_item(repo, tree));
  // A tree the repository does not list can still name a branch, so that name alone is shown.
  if (!found) {
    if (auto branch = tree.branch()) return RowCells{{branch_cell(*branch)}, std::nullopt};
    return RowCells{};
  }
  // Without a default branch the collection is skipped altogether, and the branch name, or "HEAD"
  // when there is none, is the only cell.
  if (!repo.default_branch()) {
    auto name = found->branch_name();
    return RowCells{{branch_cell(name ? std::string(*name) : "HEAD")}, std::nullopt};
  }
  QV_TRY_VOID(collect_row(repo, *found, listing::collect::project_list_url(repo)));
  // The cells must be built before `found` is moved into the result.
  Segments cells = listing::model::statusline_segments(*found);
  return RowCells{std::move(cells), std::move(found)};
}

// Whether the directory cell already names the row's branch: the worktree sits at its
// branch's template path and the directory's last piece holds the sanitised name.
bool directory_names_branch(const git::Repository& repo, const ListItem& row, const std::string& dir_text) {
  auto branch = row.branch_name();
  if (!row.is_worktree() || !branch) return false;
  const auto& at = row.worktree_path();
  // The repository's own root never counts, even if the template would place the branch there.
  if (auto root = repo.worktree_root(); root && path::same_path(at, *root)) return false;
  auto rendered =
      config_expansion::format_worktree_path(config_expansion::worktree_path_template_of(repo), repo, *branch);
  // A template that cannot be rendered counts as no match, so the branch cell stays and the name
  // is not lost.
  if (!rendered || !path::same_path(at, *rendered)) return false;
  return names_branch(dir_text, config_expansion::sanitize_branch_name(*branch));
}

Result<void> run_claude_code() {
  auto repo = git::Repository::current();
  auto record = read_record();
  std::optional<git::WorkingTree> tree;
  if (repo) {
    // The record's directory takes precedence over the process's own, though the repository is
    // still the one opened from the process's side.
    if (record) tree.emplace(path::canonicalize_lenient(record->current_dir), *repo);
    else tree.emplace(repo->current_worktree());
  }
  std::filesystem::path dir;
  if (record) dir = record->current_dir;
  else if (tree) dir = tree->path();
  else {
    std::error_code ec;
    // On failure this overload returns an empty path instead of throwing; the directory text is
    // then empty and its cell is left out.
    dir = std::filesystem::current_path(ec);
  }
  std::string dir_text = listing::model::escape_cell_text(format_dir(dir, path::home_dir()));
  Segments cells;
  if (!dir_text.empty()) cells.push_back({dir_text, kAgentCell, 0});
  if (tree) {
    QV_TRY(auto row, row_cells(*repo, *tree));
    // Showing the branch again after a directory that already names it would waste width, so its
    // cell is removed before the row joins the line.
    if (row.collected && directory_names_branch(*repo, *row.collected, dir_text))
      std::erase_if(row.cells, [](const StatuslineSegment& s) { return s.kind == listing::layout::ColumnKind::Branch; });
    cells.insert(cells.end(), row.cells.begin(), row.cells.end());
  }
  if (record) {
    if (record->model) cells.push_back({listing::model::escape_cell_text(*record->model), kAgentCell, 1});
    if (record->context_used) cells.push_back({context_text(*record->context_used), kAgentCell, 2});
    if (!record->windows.empty()) {
      // The unsigned clock value is capped before the cast so that it cannot become negative.
      auto now = static_cast<int64_t>(std::min<uint64_t>(utils::now_epoch_secs(), INT64_MAX));
      if (auto pace = pace_cell(record->windows, now, use_24_hour_clock())) cells.push_back(std::move(*pace));
    }
  }
  std::string line = line_of(std::move(cells));
  if (!line.empty()) output::println(line);
  return ok();
}

Result<void> run_line() {
  Segments cells;
  // A repository that cannot be opened leaves no cells, so nothing is printed and the command
  // still succeeds.
  if (auto repo = git::Repository::current()) {
    git::WorkingTree tree = repo->current_worktree();
    QV_TRY(auto row, row_cells(*repo, tree));
    cells = std::move(row.cells);
  }
  std::string line = line_of(std::move(cells));
  if (!line.empty()) output::println(line);
  return ok();
}

}  // namespace

Result<std::optional<ListItem>> current_worktree_item(const git::Repository& repo, const git::WorkingTree& tree) {
  QV_TRY(auto root, tree.root_checked());
  // Both sides go through the same canonicalisation, so two spellings of one directory compare
  // equal.
  const auto top = path::canonicalize_lenient(root);
  QV_TRY(const auto* records, git::list_worktrees(repo));
  for (const auto& record : *records) {
    const auto at = path::canonicalize_lenient(record.path);
    if (at != top) continue;
    bool is_main = false;
    // If the primary worktree cannot be determined, the row simply does not count as the main one;
    // the lookup's error is not passed on.
    if (auto primary = git::primary_worktree(repo); primary && *primary)
      is_main = path::canonicalize_lenient(**primary) == at;
    std::optional<std::filesystem::path> main;
    if (is_main) main = record.path;
    return std::optional<ListItem>(
        listing::model::worktree_item(record, git::BranchRef::from_worktree(record), main, record.path, false, {}));
  }
  return std::optional<ListItem>();
}

Result<void> print_json(int schema, const git::Repository& repo, bool ci_requested, bool summary_requested) {
  if (schema == 1) return output::json::print_json(output::json::Json::array());
  return output::json::print_json(
      list_json::to_json(listing::json_v2::envelope_of(repo, std::nullopt, ci_requested, summary_requested, {})));
}

Result<void> run(cli::StatuslineFormat format) {
  (void)config::deprecation::CONFIG_WARNINGS_SUPPRESSED.set(true);
  // Set before any format runs, because the line is usually read through a pipe, where colour
  // would otherwise tend to be off.
  styling::set_color_override(true);
  if (format == cli::StatuslineFormat::Json) return run_json();
  if (format == cli::StatuslineFormat::ClaudeCode) return run_claude_code();
  return run_line();
}

}  // namespace qv::commands::statusline
