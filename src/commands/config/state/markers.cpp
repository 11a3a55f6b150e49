/*
 * Reads and removes the markers of all branches at once by querying git config with a pattern.
 * Reading cuts the branch name out of each key and sorts the entries for the table and JSON
 * builders; clearing uses the same pattern but works on the raw keys.
 */
#include "commands/config/state/markers.hpp"

#include <algorithm>

#include "cache/records.hpp"
#include "commands/config/state/age.hpp"
#include "git/repository/tool_state.hpp"

namespace qv::commands::config::state {

namespace {

constexpr std::string_view kPrefix = "quorvel.state.";
constexpr std::string_view kSuffix = ".marker";
const std::string kMarkerPattern = "^quorvel\\.state\\..+\\.marker$";

}  // namespace

std::vector<BranchMarkerEntry> read_branch_markers(const git::Repository& repo) {
  std::vector<BranchMarkerEntry> out;
  auto listed = git::config_get_regexp(repo, kMarkerPattern);
  if (!listed) return out;
  for (const auto& [key, value] : *listed) {
    // Prefix and suffix take 14 and 7 characters, so "quorvel.state.feat.marker" leaves 4 for
    // "feat". The length test keeps the subtraction below from wrapping or giving an empty name.
    if (!key.starts_with(kPrefix) || !key.ends_with(kSuffix) || key.size() <= kPrefix.size() + kSuffix.size())
      continue;
    auto stored = cache::read_stored_marker(value);
    if (!stored || !stored->marker) continue;
    out.push_back({key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size()), *stored->marker,
                   stored->set_at.value_or(0)});
  }
  std::stable_sort(out.begin(), out.end(), [](const BranchMarkerEntry& a, const BranchMarkerEntry& b) {
    if (a.set_at != b.set_at) return a.set_at > b.set_at;
    return a.branch < b.branch;
  });
  return out;
}

Rows marker_table_rows(const std::vector<BranchMarkerEntry>& entries) {
  Rows rows;
  for (const auto& e : entries) rows.push_back({cell(e.branch), cell(e.marker), format_age(e.set_at)});
  return rows;
}

nlohmann::ordered_json marker_rows_json(const std::vector<BranchMarkerEntry>& entries) {
  auto rows = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["branch"] = e.branch;
    row["marker"] = e.marker;
    // 0 stands for an unknown time, so JSON shows null instead of 1970.
    row["set_at"] = e.set_at == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.set_at);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<uint64_t> clear_all_markers(const git::Repository& repo) {
  QV_TRY(auto listed, git::config_get_regexp(repo, kMarkerPattern));
  uint64_t removed = 0;
  for (const auto& [key, value] : listed) {
    // Branch "x.vars" and variable "marker" of branch "x" share the key
    // "quorvel.state.x.vars.marker"; only the value tells them apart.
    if (key.ends_with(".vars.marker")) {
      auto stored = cache::read_stored_marker(value);
      if (!stored || !stored->marker) continue;
    }
    QV_TRY(bool was_set, repo.unset_config_value(key));
    if (was_set) ++removed;
  }
  return removed;
}

}  // namespace qv::commands::config::state
