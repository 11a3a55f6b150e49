#pragma once
// `qv list --watch` on a terminal: the live table stays on screen and is brought up to date
// in place. The keyboard is read from /dev/tty in raw mode (the finder's terminal, which puts
// the modes back on every way out, signals included); q, Esc or Ctrl-C end the watch with
// status 0 and leave the last table where it is. A resize draws the table again for the new
// width.

#include <chrono>
#include <ctime>
#include <string>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list::watch {

// "· refreshed 14:03:07", the local time of `at`.
std::string refreshed_note(std::time_t at);

Result<void> watch_table(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds interval);

}  // namespace qv::commands::list::watch
