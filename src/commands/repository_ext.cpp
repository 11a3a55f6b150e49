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
// one), as directories ("inner/"); they leave the untracked list.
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
    auto status = worktree.run_command_output({"status", "--porcelain", "-z", "-unormal"});
    if (!status) return std::move(status).error().context("Failed to get status");
    QV_TRY(std::vector<std::string> nested, worktree.nested_worktrees());
    std::vector<std::string> untracked = git::parse::parse_untracked_paths(*status);
    std::vector<std::string> left_out = take_nested(untracked, nested);
    std::string notice = untracked_paths_notice(untracked) + nested_worktrees_notice(left_out);
    if (!notice.empty()) output::eprint(notice);
  }
  // The unmerged check and the mode's `git add` (which leaves nested worktrees out).
  return worktree.stage_changes(mode);
}

}  // namespace qv::commands::repository_ext
