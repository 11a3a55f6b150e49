/*
 * Compares two revisions with git and prints the statistics of their differences to stderr.
 * print_diffstat takes its flags from diffstat_args, hands them to git through working_tree_diff
 * and frames what comes back in the gutter.
 */
#include "commands/diffstat.hpp"

#include <fmt/format.h>

#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/terminal.hpp"
#include "utils/text.hpp"

namespace qv::commands {

Result<std::string> working_tree_diff(const git::WorkingTree& worktree, std::string_view base, std::string_view head,
                                      const std::vector<std::string>& extra_args) {
  std::vector<std::string> args{"--no-optional-locks", "diff-tree", "--ignore-submodules=none", "-r", "--find-renames",
                                "--textconv"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The revisions follow --end-of-options, so git cannot take one that starts with a dash for a
  // flag; extra flags have to be inserted before this point.
  args.insert(args.end(), {"--end-of-options", std::string(base), std::string(head)});
  return worktree.run_command_output(args);
}

std::vector<std::string> diffstat_args() {
  std::vector<std::string> args{"--color=always", "--stat"};
  // A terminal of 80 columns gives --stat-width=78, one of 1 column gives 0.
  if (auto size = styling::terminal_size())
    args.push_back(fmt::format("--stat-width={}", size->columns >= 2 ? size->columns - 2 : 0));
  return args;
}

Result<void> print_diffstat(const git::WorkingTree& worktree, std::string_view base, std::string_view head) {
  QV_TRY(std::string out, working_tree_diff(worktree, base, head, diffstat_args()));
  std::string text = utils::utf8_lossy(out);
  if (text.empty()) return ok();
  output::eprint(styling::format::format_with_gutter(text) + "\n");
  return ok();
}

}  // namespace qv::commands
