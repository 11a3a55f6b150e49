#pragma once
// What the user is told about shell integration: the reports of install and uninstall, the
// first-use offer after a switch that could not change the shell's directory, and the
// reasons and hints the switch and removal messages show. Everything goes to stderr.
//
// Whether the wrapper is active for this run is `output::global::is_shell_integration_active`
// (and `has_legacy_directive_file` for an out-of-date one).

#include <optional>
#include <string>
#include <string_view>

#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "shell/records.hpp"

namespace qv::shell {

// The report of an install (not a dry run): one line per file, the skipped shells, the
// summary, the compinit advice and the restart hint.
void print_install_report(const InstallResult& result, std::string_view cmd);
// The report of an uninstall; `shell` is the shell named on the command line.
void print_uninstall_report(const UninstallResult& result, std::optional<Shell> shell);
// "Skipped {shell}; {path} not found", one hint each.
void print_skipped_shells(const std::vector<SkippedShell>& skipped);
// One line in the kind the action asks for (success for Added and Created, info for
// AlreadyExists). A planning action stops the program: previews are not reports.
void print_action_message(ConfigAction action, std::string_view text);

// Whether the detected shell's files already hold the integration for `cli::binary_name`.
Result<bool> is_shell_integration_configured();

// Why the shell did not change directory, the text after "but cannot change directory — ":
// "shell wrapper is out of date", "shell integration not installed", "shell integration
// installed but not active", or "ran {name}; …" for a program run through a path.
Result<std::string> invoked_name_hint();
// The same, but "ran git qv; running through git prevents cd" when the program runs as a
// git subcommand (GIT_EXEC_PATH set): the text both switch output handlers show.
Result<std::string> cd_failure_reason();

// The restart hint when the integration is configured, else the install hint.
Result<void> restart_hint(const git::Repository& repo);
// Invoked through a path while the integration is configured: the shell function exists
// but was not used.
Result<bool> is_wrapper_bypassed();
// "To enable automatic cd, run qv config shell install" (its long form from the sixth
// showing on), counted in `quorvel.hints.shell-integration`.
void print_shell_integration_hint(const git::Repository& repo);

// The first-use offer after a switch that wanted to change directory without an active
// wrapper: asks once "Install shell integration?" and installs, or records the refusal in
// the user configuration. `cmd` is the command name (`cli::binary_name`); `has_execute`
// whether the switch runs an --execute command. The caller ignores every error except an
// interruption.
Result<void> prompt_shell_integration(const git::Repository& repo, config::UserConfig& config, std::string_view cmd,
                                      bool has_execute);

// The restart text: "A shell restart usually activates shell integration; if it doesn't,
// ask an agent to debug with the docs @ {link}".
std::string restart_text();

}  // namespace qv::shell
