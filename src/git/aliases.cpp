/*
 * Joins user and project aliases by name: load_aliases fills the user side first, then the project
 * side, and first_source prefers the user body.
 */
#include "git/aliases.hpp"

#include "utils/abort.hpp"

namespace qv::git {

const config::CommandConfig& AliasEntry::first_source() const {
  if (user) return *user;
  if (project) return *project;
  utils::abort_with("AliasEntry always has at least one source");
}

std::optional<config::ProjectIdentity> project_identity_of(const Repository* repo) {
  if (repo == nullptr) return std::nullopt;
  auto id = repo->project_identifier();
  if (!id) return std::nullopt;
  return *id;
}

AliasTable load_aliases(const Repository* repo, const config::UserConfig& user, const config::ProjectConfig* project) {
  AliasTable table;
  for (auto& [name, body] : user.effective_aliases(project_identity_of(repo))) table[name].user = body;
  // A name defined on both sides lands in one entry holding both bodies.
  if (project)
    for (const auto& [name, body] : project->aliases) table[name].project = body;
  return table;
}

}  // namespace qv::git
