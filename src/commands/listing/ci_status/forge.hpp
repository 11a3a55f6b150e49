#pragma once
// What every CI lookup shares: the branch it asks about, the forge tools and the command
// each runs with a fixed non-interactive, colourless environment, the installed-tool probe,
// the strict reading of a tool's JSON with one warning, the remote URL and API host a
// lookup aims at, whether a head commit reached a remote, and the Azure DevOps repository.
// Nothing here fails towards its caller: a problem is none or false.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "errors/error.hpp"
#include "git/branch_ref.hpp"
#include "git/repository/repository.hpp"
#include "git/url.hpp"
#include "json/table.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::commands::listing::ci_status {

inline constexpr std::string_view kLogTarget = "quorvel::commands::list::ci_status";

// The branch of a CI lookup: "feature" or "origin/feature" (keys the cache, names it in
// logs), its name on its remote (the forge queries use it), the remote of a
// remote-tracking branch.
struct CiBranch {
  std::string name;
  std::string name_on_remote;
  std::optional<std::string> remote;
  bool operator==(const CiBranch&) const = default;

  // From a branch ref; none for a detached row.
  static std::optional<CiBranch> of(const git::BranchRef& ref);
};

// A status that could not be fetched: the error, from a branch, nothing else known.
cache::PrStatus error_status();

// A lookup whose tool gave no answer, logged as "{label} failed to execute for {subject}:
// {error}": the status could not be fetched when the tool ran past its time limit or wrote
// past the capture limit; none when it could not start (not installed, for instance).
std::optional<cache::PrStatus> status_of_unanswered(std::string_view label, std::string_view subject,
                                                    const Error& error);
// Whether the tool ran but its answer was lost: timed out, or too large.
bool answer_lost(const Error& error);

// The tool with no arguments and no working directory; CLICOLOR_FORCE and GH_FORCE_TTY
// removed, then NO_COLOR=1, CLICOLOR=0 and GH_PROMPT_DISABLED=1.
shell_exec::Cmd forge_command(std::string_view program);

// The program with the arguments (a plain command, no forge environment, no working
// directory) started and exited 0.
bool tool_available(std::string_view program, const std::vector<std::string>& args);

// Logs "Failed to parse {command} JSON for {branch}: {error}" at warn level.
void warn_unparsed(std::string_view command, std::string_view branch, const Error& error);

// A tool's output read as one document of T; none (with the warning) when it does not read.
template <class T>
std::optional<T> parse_json(std::string_view output, std::string_view command, std::string_view branch) {
  auto parsed = json::read_document<T>(output);
  if (!parsed) {
    warn_unparsed(command, branch, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The URL of the remote a lookup queries: the branch's remote, else its upstream's, else
// the primary remote's.
std::optional<std::string> branch_remote_url(const git::Repository& repo, const CiBranch& branch);

// The API host of forge queries and login probes: the configured forge host name, else the
// URL's host.
std::optional<std::string> resolve_repo_info(const git::Repository& repo, const std::optional<std::string>& url);

// Whether the head commit is on a remote: always for a remote-tracking branch, else when a
// remote-tracking branch contains it.
bool remote_branch_for_head(const CiBranch& branch, const git::Repository& repo, std::string_view head);

// An Azure DevOps repository: the arguments of every `az` query.
struct AzureRepoContext {
  std::string host;
  std::string organization;
  std::string project;
  std::string repository;  // percent-decoded
  std::string org_url;
  bool operator==(const AzureRepoContext&) const = default;
};

// From the branch's remote, else from the first configured remote that is Azure DevOps.
std::optional<AzureRepoContext> azure_repo_context(const git::Repository& repo, const CiBranch& branch);
std::optional<AzureRepoContext> azure_context_from_url(std::string_view url);

}  // namespace qv::commands::listing::ci_status
