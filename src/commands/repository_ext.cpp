#include "commands/repository_ext.hpp"

#include <fmt/format.h>

#include "git/parse.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::repository_ext {

namespace {
constexpr size_t kListedPaths = 10;
}

std::string untracked_paths_notice(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string out = styling::warning_message(
      fmt::format("Auto-staging {} untracked {}:", paths.size(), paths.size() == 1 ? "path" : "paths"));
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

Result<void> stage_for_commit(const git::WorkingTree& worktree, config::StageMode mode) {
  if (mode == config::StageMode::All) {
    auto status = worktree.run_command_output({"status", "--porcelain", "-z", "-unormal"});
    if (!status) return std::move(status).error().context("Failed to get status");
    std::string notice = untracked_paths_notice(git::parse::parse_untracked_paths(*status));
    if (!notice.empty()) output::eprint(notice);
  }
  // The unmerged check and the mode's `git add`.
  return worktree.stage_changes(mode);
}

}  // namespace qv::commands::repository_ext
