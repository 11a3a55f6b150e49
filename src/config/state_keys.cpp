/*
 * Builds and splits flat git config key strings without reading any configuration. The builders
 * and splitters share one prefix constant, so a change to it moves both sides together, while keys
 * already stored under the old prefix stop matching. A key of another shape gives an empty
 * optional, which lets a caller run a splitter over a whole key listing and keep the hits.
 */
#include "config/state_keys.hpp"

namespace qv::config {

namespace {
constexpr std::string_view kStatePrefix = "quorvel.state.";
constexpr std::string_view kVars = ".vars.";
}  // namespace

// The branch is not escaped: release/1.2 gives quorvel.state.release/1.2.marker, and
// parse_marker_key gets it back by removing the fixed text at both ends.
std::string marker_key(std::string_view branch) {
  return std::string(kStatePrefix).append(branch).append(".marker");
}

std::string vars_key_prefix(std::string_view branch) {
  return std::string(kStatePrefix).append(branch).append(kVars);
}

std::optional<std::pair<std::string, std::string>> parse_vars_key(std::string_view key) {
  if (!key.starts_with(kStatePrefix)) return std::nullopt;
  std::string_view rest = key.substr(kStatePrefix.size());
  // A branch name may itself hold .vars., so the search runs from the end: a rest of
  // a.vars.b.vars.k gives branch a.vars.b and key k. An empty branch or an empty variable key is
  // returned as such, not refused.
  size_t cut = rest.rfind(kVars);
  if (cut == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, cut)), std::string(rest.substr(cut + kVars.size())));
}

std::optional<std::string> parse_marker_key(std::string_view key) {
  constexpr std::string_view kMarker = ".marker";
  // The length test also keeps the prefix and suffix from sharing a dot. quorvel.state.marker has
  // 20 characters and passes both affix tests, but 14 + 7 is 21, so without this test the unsigned
  // subtraction below would wrap.
  if (key.size() <= kStatePrefix.size() + kMarker.size() || !key.starts_with(kStatePrefix) || !key.ends_with(kMarker))
    return std::nullopt;
  return std::string(key.substr(kStatePrefix.size(), key.size() - kStatePrefix.size() - kMarker.size()));
}

std::optional<std::pair<std::string, std::string>> parse_branch_key(std::string_view key) {
  constexpr std::string_view prefix = "branch.";
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  // Git setting names hold no dot while branch names may, so branch.release.1.2.remote gives
  // release.1.2 and remote. A key with no second dot, such as branch.autosetuprebase, belongs to
  // no branch and gives none.
  size_t cut = rest.rfind('.');
  if (cut == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, cut)), std::string(rest.substr(cut + 1)));
}

}  // namespace qv::config
