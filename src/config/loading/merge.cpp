/*
 * Merges a later configuration layer into an earlier one as TOML tables, and checks that a table
 * reads as a valid UserConfig. When the new layer could shadow project entries, merge_layers works
 * on a copy: it strips the shadowed keys, merges, and asks config_problem about the result. Only a
 * copy that passes replaces the base; otherwise a plain merge is done, whose result is not checked
 * here.
 */
#include "config/loading/merge.hpp"

#include <algorithm>

#include "config/records/commands.hpp"
#include "config/config_errors.hpp"
#include "logging/logging.hpp"
#include "utils/text.hpp"

namespace qv::config {

std::string WorktreePathProblem::message() const {
  if (!project) return "worktree-path cannot be empty";
  return "projects." + *project + ".worktree-path cannot be empty";
}

namespace {
// An absent setting is not blank; one holding only whitespace is.
bool blank(const std::string* v) { return v && utils::trim_unicode(*v).empty(); }
bool blank(const std::optional<std::string>& v) { return blank(v ? &*v : nullptr); }
}  // namespace

std::vector<WorktreePathProblem> UserConfig::validation_problems() const {
  std::vector<WorktreePathProblem> out;
  if (blank(worktree_path)) out.push_back({std::nullopt});
  std::vector<std::string> keys;
  projects.each_unordered([&](const std::string& key, const ProjectEntry& entry) {
    // An unread entry's value is looked at where it stands: a checked `worktree-path` is a
    // string (or, in a merged tree, a date-time, which is never blank).
    if (const toml::Table* unread = entry.unread()) {
      const toml::Value* path = unread->get("worktree-path");
      if (blank(path ? path->as_string() : nullptr)) keys.push_back(key);
    } else if (blank(entry.record().worktree_path)) {
      keys.push_back(key);
    }
  });
  // In key order, as the entries are.
  std::sort(keys.begin(), keys.end());
  // The global problem, if there is one, was pushed first, so config_problem reports it ahead of
  // any project's.
  for (auto& key : keys) out.push_back({std::move(key)});
  return out;
}

}  // namespace qv::config

namespace qv::config::user {

// The keys come from the HooksConfig description, so a field added there counts as a hook key here
// too.
bool is_hook_key(std::string_view key) {
  for (const auto& f : describe::record_of<HooksConfig>().fields)
    if (f.key == key) return true;
  return false;
}

void deep_merge(toml::Table& base, const toml::Table& overlay) { toml::merge(base, overlay); }

// `path` holds the tables entered so far: it starts empty and is restored after each descent,
// which lets the exceptions below match by position. With `list = {a, b}` in the entry and `list =
// {a}` in the overlay, the entry keeps `list = {b}`.
void strip_shadowed_keys(toml::Table& entry, const toml::Table& overlay, std::vector<std::string>& path) {
  for (const auto& e : overlay) {
    const std::string& key = e.key;
    if (path.empty() && (key == "aliases" || is_hook_key(key))) continue;
    if (path.size() == 2 && path[0] == "step" && path[1] == "copy-ignored" && key == "exclude") continue;
    toml::Value* mine = entry.get(key);
    if (mine == nullptr) continue;
    // A column the overlay also defines is removed whole, not key by key, so the entry does not
    // keep part of one.
    bool custom_columns = path.size() == 2 && path[0] == "list" && path[1] == "custom-columns";
    if (mine->is_table() && e.value.is_table() && !custom_columns) {
      path.push_back(key);
      strip_shadowed_keys(*mine->as_table(), *e.value.as_table(), path);
      path.pop_back();
      if (mine->as_table()->empty()) entry.remove(key);
      continue;
    }
    entry.remove(key);
  }
}

void merge_layers(toml::Table& base, const toml::Table& overlay) {
  toml::Value* projects = base.get("projects");
  bool overlay_has_global = false;
  for (const auto& e : overlay)
    if (e.key != "projects") overlay_has_global = true;
  // Without earlier project entries or new global keys, nothing can be shadowed.
  if (projects == nullptr || !overlay_has_global) {
    deep_merge(base, overlay);
    return;
  }
  toml::Table candidate = base;
  toml::Table globals;
  for (const auto& e : overlay)
    if (e.key != "projects") globals.append(e.key, e.value);
  if (toml::Table* entries = candidate.get("projects")->as_table()) {
    for (auto& entry : entries->entries()) {
      if (toml::Table* t = entry.value.as_table()) {
        std::vector<std::string> path;
        strip_shadowed_keys(*t, globals, path);
      }
    }
  }
  // This has to follow the stripping: the overlay's own `[projects]` values arrive with the merge
  // and must survive its global ones.
  deep_merge(candidate, overlay);
  if (auto problem = config_problem(candidate)) {
    // Stripping would leave a configuration that does not read: the entries keep their keys.
    constexpr std::string_view kTarget = "quorvel::config::user";
    if (logging::enabled(logging::Level::Debug, kTarget))
      logging::emit({logging::Level::Debug, kTarget, "keeping project precedence: " + *problem, {}});
    deep_merge(base, overlay);
    return;
  }
  base = std::move(candidate);
}

// `path` must not be empty. For {a, b, c} the loop walks or creates `a` and `b`, then `c` is set.
// Tables are created only below the last existing one, so a dropped value leaves the table
// unchanged.
void insert_at_path(toml::Table& table, const std::vector<std::string>& path, toml::Value value) {
  toml::Table* at = &table;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    toml::Value* next = at->get(path[i]);
    if (next == nullptr) next = &at->append(path[i], toml::Value(toml::Table())).value;
    at = next->as_table();
    if (at == nullptr) return;
  }
  at->set(path.back(), std::move(value));
}

ReadProblems read_problems(const toml::Table& table) {
  // The entries are kept in `table` itself (no owner): the record does not outlive this call.
  auto read = UserConfig::deserialize_value_keeping(std::shared_ptr<const toml::Table>(std::shared_ptr<const void>(), &table));
  if (!read) return std::string(utils::trim_unicode(read.error().display()));
  return read.value().validation_problems();
}

std::optional<std::string> config_problem(const toml::Table& table) {
  auto problems = read_problems(table);
  if (auto* text = std::get_if<std::string>(&problems)) return *text;
  const auto& list = std::get<std::vector<WorktreePathProblem>>(problems);
  if (list.empty()) return std::nullopt;
  return list.front().message();
}

}  // namespace qv::config::user
