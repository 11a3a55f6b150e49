#pragma once
// The end-of-run report written at -vv: `diagnostic.md` in the repository's log directory,
// a Markdown document to attach to a bug report (when and how the program ran, how the run
// ended, the versions, the variables and files that shape its behaviour, the worktrees, and
// the summaries of the run's log files). Secrets are masked as in the logs, control
// characters escaped.

#include <filesystem>
#include <optional>
#include <string>

#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"

namespace qv::diagnostic {

// The values the document is made of; an absent or empty optional one leaves its block out.
struct ReportValues {
  std::string timestamp, command, context, version, os, arch, git_version, shell_integration, env_vars,
      worktree_list;
  std::optional<std::string> config_show, performance_profile, trace_log, subprocess_log_path;
};

// The document: its head and blocks, one empty line before each, no final line feed. The
// values go in as they are.
std::string render_document(const ReportValues& values);

// "{label}: {path}" and the file's text (at most 4,000 bytes of it), or why there is none.
std::string render_config_section(const std::filesystem::path& path, const std::string& label);
// The same for the project file as the loader reads it ("Project config: {path}"): a file it
// refuses (a link out of the clone) is not read, its line says "(refused: …)".
std::string render_project_config_section(const git::ProjectFile& file);

// The environment lines: the variables that explain most surprises, then core.pager.
std::string environment_lines(const git::Repository& repo);

// "1970-01-01T00:00:00Z", or "invalid-timestamp(-5)" for a time it cannot show.
std::string format_timestamp(int64_t epoch_seconds);

// Gathers the values and renders the whole report, masked and escaped.
std::string render_report(const git::Repository& repo, const std::string& command, const std::string& context,
                          const std::optional<std::string>& performance_profile);

// Writes the report of this run (`error`: the failed run's message) and says where it is;
// outside a repository nothing is written or said. Never fails the run.
void write_diagnostic_report(const std::string& command_line, const std::optional<std::string>& error);

}  // namespace qv::diagnostic
