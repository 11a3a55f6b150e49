#pragma once
// `qv config state vars`: free-form values per branch, kept in git config as
// `quorvel.state.<branch>.vars.<key>` and read back by templates and list columns.

#include <optional>
#include <string>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::state {

// At least one character, each an ASCII letter, digit or "-".
Result<void> validate_key(std::string_view key);

Result<void> handle_vars_get(const std::string& key, const std::optional<std::string>& branch);
Result<void> handle_vars_set(const std::string& key, const std::string& value, const std::optional<std::string>& branch);
Result<void> handle_vars_list(const std::optional<std::string>& branch, bool json);
Result<void> handle_vars_clear(const std::optional<std::string>& key, bool all, const std::optional<std::string>& branch);

// Every variable of every branch unset in listed order; the number unset.
Result<uint64_t> clear_all_vars(const git::Repository& repo);

}  // namespace qv::commands::config::state
