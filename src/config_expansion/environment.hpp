#pragma once
// The engine set-up of every expansion: the engine's standard environment with the
// program's filters and functions registered.

#include "git/repository/mod.hpp"
#include "template/environment.hpp"

namespace qv::config::expansion {

// The filters sanitize, sanitize_db, sanitize_hash, hash, hash_port, dirname, basename,
// codename (tojson is the engine's own) and the functions worktree_path_of_branch and
// expected_worktree_path_of_branch, each function with its own copy of the handle.
tmpl::Environment template_environment(const git::Repository& repo);

// The value formatter of shell mode: objects whose printed form is final (ShellArgs,
// LiteralVars) are written as they print; every other value is printed in its display form
// and quoted as one shell word.
tmpl::Formatter template_value_formatter();

// The global names of the environment (the engine's functions and the two of the program).
std::vector<std::string> environment_globals(const git::Repository& repo);

}  // namespace qv::config::expansion
