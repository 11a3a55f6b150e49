#pragma once
// A sandbox with one repository "repo" on main, no log or verbosity setting of qv's own in
// its environment, and writers of the user and project configuration.

#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

struct RepoSandbox : Sandbox {
  fs::path repo = make_repo();
  RepoSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
  }
  void user_config(const std::string& toml) { write_file(user_config_path(), toml); }
  void project_config(const std::string& toml) { write_file(repo / ".config" / "qv.toml", toml); }
};

}  // namespace qvtest
