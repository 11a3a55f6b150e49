#pragma once
// The first-commit offer: without a generation command, on a terminal, offer to configure the
// documented command of an installed agent tool. Declining (or having no tool) is remembered
// with `skip-commit-generation-prompt = true`; an accepted command serves the running command
// at once.

#include <cstdio>
#include <string>
#include <string_view>

#include "config/records/user.hpp"

namespace qv::llm::commit_generation {

// True when a command was saved. A failure of the offer itself (no home directory, a question
// that cannot be asked) is logged here and answers false: callers go on with their command.
bool setup_commit_generation(config::UserConfig& config, std::FILE* input = stdin);

// "[commit.generation]\ncommand = <the command as a TOML string>".
std::string config_snippet(std::string_view command);

}  // namespace qv::llm::commit_generation
