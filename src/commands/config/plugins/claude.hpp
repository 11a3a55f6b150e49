#pragma once
// `qv config plugins claude install | uninstall | install-statusline`: the plug-in through
// Claude Code's own `claude` tool, and the status line through its settings.json. Messages go
// to stderr; nothing is printed on stdout.

#include "commands/config/plugins/probe.hpp"
#include "errors/error.hpp"

namespace qv::commands::config::plugins {

// The status line command written into settings.json.
inline constexpr std::string_view kClaudeStatuslineCommand = "qv list statusline --format=claude-code";

Result<void> handle_claude_install(bool yes);
Result<void> handle_claude_uninstall(bool yes);
Result<void> handle_claude_install_statusline(bool yes);

// `claude plugin list --json` holds an element whose `id` is "quorvel@quorvel".
ProbeResult claude_plugin_installed();
// `claude plugin marketplace list --json` holds an element whose `name` is "quorvel".
ProbeResult claude_marketplace_registered();

}  // namespace qv::commands::config::plugins
