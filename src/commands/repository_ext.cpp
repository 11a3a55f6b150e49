#include "commands/repository_ext.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/parse.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::repository_ext {

namespace {

constexpr size_t kListedPaths = 10;

// A warning line and the paths in the gutter, at most ten (nine and a hint for more).
std::string paths_notice(const std::string& headline, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string out = styling::warning_message(headline);
  out += '\n';
  // Leaving out a single path would take as much room as showing it.
  size_t shown = paths.size() <= kListedPaths ? paths.size() : kListedPaths - 1;
  std::string listed;
  for (size_t i = 0; i < shown; ++i) {
    if (i) listed += '\n';
    listed += utils::escape_for_display(paths[i]);
  }
  out += styling::format::format_with_gutter(listed);
  if (!out.ends_with('\n')) out += '\n';
  if (shown < paths.size()) {
    out += styling::hint_message(fmt::format("… and {} other paths", paths.size() - shown));
    out += '\n';
  }
  return out;
}

// The nested worktrees that `git add -A` would take (each an untracked directory or inside
// one), as directories ("inner/"); those listed themselves leave the untracked list.
std::vector<std::string> take_nested(std::vector<std::string>& untracked, const std::vector<std::string>& nested) {
  std::vector<std::string> taken;
  for (const auto& p : nested) {
    std::string dir = p + "/";
    bool covered = std::any_of(untracked.begin(), untracked.end(),
                               [&](const std::string& u) { return u.ends_with('/') && dir.starts_with(u); });
    if (!covered) continue;
    taken.push_back(dir);
    std::erase(untracked, dir);
  }
  return taken;
}

// The untracked paths `git status` lists (folders whole) for `pathspecs`; the whole tree for none.
Result<std::vector<std::string>> untracked_listing(const git::WorkingTree& worktree,
                                                   const std::vector<std::string>& pathspecs) {
  std::vector<std::string> args{"status", "--porcelain", "-z", "-unormal"};
  if (!pathspecs.empty()) args.push_back("--");
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  auto status = worktree.run_command_output(args);
  if (!status) return std::move(status).error().context("Failed to get status");
  return git::parse::parse_untracked_paths(*status);
}

// The untracked directories that hold one of `taken` deeper inside: git lists each whole,
// though `git add -A` takes only what else it holds.
std::vector<std::string> folders_around(const std::vector<std::string>& untracked,
                                        const std::vector<std::string>& taken) {
  std::vector<std::string> around;
  for (const auto& u : untracked) {
    auto inside = [&](const std::string& t) { return t.starts_with(u); };
    if (u.ends_with('/') && std::any_of(taken.begin(), taken.end(), inside)) around.push_back(u);
  }
  return around;
}

// Each folder of `around` replaced by what one listing of them all, the nested worktrees left
// out, shows inside it: the folder again, its files, or nothing when it holds only worktrees.
Result<void> look_inside(const git::WorkingTree& worktree, std::vector<std::string>& untracked,
                         const std::vector<std::string>& around, const std::vector<std::string>& nested) {
  std::vector<std::string> pathspecs;
  for (const auto& dir : around) pathspecs.push_back(":(top,literal)" + dir);
  for (const auto& p : nested) pathspecs.push_back(":(top,exclude,literal)" + p);
  QV_TRY(std::vector<std::string> inside, untracked_listing(worktree, pathspecs));
  std::vector<std::string> merged;
  for (auto& u : untracked) {
    if (std::find(around.begin(), around.end(), u) == around.end()) {
      merged.push_back(std::move(u));
      continue;
    }
    for (const auto& entry : inside)
      if (entry.starts_with(u)) merged.push_back(entry);
  }
  untracked = std::move(merged);
  return ok();
}

// "▲ Not staging N nested worktree(s):" and their directories; empty for none.
std::string nested_worktrees_notice(const std::vector<std::string>& paths) {
  return paths_notice(
      fmt::format("Not staging {} nested {}:", paths.size(), paths.size() == 1 ? "worktree" : "worktrees"), paths);
}

}  // namespace

std::string untracked_paths_notice(const std::vector<std::string>& paths) {
  return paths_notice(
      fmt::format("Auto-staging {} untracked {}:", paths.size(), paths.size() == 1 ? "path" : "paths"), paths);
}

Result<void> stage_for_commit(const git::WorkingTree& worktree, config::StageMode mode) {
  if (mode == config::StageMode::All) {
    QV_TRY(std::vector<std::string> untracked, untracked_listing(worktree, {}));
    QV_TRY(std::vector<std::string> nested, worktree.nested_worktrees());
    std::vector<std::string> left_out = take_nested(untracked, nested);
    if (auto around = folders_around(untracked, left_out); !around.empty())
      QV_TRY_VOID(look_inside(worktree, untracked, around, nested));
    std::string notice = untracked_paths_notice(untracked) + nested_worktrees_notice(left_out);
    if (!notice.empty()) output::eprint(notice);
  }
  // The unmerged check and the mode's `git add` (which leaves nested worktrees out).
  return worktree.stage_changes(mode);
}

}  // namespace qv::commands::repository_ext
