#pragma once
// The provider-neutral record of a repository on a forge, as the list output writes it under
// `repo.forge` and `pr.repo`: its web URL, provider, host, owner and name, the Azure DevOps
// project, and the git remote it came from. Only its shape lives here, so that the JSON Schema
// of the list output can describe it; deriving one from a remote or a pull-request URL is the
// forge layer's.

#include <optional>
#include <string>

#include <string_view>

#include <nlohmann/json.hpp>

#include "config/describe/describe.hpp"
#include "forge/forge.hpp"

namespace qv::config {

struct GitRepoInfo {
  std::string url;
  std::optional<forge::Kind> provider;  // none for a host and settings that name no forge
  std::string host;
  std::string owner;  // owner, organisation or namespace path
  std::string name;
  std::optional<std::string> project;  // Azure DevOps only
  std::optional<std::string> remote;   // set only for the repository's own record
  bool operator==(const GitRepoInfo&) const = default;
};

// The forge's word, "unknown" for none.
std::string_view provider_word(std::optional<forge::Kind> provider);
// The written form: keys in field order, `project` and `remote` left out when absent.
nlohmann::ordered_json to_json(const GitRepoInfo& info);

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<GitRepoInfo>();
}  // namespace qv::config::describe
