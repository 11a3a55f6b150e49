#pragma once
// `qv list --watch --format=json`: newline-delimited JSON, one complete document per refresh
// that changed something (the first one at once). It ends with status 0 when the reader
// closes the pipe or on SIGINT, SIGTERM or SIGHUP.

#include <chrono>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list::watch {

Result<void> watch_json(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds interval);

}  // namespace qv::commands::list::watch
