#pragma once
// The engine set-up of every expansion: the engine's standard environment with the
// program's filters and functions registered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "git/repository/repository.hpp"
#include "tmpl/environment.hpp"

namespace qv::config_expansion {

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

// The value formatter of shell mode. Each value is quoted for the place the command's text
// gives it (a bare word, inside '…' or "…", a comment; `ShellArgs` prints its tokens each
// quoted as a bare word, joined into one text elsewhere; `LiteralVars` prints as it is);
// at a place no quoting makes safe (a heredoc, backquotes, $'…', right after a backslash,
// …) the render fails, and `refusal`, when given, receives where the value was.
tmpl::Formatter template_value_formatter(std::shared_ptr<std::optional<std::string>> refusal = nullptr);

}  // namespace qv::config_expansion
