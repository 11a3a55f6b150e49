#pragma once
// A `git` wrapper first on the PATH of the programs a sandbox runs: `before` (bash lines that
// see the command's words as "$@") runs first, then the real git with the same words.

#include <filesystem>
#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

inline void install_git_wrapper(Sandbox& sb, const std::string& dir_name, const std::string& before) {
  auto which = sb.run({"bash", "-c", "command -v git"}, sb.root());
  std::string real = which.out.substr(0, which.out.find('\n'));
  fs::path bin = sb.root() / dir_name;
  write_file(bin / "git", "#!/bin/bash\n" + before + "exec '" + real + "' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
}

}  // namespace qvtest
