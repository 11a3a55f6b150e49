#pragma once
// Long texts through the user's pager: git's choice of pager, found anew for every text, with
// less told to quit when the text fits, pass colours through and leave the screen as it was.

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::help::pager {

// The pager command line git reports (`git var GIT_PAGER` in the `-C` directory), or nothing
// when paging is off ("cat"), the answer is empty or not UTF-8, or git fails. Without
// `allow_default` only `GIT_PAGER` and `core.pager` count (the child sees `PAGER=cat`).
std::optional<std::string> find_pager(bool allow_default);

// Shows `text` through the pager when `long_help` is set, stdout is a terminal and a pager is
// found; otherwise writes it to stdout as it is. Either way its escapes are removed when
// colour is off. A pager
// that cannot be found by the shell (126, 127) or started falls back to stdout; one ended by
// SIGINT/SIGTERM is an interruption.
Result<void> show_in_pager(std::string_view text, bool long_help);

// The `LESS` value the pager sees: the current one (when valid text) and " -FRX -K".
std::string less_value(const char* current);

}  // namespace qv::help::pager
