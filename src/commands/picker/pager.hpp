#pragma once
// The preview pager: diff text through a command such as delta or bat, fed from an unnamed
// temporary file, its output read from a pipe, killed after 2 seconds. Whatever goes wrong,
// the caller gets the text it gave.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::picker {

// The pager command, resolved once per process: `[switch.picker] pager` when set and not
// blank, else git's own pager (`GIT_PAGER` or `core.pager` only) with " --paging=never" for
// bat, batcat and delta; none without either.
std::optional<std::string> picker_pager_command(const git::Repository& repo);

// Whether the pager's run failed by outliving its time, by the error's kind (any other
// failure means it could not run).
bool pager_timed_out(const Error& error);

// `sh -c <command>` with `COLUMNS` set to `width`; its output when it exits 0 within 2 s with
// UTF-8 text, else `text` itself.
std::string run_pager(std::string_view text, const std::string& command, size_t width);

}  // namespace qv::commands::picker
