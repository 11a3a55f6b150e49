#pragma once
// Which `[projects."<key>"]` entries apply to a repository, in which order, and how their
// settings combine with the global ones.
//
// A key without `*` matches only the identical identifier; a key with `*` is a pattern whose
// `*` matches any run of bytes (`/` included). Matching keys are ordered by specificity (the
// characters other than `*`), patterns before literal keys of equal specificity, then by
// key bytes: later is more important. Entries reached only through the identity's alternate
// form rank below every entry that matches the identifier itself.
//
//   for (const auto* entry : project_match::matching_overrides(config.projects, identity)) ...

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loading/project_identity.hpp"
#include "config/records/user.hpp"

namespace qv::config {

// The effective settings of one repository; a field nobody sets stays unset.
struct ResolvedConfig {
  ListConfig list;
  CommitGenerationConfig commit_generation;
  SwitchPickerConfig switch_picker;
  std::optional<std::vector<std::string>> copy_ignored_exclude;
  CommitConfig commit;
  SwitchConfig switch_;
  MergeConfig merge;
  RemoveConfig remove;
  bool operator==(const ResolvedConfig&) const = default;
};

}  // namespace qv::config

namespace qv::config::user::project_match {

// Whether the key (a literal or a `*` pattern) matches the identifier.
bool key_matches(std::string_view key, std::string_view identifier);
// Characters of the key other than `*`.
size_t specificity(std::string_view key);
// Keys of the table matching the identifier, least specific first.
template <class V, class Less>
std::vector<const std::string*> matching_keys(const std::map<std::string, V, Less>& table, std::string_view identifier);
// The entries that apply, least important first.
template <class V, class Less>
std::vector<const V*> matching_overrides(const std::map<std::string, V, Less>& table, const ProjectIdentity& identity);
// The user configuration's entries that apply, least important first: only those are read.
std::vector<const UserProjectOverrides*> matching_overrides(const ProjectEntries& entries, const ProjectIdentity& identity);

// --- implementation ---

namespace detail {
bool key_before(const std::string& a, const std::string& b);
}

template <class V, class Less>
std::vector<const std::string*> matching_keys(const std::map<std::string, V, Less>& table, std::string_view identifier) {
  std::vector<const std::string*> out;
  bool any_pattern = std::any_of(table.begin(), table.end(), [](const auto& e) { return e.first.find('*') != std::string::npos; });
  if (!any_pattern) {
    if (auto it = table.find(std::string(identifier)); it != table.end()) out.push_back(&it->first);
    return out;
  }
  for (const auto& [key, value] : table)
    if (key_matches(key, identifier)) out.push_back(&key);
  std::sort(out.begin(), out.end(), [](const std::string* a, const std::string* b) { return detail::key_before(*a, *b); });
  return out;
}

template <class V, class Less>
std::vector<const V*> matching_overrides(const std::map<std::string, V, Less>& table, const ProjectIdentity& identity) {
  auto primary = matching_keys(table, identity.identifier);
  std::vector<const std::string*> order;
  if (identity.alternative) {
    for (const std::string* key : matching_keys(table, *identity.alternative))
      if (std::find_if(primary.begin(), primary.end(), [&](const std::string* k) { return *k == *key; }) == primary.end())
        order.push_back(key);
  }
  order.insert(order.end(), primary.begin(), primary.end());
  std::vector<const V*> out;
  for (const std::string* key : order) out.push_back(&table.find(*key)->second);
  return out;
}

}  // namespace qv::config::user::project_match
