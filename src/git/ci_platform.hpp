#pragma once
// The forge (CI) platform of a repository.

#include <optional>
#include <string>

#include "git/url.hpp"

namespace qv::git {
class Repository;
}

namespace qv::git::ci_platform {

// The kind named by the repository's forge platform setting (exact platform words); an
// unrecognised word is warned about and gives none. Once per repository.
std::optional<forge::Kind> configured_forge_kind(const Repository& repo);

// The configured platform (once per handle), else the hinted remote's host, else the
// primary remote's host; none when nothing tells.
std::optional<forge::Kind> detect_platform(const Repository& repo, const std::optional<std::string>& remote_hint);

}  // namespace qv::git::ci_platform
