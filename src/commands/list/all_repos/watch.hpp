#pragma once
// `qv list --all-repos --watch[=SECONDS]`: the list of every recorded repository kept up to
// date. Each repository's watched files are looked at on their own (`watch/snapshot.hpp`,
// no git); a refresh collects again only the sections whose repository changed, each on a
// fresh handle, and keeps the others' rows. On a terminal the table stays on screen on one
// geometry for all sections, only its changed lines redrawn, the summary line ending with
// the time of the last refresh; keys and resizes as in the one-repository watch. With
// --format=json every refresh that changes the document writes it whole on one line.

#include <vector>

#include "cli/cli.hpp"
#include "commands/list/all_repos/sections.hpp"
#include "errors/error.hpp"

namespace qv::commands::list::all_repos {

Result<void> watch_all_repos(std::vector<Section>& sections, const cli::ListArgs& args);

}  // namespace qv::commands::list::all_repos
