#pragma once
// Fixed shell facts for shell-integration tests, whatever machine they run on.

#include "support/sandbox.hpp"

namespace qvtest {

// bash is the user's shell (no parent shell recorded), there is no PowerShell environment
// and no nushell, no shell counts as installed, ZDOTDIR is unset and qv does not run as a
// git subcommand. Tests change single facts afterwards.
inline void fix_shell_facts(Sandbox& sb) {
  sb.set_env("SHELL", "/bin/bash");
  sb.set_env("QUORVEL_TEST_PARENT_SHELL", "");
  sb.set_env("QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR", "");
  for (const char* v : {"QUORVEL_TEST_BASH_INSTALLED", "QUORVEL_TEST_ZSH_INSTALLED", "QUORVEL_TEST_FISH_INSTALLED",
                        "QUORVEL_TEST_NUSHELL_ENV", "QUORVEL_TEST_POWERSHELL_INSTALLED"})
    sb.set_env(v, "0");
  for (const char* v : {"PSModulePath", "ZDOTDIR", "GIT_EXEC_PATH"}) sb.unset_env(v);
}

}  // namespace qvtest
