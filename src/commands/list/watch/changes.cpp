/*
 * Compares two snapshots of a repository's git directory, path by path, to decide whether a change
 * can be pinned to some rows. touched_by gathers what each differing path stands for and gives up
 * with an empty optional at the first one it cannot narrow down. rows_touched then turns the names
 * of worktree entries into checkout paths.
 */
#include "commands/list/watch/changes.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace qv::commands::list::watch {
namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kEntries = "worktrees/";

// The directories among the keys: those another key lies under.
std::set<std::string> directories(const Snapshot& snapshot) {
  // For "refs/heads/a/b" this adds "refs", "refs/heads" and "refs/heads/a", but not the path
  // itself. A directory with nothing below it in the snapshot is therefore not in the set.
  std::set<std::string> out;
  for (const auto& [path, stamp] : snapshot)
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      out.insert(path.substr(0, slash));
  return out;
}

void add_once(std::vector<std::string>& list, std::string value) {
  // One worktree whose HEAD and index both changed must give one entry, not two.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Where one changed file leads; false when it concerns every row.
bool note(const std::string& path, Touched& touched) {
  if (path == "HEAD" || path == "index") {
    touched.main_worktree = true;
    return true;
  }
  if (path == "config") {
    touched.config = true;
    return true;
  }
  if (path.starts_with(kHeads)) {
    add_once(touched.branches, path.substr(kHeads.size()));
    return true;
  }
  if (path.starts_with(kEntries)) {
    std::string_view rest = std::string_view(path).substr(kEntries.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    // Everything after the entry's name has to match, so "worktrees/x/logs/HEAD" leaves
    // "logs/HEAD" and is refused below, as is "worktrees/x/locked".
    std::string_view file = rest.substr(slash + 1);
    if (file != "HEAD" && file != "index") return false;
    add_once(touched.worktree_entries, std::string(rest.substr(0, slash)));
    return true;
  }
  return false;
}

}  // namespace

std::optional<Touched> touched_by(const Snapshot& before, const Snapshot& after) {
  const auto dirs_before = directories(before), dirs_after = directories(after);
  Touched touched;
  for (const auto& [path, stamp] : after) {
    auto was = before.find(path);
    if (was == before.end()) {
      // A new ref or worktree changes which rows there are; a new index is its worktree's.
      if (path != "index" && !path.ends_with("/index")) return std::nullopt;
    } else if (was->second == stamp) {
      continue;
    } else if (dirs_before.contains(path) && dirs_after.contains(path)) {
      continue;  // a directory changes with every file written inside it; the files tell
    }
    if (!note(path, touched)) return std::nullopt;
  }
  // The loop above walks only the newer snapshot, so a path that vanished shows up only here.
  for (const auto& [path, stamp] : before)
    if (!after.contains(path)) return std::nullopt;
  // The result can be empty yet present, when nothing but directory stamps differ: then no row
  // needs collecting, unlike nullopt, which asks for all of them.
  return touched;
}

std::optional<listing::collect::RowTargets> rows_touched(const Snapshot& before, const Snapshot& after,
                                                const std::filesystem::path& common_dir) {
  auto touched = touched_by(before, after);
  if (!touched) return std::nullopt;
  listing::collect::RowTargets targets;
  targets.main_worktree = touched->main_worktree;
  targets.branches = touched->branches;
  targets.config = touched->config;
  for (const auto& name : touched->worktree_entries) {
    auto path = git::working_tree::read_gitdir_file(common_dir / "worktrees" / name);
    if (!path) return std::nullopt;
    targets.worktrees.push_back(*path);
  }
  return targets;
}

}  // namespace qv::commands::list::watch
