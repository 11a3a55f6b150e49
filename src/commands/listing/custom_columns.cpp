/*
 * Turns the configured custom columns into one text cell per column for each list row.
 * load_columns checks the configuration and fixes the column order; render_rows compiles each
 * template once and renders it against each row, and render_cells feeds it from list items and
 * stores the results back. Cells carry no column name, so rows and columns are matched by position
 * alone and no step may skip an entry. A bad configuration is returned as an error, while a
 * template that fails afterwards costs only its cell and a debug event.
 */
#include "commands/listing/custom_columns.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/listing/model/item.hpp"
#include "config_expansion/checks.hpp"
#include "config_expansion/environment.hpp"
#include "errors/debug_repr.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "tmpl/environment.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::custom_columns {

namespace {

constexpr std::string_view kLogTarget = "quorvel::commands::list::custom_columns";

// Covers 0 to 31 and 127 to 159, so tab (9) and newline (10) count as controls while space (32)
// does not.
bool is_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

// The emptiness test looks at the trimmed name but the control test at the name as configured, so
// a header ending in a newline is refused rather than trimmed.
bool valid_header(std::string_view name) {
  if (utils::trim_unicode(name).empty()) return false;
  for (char32_t cp : utils::code_points(name))
    if (is_control(cp)) return false;
  return true;
}

// Validation and compilation both take the name from here, so a template goes by the same name in
// each: header Env gives list.custom-columns.Env.
std::string template_name(std::string_view header) { return fmt::format("list.custom-columns.{}", header); }

tmpl::Value string_map(const std::map<std::string, std::string>& entries) {
  tmpl::Map m;
  for (const auto& [k, v] : entries) m.set(tmpl::Value(k), tmpl::Value(v));
  return tmpl::Value::map(std::move(m));
}

// The branch's map as a template value, an empty map when the branch has none.
tmpl::Value branch_map(const BranchMaps& maps, const std::string& branch) {
  auto it = maps.find(branch);
  return string_map(it == maps.end() ? std::map<std::string, std::string>{} : it->second);
}

// Callers have already formatted the message when the level is checked; the early return saves
// only the building and sending of the event.
void debug(std::string message, std::vector<logging::Field> fields) {
  if (!logging::enabled(logging::Level::Debug, kLogTarget)) return;
  logging::emit(logging::Event{logging::Level::Debug, kLogTarget, std::move(message), std::move(fields)});
}

}  // namespace

Result<std::vector<CustomColumn>> load_columns(const std::map<std::string, qv::config::ListColumnConfig>& configured,
                                               const git::Repository& repo) {
  // Checked before any single entry, so 257 columns fail on the count even if one of them is also
  // invalid; 256 pass.
  if (configured.size() > kMaxColumns)
    return Error::msg(fmt::format("[list.custom-columns] supports at most {} columns ({} configured)", kMaxColumns,
                                  configured.size()));
  std::vector<CustomColumn> columns;
  // The map iterates in name order, so with several bad entries the one reported is the first by
  // name.
  for (const auto& [name, cfg] : configured) {
    if (!valid_header(name))
      return Error::msg(fmt::format("Invalid [list.custom-columns] name {}: must be non-empty without control characters",
                                    errors::debug_quote(name)));
    // Only an explicit zero is refused; a missing width becomes the default of 40 below.
    if (cfg.width && *cfg.width == 0)
      return Error::msg(fmt::format("Invalid [list.custom-columns.{}] width: must be at least 1", name));
    if (auto checked = qv::config_expansion::validate_template_vars(cfg.template_, repo, template_name(name)); !checked)
      return std::move(checked).error();
    columns.push_back({name, cfg.template_, cfg.width.value_or(kDefaultWidth), cfg.priority.value_or(kDefaultPriority)});
  }
  // Smaller priority numbers come first and names break ties: b at 9, a at 9 and z at 1 end up as
  // z, a, b. Map keys are unique, so no two columns compare equal.
  std::stable_sort(columns.begin(), columns.end(), [](const CustomColumn& a, const CustomColumn& b) {
    return std::tie(a.priority, a.name) < std::tie(b.priority, b.name);
  });
  return columns;
}

std::vector<std::vector<std::string>> render_rows(const std::vector<CustomColumn>& columns,
                                                  const std::vector<RowIdentity>& rows, const BranchMaps& vars,
                                                  const BranchMaps& git_branch, const git::Repository& repo) {
  const tmpl::Environment env = qv::config_expansion::template_environment(repo);
  std::vector<std::optional<tmpl::Template>> compiled;
  bool needs_paths = false;
  for (const auto& column : columns) {
    auto t = env.compile(template_name(column.name), column.template_);
    if (!t) {
      const std::string error = t.error().message();
      debug(fmt::format("[{}] parse failed after validation: {}", column.name, error),
            {{"name", column.name}, {"error", error}});
      // The empty slot keeps compiled[i] paired with columns[i].
      compiled.emplace_back();
      continue;
    }
    // One template that names either variable turns the path work on for the whole call; otherwise
    // it is skipped for each row.
    for (const auto& v : t->undeclared_variables())
      if (v.name == "worktree_path" || v.name == "worktree_name") needs_paths = true;
    compiled.emplace_back(std::move(*t));
  }

  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    tmpl::Context ctx;
    ctx.set("branch", tmpl::Value(row.branch));
    std::string worktree_path, worktree_name;
    if (needs_paths && row.worktree_path) {
      worktree_path = path::to_posix_path(row.worktree_path->string());
      std::filesystem::path name = row.worktree_path->filename();
      // A path with a trailing slash has an empty filename: /src/app/ gives an empty one, and its
      // parent /src/app then gives app.
      if (name.empty()) name = row.worktree_path->parent_path().filename();
      worktree_name = utils::utf8_lossy(name.string());
    }
    // Set even for rows without a worktree, where both are empty strings, so the variables are
    // defined in each row's context.
    ctx.set("worktree_path", tmpl::Value(worktree_path));
    ctx.set("worktree_name", tmpl::Value(worktree_name));
    ctx.set("vars", branch_map(vars, row.branch));
    tmpl::Map git;
    git.set(tmpl::Value("branch"), branch_map(git_branch, row.branch));
    ctx.set("git", tmpl::Value::map(std::move(git)));

    std::vector<std::string> cells;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!compiled[i]) {
        cells.emplace_back();
        continue;
      }
      auto rendered = compiled[i]->render(ctx);
      if (!rendered) {
        const std::string error = rendered.error().message();
        debug(fmt::format("[{}] render failed for row {}: {}", columns[i].name, errors::debug_quote(row.branch), error),
              {{"name", columns[i].name}, {"branch", row.branch}, {"error", error}});
        // A failed render still adds a cell, or later cells would move under the wrong header.
        cells.emplace_back();
        continue;
      }
      cells.push_back(styling::ansi::sanitize_single_line(*rendered));
    }
    out.push_back(std::move(cells));
  }
  return out;
}

void render_cells(const std::vector<CustomColumn>& columns, std::vector<model::ListItem>& items,
                  const BranchMaps& vars, const BranchMaps& git_branch, const git::Repository& repo) {
  std::vector<RowIdentity> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    RowIdentity row;
    if (auto name = item.branch_name()) row.branch = std::string(*name);
    if (item.is_worktree()) row.worktree_path = item.worktree_path();
    rows.push_back(std::move(row));
  }
  auto cells = render_rows(columns, rows, vars, git_branch, repo);
  // render_rows returns exactly one entry per identity in the same order, so cells[i] belongs to
  // items[i]; cells from before are replaced.
  for (size_t i = 0; i < items.size(); ++i) items[i].custom_cells = std::move(cells[i]);
}

}  // namespace qv::commands::listing::custom_columns
