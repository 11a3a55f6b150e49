#pragma once
// A `git` wrapper first on the PATH of the programs a sandbox runs: `before` (bash lines that
// see the command's words as "$@") runs first, then the real git with the same words.

#include <filesystem>
#include <string>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

inline void install_git_wrapper(Sandbox& sb, const std::string& dir_name, const std::string& before) {
  auto which = sb.run({"bash", "-c", "command -v git"}, sb.root());
  std::string real = which.out.substr(0, which.out.find('\n'));
  fs::path bin = sb.root() / dir_name;
  write_file(bin / "git", "#!/bin/bash\n" + before + "exec " + sh_quote(real) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
}

// Bash lines for a wrapper's `before` that define `parent_age_ms`: the milliseconds since the
// wrapper's parent (the qv that started it) began, from the kernel's start time of that
// process, so that a wrapper can tell what a run's budget has spent without a clock of its own.
inline std::string parent_age_function() {
  return "parent_stat=$(</proc/$PPID/stat); parent_fields=(${parent_stat##*) })\n"
         "parent_start=${parent_fields[19]}; clock_ticks=$(getconf CLK_TCK)\n"
         "parent_age_ms() { local up; read -r up _ < /proc/uptime; up=${up/./}\n"
         "  echo $(( 10#$up * 10 - parent_start * 1000 / clock_ticks )); }\n";
}

}  // namespace qvtest
