#include "cli/docs.hpp"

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
  // The command pages (switch, list, remove, merge, step and its subcommands, hook, config)
  // are supplied by the help system.
  return {};
}

}  // namespace qv::cli
