#pragma once
// `qv list`: every worktree (and on request every branch) with its state.

#include "cli/cli.hpp"
#include "commands/listing/collect/collect.hpp"
#include "commands/listing/listing.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list {

// The live table on a terminal unless --no-progressive, else the printed table; none for
// JSON.
listing::collect::RenderMode render_mode(const cli::ListArgs& args, bool stdout_is_terminal);

// The schema a JSON run writes: 1 or 2; any other setting warns (once per process) and
// gives 2.
int json_schema(const std::optional<uint8_t>& setting);

Result<void> handle_list(const git::Repository& repo, const cli::ListArgs& args);

}  // namespace qv::commands::list
