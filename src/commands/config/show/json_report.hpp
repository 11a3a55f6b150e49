#pragma once
// The JSON document of `qv config show --format json`.

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::show {

// Prints the document on stdout, then the problems found on stderr; "already displayed"
// with exit code 1 when a file cannot be used.
Result<void> handle_json_report(const git::Repository* repo);

}  // namespace qv::commands::config::show
