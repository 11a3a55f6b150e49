#pragma once
// The `--execute` program of a switch: its templates checked before anything is created, and
// expanded for the worktree afterwards. The expanded program text is one program name (never
// split, no shell reads it) and each expanded argument one argument.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/context.hpp"

namespace qv::commands::switch_ {

inline constexpr std::string_view kExecuteCommandLabel = "--execute command";
inline constexpr std::string_view kExecuteArgumentLabel = "--execute argument";

// The program and then each argument against the variables `--execute` knows; the first
// failure is the error.
Result<void> check_execute_templates(const git::Repository& repo, const std::string& execute,
                                     const std::vector<std::string>& execute_args);

// The program and its arguments expanded with the worktree's variables and `vars` (the
// switch's operation variables), the program first. Only the variables the templates name
// are looked up.
Result<std::vector<std::string>> expand_execute(const git::Repository& repo, const qv::config::UserConfig& config,
                                                const std::optional<std::string>& branch,
                                                const std::filesystem::path& worktree_path, bool yes,
                                                const qv::hooks::VarPairs& vars, const std::string& execute,
                                                const std::vector<std::string>& execute_args);

}  // namespace qv::commands::switch_
