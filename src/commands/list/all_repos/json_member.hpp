#pragma once
// One repository's member of the `qv list --all-repos --format=json` document.

#include <optional>

#include "commands/list/all_repos/sections.hpp"
#include "commands/list/all_repos/table.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "list_json/records.hpp"

namespace qv::commands::list::all_repos {

// The section's list collected on `repo` (the section's repository, opened), as the member's
// schema-2 items; none when the collection stopped early for measurement. `worktrees` gets
// the paths of the worktrees listed.
Result<std::optional<list_json::JsonRepositoryItems>> json_member(const Section& section, const git::Repository& repo,
                                                                  const ListFlags& flags,
                                                                  std::vector<std::filesystem::path>* worktrees = nullptr);

}  // namespace qv::commands::list::all_repos
