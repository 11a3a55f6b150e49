#pragma once
// The regenerable caches of `qv config state cache` and their section renderers (also used
// by the overview): PREVIOUS BRANCH, CI STATUS CACHE, SUMMARY CACHE, GIT COMMANDS CACHE and
// HINTS; and the clearing steps shared with `qv config state clear`.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::state {

// The text itself when it has at most `max` characters (Unicode scalar values), else its
// first max - 3 characters and "...".
std::string truncate_with_ellipsis(std::string_view text, size_t max);

void render_previous_branch(std::string& page, const git::Repository& repo);
void render_ci_cache_table(std::string& page, const git::Repository& repo);
void render_summary_cache_table(std::string& page, const git::Repository& repo);
void render_git_cache_table(std::string& page, const git::Repository& repo);
void render_hints(std::string& page, const git::Repository& repo);

// The stored previous branch; none when unset, empty or unreadable.
std::optional<std::string> stored_previous_branch(const git::Repository& repo);
nlohmann::ordered_json ci_rows_json(const git::Repository& repo);
nlohmann::ordered_json summary_rows_json(const git::Repository& repo);
uint64_t git_commands_cache_count(const git::Repository& repo);

Result<void> handle_cache_show(bool json);
Result<void> handle_cache_clear();

// Each step prints its "Cleared " line and answers whether it printed.
Result<bool> clear_ci_step(const git::Repository& repo);
Result<bool> clear_summary_cache(const git::Repository& repo);
Result<bool> clear_git_commands_cache(const git::Repository& repo);
Result<bool> clear_all_hints(const git::Repository& repo);

}  // namespace qv::commands::config::state
