#pragma once
// The engine set-up of every expansion: the engine's standard environment with the
// program's filters and functions registered.

#include <cstddef>
#include <cstdint>

#include "git/repository/mod.hpp"
#include "template/environment.hpp"

namespace qv::config::expansion {

// The work and output limits of every render: a million steps (a loop pass, an expression,
// 64 bytes of text each) and 4 MiB, far beyond any real template, reached in well under a
// second by a runaway one.
inline constexpr uint64_t kTemplateFuel = 1'000'000;
inline constexpr size_t kTemplateOutputLimit = 4u << 20;

// The filters sanitize, sanitize_db, sanitize_hash, hash, hash_port, dirname, basename,
// codename (tojson is the engine's own) and the functions worktree_path_of_branch and
// expected_worktree_path_of_branch, each function with its own copy of the handle; the
// limits above set.
tmpl::Environment template_environment(const git::Repository& repo);

// The value formatter of shell mode: objects whose printed form is final (ShellArgs,
// LiteralVars) are written as they print; every other value is printed in its display form
// and quoted as one shell word.
tmpl::Formatter template_value_formatter();

// The global names of the environment (the engine's functions and the two of the program).
std::vector<std::string> environment_globals(const git::Repository& repo);

}  // namespace qv::config::expansion
