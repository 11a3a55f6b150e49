#pragma once
// `qv config alias show [name]` and `qv config alias dry-run <name> [args…]`: an alias's
// templates as configured, or expanded as a real invocation would bind them, without
// approval and without running anything.

#include <optional>
#include <string>
#include <vector>

#include "commands/alias/args.hpp"
#include "config/records/commands.hpp"
#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::commands::config::alias {

using commands::alias::AliasInvocation;

Result<void> handle_show(const std::optional<std::string>& name);
Result<void> handle_dry_run(const std::string& name, const std::vector<std::string>& args);

// One info block: "Alias <name> (<source>):" (or "… <verb>:") over the body in a gutter;
// `texts` are the body's commands in step order, each named one after its "# name" line.
std::string render_alias_block(const std::string& name, const qv::config::CommandConfig& body,
                               errors::HookSource source, const std::vector<std::string>& texts,
                               const std::optional<std::string>& verb, const std::optional<std::string>& prefix);

// "# bound: k=v, …" and "# args: a b" lines (values quoted for a shell), each only when its
// list is not empty; none when both are.
std::optional<std::string> format_bound_args(const AliasInvocation& invocation);

// The warning that a built-in top-level command hides the alias as `qv <name>`.
void warn_shadowed(const std::string& name);

// Prints the parser's unrecognised-subcommand report for `qv config alias <subcommand>`,
// worded for aliases, with the similar known names; the already-displayed error (exit 2).
Error unrecognized_alias_error(const std::string& name, const std::string& subcommand,
                               const std::vector<std::string>& known);

}  // namespace qv::commands::config::alias
