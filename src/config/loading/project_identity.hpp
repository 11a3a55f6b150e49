#pragma once
// The key under which a repository's per-project settings and approvals are found.

#include <optional>
#include <string>

namespace qv::config {

struct ProjectIdentity {
  std::string identifier;                  // <host>/<owner>/<repo>, or the repository's path
  std::optional<std::string> alternative;  // a second form from the same URL; only when it differs
  bool operator==(const ProjectIdentity&) const = default;
};

}  // namespace qv::config
