#pragma once
// Branch markers as stored in git config (`quorvel.state.<branch>.marker`): all of them read
// for the overview, and all of them removed.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "commands/config/state/page.hpp"

namespace qv::commands::config::state {

struct BranchMarkerEntry {
  std::string branch;
  std::string marker;
  uint64_t set_at = 0;  // 0: the stored value has no usable time
};

// Every marker whose value is an object with a string "marker", newest first, equal times
// by branch. A failing git query gives none.
std::vector<BranchMarkerEntry> read_branch_markers(const git::Repository& repo);
// Branch, marker text, age.
Rows marker_table_rows(const std::vector<BranchMarkerEntry>& entries);
nlohmann::ordered_json marker_rows_json(const std::vector<BranchMarkerEntry>& entries);

// Unsets every marker key; a key ending in ".vars.marker" only when it holds a marker
// object (otherwise it is the branch variable "marker"). The number unset.
Result<uint64_t> clear_all_markers(const git::Repository& repo);

}  // namespace qv::commands::config::state
