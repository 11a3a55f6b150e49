#pragma once
// A repository's alias table: the user aliases for its project (the global ones plus those of
// every matching `[projects."<id>"]` entry) beside the project's own, one entry per name.

#include <map>
#include <optional>
#include <string>

#include "config/records/commands.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "git/repository/repository.hpp"

namespace qv::git {

// One alias: the user's body, the project's body, or both (never neither). When both exist
// the user steps run first, and only the project body is put to approval.
struct AliasEntry {
  std::optional<config::CommandConfig> user;
  std::optional<config::CommandConfig> project;

  // The user body when present, else the project body.
  const config::CommandConfig& first_source() const;
};

// Name to entry, ordered by the bytes of the name.
using AliasTable = std::map<std::string, AliasEntry>;

// The table from the user aliases for the repository's project (global ones plus those of
// every matching entry; only the global ones without a repository or when the identifier
// cannot be found) and the project's aliases. Never fails.
AliasTable load_aliases(const Repository* repo, const config::UserConfig& user, const config::ProjectConfig* project);

// The repository's project identifier, or none (no repository, or it cannot be found).
std::optional<config::ProjectIdentity> project_identity_of(const Repository* repo);

}  // namespace qv::git
