#pragma once
// `qv step eval <TEMPLATE>`: one template expanded with the current worktree's variables,
// printed on stdout for scripts and shell substitutions.

#include <string>

#include "cli/values.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::eval {

Result<void> handle_eval(const std::string& template_text, cli::OutputFormat format);

}  // namespace qv::commands::step::eval
