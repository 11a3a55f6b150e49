#pragma once
// The key groups of `qv config state`: default-branch, previous-branch, ci-status and marker
// (and, for clear, logs). Values go to stdout, messages to stderr.

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::state {

Result<void> handle_state_key_get(const std::string& key, const std::optional<std::string>& branch, bool json);
Result<void> handle_state_key_set(const std::string& key, const std::string& value,
                                  const std::optional<std::string>& branch);
Result<void> handle_state_key_clear(const std::string& key, const std::optional<std::string>& branch, bool all);
// The same in an open repository: the key's work, or "Unknown key: …".
Result<void> state_key_get(const git::Repository& repo, const std::string& key,
                           const std::optional<std::string>& branch, bool json);
Result<void> state_key_set(const git::Repository& repo, const std::string& key, const std::string& value,
                           const std::optional<std::string>& branch);
Result<void> state_key_clear(const git::Repository& repo, const std::string& key,
                             const std::optional<std::string>& branch, bool all);

// The branch's marker record {"marker":…,"set_at":…} stored under
// `quorvel.state.<branch>.marker`, stamped with the current time; and its removal (whether a
// value was there).
Result<void> write_branch_marker(const git::Repository& repo, std::string_view branch, std::string_view marker);
Result<bool> remove_branch_marker(const git::Repository& repo, std::string_view branch);

// Unsets `quorvel.history` and then `quorvel.history-path`; "Cleared previous branch" when
// either was set. Whether it printed.
Result<bool> clear_previous_branch(const git::Repository& repo);
// The ci-status cache entries and the recorded highest request number; the count removed.
Result<uint64_t> clear_ci_cache(const git::Repository& repo);

}  // namespace qv::commands::config::state
