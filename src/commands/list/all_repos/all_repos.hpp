#pragma once
// `qv list --all-repos`: the worktrees of every repository in the record of repositories
// (`config/loading/known_repositories.hpp`), a section per repository, the current one first,
// then by last activity. Each section is the list of its repository (`collect::collect`, with
// that repository's own configuration), all collected side by side; the table puts every
// section on one geometry, the JSON document has one member per repository. A repository
// that cannot be read gives one warning line and is left out.

#include "cli/cli.hpp"
#include "errors/error.hpp"

namespace qv::commands::list::all_repos {

Result<void> handle_list_all_repos(const cli::ListArgs& args);

}  // namespace qv::commands::list::all_repos
