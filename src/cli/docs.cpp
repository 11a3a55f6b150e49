#include "cli/docs.hpp"

#include "cli/docs/texts.hpp"

#include <utility>
#include <vector>

namespace qv::cli {

namespace {

std::string example(const std::string& command, const std::string& comment) {
  std::string line = "  " + command;
  line.resize(32, ' ');
  return line + "# " + comment;
}

std::string root_docs() {
  std::string out = "Getting started\n\n";
  out += example("qv switch --create feature", "Create worktree and branch") + "\n";
  out += example("qv switch feature", "Switch to worktree") + "\n";
  out += example("qv list", "Show all worktrees") + "\n";
  out += example("qv remove", "Remove worktree; delete branch if merged") + "\n\n";
  out += "Run `qv config shell install` to set up directory switching.\n";
  out += "Run `qv config create` to customize worktree locations.\n\n";
  out += "Docs: https://quorvel.dev/qv/\n";
  out += "GitHub: https://github.com/quorvel/qv";
  return out;
}

}  // namespace

std::string documentation(std::string_view path) {
  if (path.empty()) return root_docs();
  static constexpr std::pair<std::string_view, const std::string_view*> kPages[] = {
      {"switch", &docs::kSwitch},
      {"list", &docs::kList},
      {"list statusline", &docs::kStatusline},
      {"remove", &docs::kRemove},
      {"merge", &docs::kMerge},
      {"step", &docs::kStep},
      {"step commit", &docs::kCommit},
      {"step squash", &docs::kSquash},
      {"step rebase", &docs::kRebase},
      {"step push", &docs::kPush},
      {"step diff", &docs::kDiff},
      {"step copy-ignored", &docs::kCopyIgnored},
      {"step eval", &docs::kEval},
      {"step for-each", &docs::kForEach},
      {"step promote", &docs::kPromote},
      {"step prune", &docs::kPrune},
      {"step relocate", &docs::kRelocate},
      {"step tether", &docs::kTether},
      {"hook", &docs::kHook},
      {"config", &docs::kConfig},
  };
  for (const auto& [name, text] : kPages)
    if (name == path) return std::string(*text);
  return {};
}

}  // namespace qv::cli
