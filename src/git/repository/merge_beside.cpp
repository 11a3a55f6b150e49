#include "git/repository/merge_beside.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "git/repository/history.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace qv::git {
namespace {

// The key of the answer for `parent` with changes of the paths `changed`: the parent's id and
// the SHA-256 of the sorted paths, each ended by a NUL.
std::string key_of_changed_paths(const std::string& parent, std::vector<std::string> changed) {
  std::sort(changed.begin(), changed.end());
  std::string joined;
  for (const auto& p : changed) joined += p + '\0';
  std::string key = parent + "+";
  for (uint8_t byte : utils::sha256(joined)) key += fmt::format("{:02x}", byte);
  return key;
}

// Whether a path of `changed` is one of `paths`, lies inside one or holds one.
bool touches_any(const std::vector<std::string>& changed, const std::vector<std::string>& paths) {
  std::unordered_set<std::string_view> names, directories;
  for (std::string_view p : paths) {
    names.insert(p);
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
      directories.insert(p.substr(0, slash));
  }
  for (std::string_view c : changed) {
    if (names.contains(c) || directories.contains(c)) return true;
    for (size_t slash = c.find('/'); slash != std::string_view::npos; slash = c.find('/', slash + 1))
      if (names.contains(c.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> paths_changed_since_merge_base(const Repository& repo,
                                                                              const std::string& a,
                                                                              const std::string& b,
                                                                              const ChangedPaths* known) {
  if (known)
    if (auto it = known->find(pair_key(a, b)); it != known->end()) return std::optional(it->second);
  // git refuses a pair with several merge bases, or none.
  QV_TRY(GitOutput out, repo.run_git_output({"diff-tree", "-r", "--name-only", "-z", "--no-renames",
                                             "--ignore-submodules=none", "--merge-base", a, b, "--"}));
  if (!out.status.success()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> paths;
  for (std::string_view p : utils::split(out.stdout_bytes, '\0'))
    if (!p.empty()) paths.emplace_back(p);
  return std::optional(std::move(paths));
}

std::optional<bool> kept_conflicts_beside(const Repository& repo, const std::string& base, const std::string& parent,
                                          const std::vector<std::string>& changed) {
  return git::cached_merge_conflicts(repo, base, key_of_changed_paths(parent, changed));
}

void keep_conflicts_beside(const Repository& repo, const std::string& base, const std::string& parent,
                           const std::vector<std::string>& changed, const ChangedPaths& known, bool conflicts) {
  auto on_base = known.find(pair_key(parent, base));
  auto on_parent = known.find(pair_key(base, parent));
  if (on_base == known.end() || on_parent == known.end()) return;
  if (touches_any(changed, on_base->second) || touches_any(changed, on_parent->second)) return;
  cache::store_merge_conflicts(repo.git_common_dir(), base, key_of_changed_paths(parent, changed), conflicts);
}

Result<std::optional<bool>> merge_conflicts_beside(const Repository& repo, const std::string& base,
                                                   const std::string& parent, const std::vector<std::string>& changed,
                                                   const ChangedPaths* known) {
  if (auto stored = kept_conflicts_beside(repo, base, parent, changed)) return stored;
  std::string key = key_of_changed_paths(parent, changed);
  // A path neither side changed since the one merge base is the same in the base, the parent
  // and the merge base: a change of its content on the parent's side alone merges cleanly, and
  // the rest merges as the two commits do.
  QV_TRY(auto on_base, paths_changed_since_merge_base(repo, parent, base, known));
  if (!on_base || touches_any(changed, *on_base)) return std::optional<bool>();
  QV_TRY(auto on_parent, paths_changed_since_merge_base(repo, base, parent, known));
  if (!on_parent || touches_any(changed, *on_parent)) return std::optional<bool>();
  bool conflicts = false;
  // A parent without changes of its own since the merge base merges into the base as it is.
  if (auto stored = git::cached_merge_conflicts(repo, base, parent)) {
    conflicts = *stored;
  } else if (!on_parent->empty()) {
    QV_TRY(conflicts, git::has_merge_conflicts(repo, base, parent, base, parent));
  }
  cache::store_merge_conflicts(repo.git_common_dir(), base, key, conflicts);
  return std::optional(conflicts);
}

}  // namespace qv::git
