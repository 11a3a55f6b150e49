#pragma once
// The tool's own state in a repository's git config, under `quorvel.`: the stored default
// branch, the previous switch target, hint counters, branch markers and per-branch variables.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/records.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// Snapshot reads give their empty answer
// when the snapshot cannot be loaded; writes go through git (a hint's count into the file
// under git's lock, when it can), then into the snapshot.
using BranchState = std::map<std::string, std::map<std::string, std::string>>;
using KeySplitter = std::optional<std::pair<std::string, std::string>> (*)(std::string_view);
std::optional<std::string> stored_default_branch(const Repository& repo);
bool has_shown_hint(const Repository& repo, std::string_view name);
uint32_t hint_count(const Repository& repo, std::string_view name);
std::vector<std::string> shown_hints(const Repository& repo);
std::optional<cache::MarkerValue> branch_marker(const Repository& repo, std::string_view branch);
// branch -> key -> last value of every snapshot key that `split` accepts.
Result<BranchState> collect_branch_state(const Repository& repo, KeySplitter split);
// `git config --null --get-regexp`: (key, last value) in order of first appearance.
Result<std::vector<std::pair<std::string, std::string>>> config_get_regexp(const Repository& repo, const std::string& pattern);
// A branch's variables (`quorvel.state.<branch>.vars.<key>`), and every branch's, from the
// config snapshot; empty when it cannot be read.
std::map<std::string, std::string> branch_vars(const Repository& repo, std::string_view branch);
BranchState all_branch_vars(const Repository& repo);
Result<void> record_hint_shown(const Repository& repo, std::string_view name);
Result<size_t> clear_hints(const Repository& repo);
// Removes the branch's marker when one is set; a failure is only logged.
void clear_branch_marker(const Repository& repo, std::string_view branch);
// With `unless_unchanged`, a value the handle's configuration already holds is not written
// again: for callers that know no command has changed the configuration since it was read.
Result<void> record_switch_history(const Repository& repo, const std::filesystem::path& path,
                                   const std::optional<std::string>& branch, bool unless_unchanged = false);

}  // namespace qv::git
