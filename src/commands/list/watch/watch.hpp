#pragma once
// `qv list --watch[=SECONDS]`: the list kept up to date. On a terminal the table stays on
// screen and only its changed lines are redrawn; with --format=json every refresh that
// changes something writes one document on one line. Between refreshes only the files a
// change would rewrite are looked at (`snapshot.hpp`); a change that touched only some rows
// (`changes.hpp`) collects those rows again, any other runs the list's own collection again
// (`refresh.hpp`).

#include <chrono>
#include <string_view>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list::watch {

// How often the watched files are looked at.
inline constexpr std::chrono::milliseconds kPollInterval{200};

// The SECONDS of --watch=SECONDS: a number from 0.1 to 86400.
Result<std::chrono::milliseconds> parse_interval(std::string_view text);

// "--watch needs a terminal …" unless stdout is a terminal or the format is JSON.
Result<void> check_output(const cli::ListArgs& args, bool stdout_is_terminal);

Result<void> watch_list(const git::Repository& repo, const cli::ListArgs& args);

}  // namespace qv::commands::list::watch
