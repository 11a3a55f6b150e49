#pragma once
// `qv config plugins codex install | uninstall`: the skills plug-in and the markers plug-in
// (kept apart so that a skills update leaves the approved hooks alone) through Codex's own
// `codex` tool. Messages go to stderr; nothing is printed on stdout.

#include "commands/config/plugins/probe.hpp"
#include "errors/error.hpp"

namespace qv::commands::config::codex {

Result<void> handle_codex_install(bool yes);
Result<void> handle_codex_uninstall(bool yes);
// `codex plugin marketplace list --json` is an object whose `marketplaces` array holds an
// element named "quorvel".
plugins::ProbeResult marketplace_registered();

}  // namespace qv::commands::config::codex
