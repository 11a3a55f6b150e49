#pragma once
// `qv step prune --all-repos`: the same checks and removals in every recorded repository.
// The candidates are shown grouped under each repository's path, one question covers them
// all (`--yes` skips it, `--dry-run` stops after the showing), and each repository then
// removes its own through its own trash. A repository that fails is reported under its
// heading and the others go on; the run fails when any did.

#include <functional>
#include <string>

#include "cli/values.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::prune {

// `print_error` writes one repository's error block to stderr.
Result<void> handle_prune_all_repos(bool dry_run, bool yes, const std::string& min_age, bool foreground,
                                    cli::OutputFormat format, const std::function<void(const Error&)>& print_error);

}  // namespace qv::commands::step::prune
