#pragma once
// Every change shell integration makes to the user's files, each with a planning form that
// touches nothing: appending init lines to startup files (under an exclusive flock),
// writing the fish and nushell wrapper files and the fish completion file, removing them
// again, and the checks that a file still looks as the preview saw it.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "shell/records.hpp"

namespace qv::shell {

// Plans (`dry_run`) or performs the integration of one shell or of all. With
// `collect_errors` a shell's failure ("Failed to configure {shell}: …") goes to `errors`
// and the next shell follows; without, it ends the call.
Result<InstallResult> configure_shells(std::optional<Shell> shell, bool dry_run, std::string_view cmd,
                                       bool collect_errors);
// The fish completion file of each planned fish entry.
Result<std::vector<CompletionResult>> plan_completions(const std::vector<ConfigureResult>& configured,
                                                       std::string_view cmd);
// Carries out a confirmed plan: configures for real, writes the completion file when it
// still holds what the plan saw, probes zsh's completion system, removes deprecated files.
Result<InstallResult> apply_install(InstallResult plan, std::optional<Shell> shell, std::string_view cmd);
Result<void> verify_completion_unchanged(const fs::path& path, const std::optional<std::string>& previous_content);
// Whether the bytes hold a current init line of `shell` for `cmd`; errors for UTF-16 and
// for a line that is not UTF-8 before any init line.
Result<bool> has_integration_line(std::string_view content, const fs::path& path, Shell shell, std::string_view cmd);
// With the file open for reading and appending and locked: reads it again and appends
// "\n", the line and "\n" unless the line is there by now.
Result<ConfigAction> append_line_locked(int fd, const fs::path& path, Shell shell, std::string_view line,
                                        std::string_view cmd);
// Whether a wrapper file's text is ours: the generated header, or only init lines.
bool is_integration_file(std::string_view text);
// Carries out a confirmed uninstall plan, checking each file against the preview.
Result<UninstallOutcome> apply_uninstall(const std::vector<PlannedRemoval>& removals);
// Fish and nushell wrapper files at locations older versions used: listed, or removed
// (a failure is a warning on stderr and leaves the file out).
std::vector<DeprecatedFile> remove_deprecated_files(const std::vector<ConfigureResult>& configured,
                                                    std::string_view cmd, bool list_only);

// The lines of a text that count: trimmed, neither empty nor comments.
std::vector<std::string> significant_lines(std::string_view text);

// The preview of an install: one block per pending file, joined by empty lines.
std::string render_install_preview(const std::vector<ConfigureResult>& configured,
                                   const std::vector<CompletionResult>& completion_results,
                                   const std::vector<DeprecatedFile>& deprecated, std::string_view cmd);
// Asks `question` with "[y/N/?]"; "?" shows the install preview and asks again.
Result<bool> confirm_install(const std::vector<ConfigureResult>& configured,
                             const std::vector<CompletionResult>& completion_results,
                             const std::vector<DeprecatedFile>& deprecated, std::string_view cmd,
                             std::string_view question);
// Empty for no lines; else "\n" and the lines as shell code in the gutter.
std::string format_removed_lines(const std::vector<std::string>& lines);

}  // namespace qv::shell
