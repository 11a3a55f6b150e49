/*
 * Merges the user's and the project's aliases into one name-sorted table, from which the completer
 * takes just the names.
 */
#include "completion/alias_names.hpp"

#include "git/repository/mod.hpp"
#include "utils/text.hpp"

namespace qv::completion {

std::map<std::string, config::CommandConfig> completion_alias_table() {
  auto user = config::UserConfig::load();
  if (!user) return {};
  auto repo = git::Repository::current();
  // Stays empty outside a repository or without a project identifier; the lookup below then runs
  // with no identity instead of failing.
  std::optional<config::ProjectIdentity> identity;
  if (repo)
    if (auto id = repo->project_identifier()) identity = std::move(*id);
  auto table = user->effective_aliases(identity);
  // Applied last, so that a project alias replaces a user alias of the same name.
  if (repo)
    if (auto project = repo->project_config(); project && *project)
      for (auto& [name, command] : (*project)->aliases) table.insert_or_assign(name, command);
  return table;
}

std::vector<std::string> complete_alias_names(std::string_view word) {
  if (!word.empty() && word.front() == '-' && utils::is_valid_utf8(word)) return {};
  std::vector<std::string> names;
  for (const auto& [name, command] : completion_alias_table()) names.push_back(name);
  return names;
}

}  // namespace qv::completion
