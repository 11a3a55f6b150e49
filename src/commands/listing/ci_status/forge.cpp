/*
 * Holds what the forge lookups share: building and probing the command-line tools, turning their
 * failures into a status or a log line, and finding which remote, host or Azure repository a
 * branch belongs to. The Azure lookup starts from the branch's own remote URL and falls back to
 * the other remotes.
 */
#include "commands/listing/ci_status/forge.hpp"

#include "git/branch_ref.hpp"
#include "git/repo_info.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "logging/logging.hpp"
#include "remote_ref/forge_tool.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::ci_status {

std::optional<CiBranch> CiBranch::of(const git::BranchRef& ref) {
  auto parts = ref.to_owned_parts();
  if (!parts) return std::nullopt;
  auto& [name, on_remote, remote] = *parts;
  return CiBranch{std::move(name), std::move(on_remote), std::move(remote)};
}

cache::PrStatus error_status() {
  cache::PrStatus s;
  s.ci_status = cache::CiStatus::Error;
  s.source = cache::CiSource::Branch;
  return s;
}

// A timeout or invalid data means the answer got lost, which is shown as an error. Other failures,
// such as a program that isn't there, leave the status empty.
bool answer_lost(const Error& error) {
  auto kind = utils::io_kind(error);
  return kind == utils::IoKind::TimedOut || kind == utils::IoKind::InvalidData;
}

std::optional<cache::PrStatus> status_of_unanswered(std::string_view label, std::string_view subject,
                                                    const Error& error) {
  logging::log(logging::Level::Warn, kLogTarget, "{} failed to execute for {}: {}", label, subject,
               error.full_message());
  if (answer_lost(error)) return error_status();
  return std::nullopt;
}

shell_exec::Cmd forge_command(std::string_view program) {
  shell_exec::Cmd cmd = remote_ref::forge_tool(std::string(program));
  // The forcing variables are removed as well as colour being turned off, since escape codes in
  // the output would spoil the JSON parse. Prompts are disabled because nobody is there to answer
  // them.
  cmd.env_remove("CLICOLOR_FORCE").env_remove("GH_FORCE_TTY");
  cmd.env("NO_COLOR", "1").env("CLICOLOR", "0").env("GH_PROMPT_DISABLED", "1");
  return cmd;
}

bool tool_available(std::string_view program, const std::vector<std::string>& args) {
  auto out = remote_ref::forge_tool(std::string(program)).args(args).run();
  return out && out->status.success();
}

void warn_unparsed(std::string_view command, std::string_view branch, const Error& error) {
  // Checked first so that the message and its fields are not built when warnings are off.
  if (!logging::enabled(logging::Level::Warn, kLogTarget)) return;
  std::string text = error.full_message();
  logging::emit({logging::Level::Warn,
                 kLogTarget,
                 "Failed to parse " + std::string(command) + " JSON for " + std::string(branch) + ": " + text,
                 {{"command", std::string(command)}, {"branch", std::string(branch)}, {"error", text}}});
}

// A branch that names its remote gets that remote's URL or nothing; the upstream and then the
// primary remote are tried only for one that names none.
std::optional<std::string> branch_remote_url(const git::Repository& repo, const CiBranch& branch) {
  if (branch.remote) return git::effective_remote_url(repo, *branch.remote);
  if (auto url = git::upstream_remote_url(repo, branch.name_on_remote)) return url;
  auto primary = git::primary_remote(repo);
  if (!primary) return std::nullopt;
  return git::effective_remote_url(repo, *primary);
}

// A configured hostname wins over the URL's host, and is enough even when there is no URL.
std::optional<std::string> resolve_repo_info(const git::Repository& repo, const std::optional<std::string>& url) {
  if (auto host = git::forge_hostname(repo)) return host;
  if (!url) return std::nullopt;
  auto parsed = git::url::parse_remote_url(*url);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

// For a local branch, one remote-tracking ref that contains `head` is enough, hence `--count=1`. A
// failed git command counts as no.
bool remote_branch_for_head(const CiBranch& branch, const git::Repository& repo, std::string_view head) {
  if (branch.remote) return true;
  auto out = repo.run_git({"for-each-ref", "--count=1", "--format=%(refname)", "--contains", std::string(head),
                           "refs/remotes/"});
  return out && !utils::trim(*out).empty();
}

std::optional<AzureRepoContext> azure_context_from_url(std::string_view url) {
  auto parsed = git::url::parse_remote_url(url);
  if (!parsed || git::forge_kind_from_host(parsed->host) != forge::Kind::AzureDevOps) return std::nullopt;
  auto parts = git::url::azure_remote_parts(*parsed);
  if (!parts) return std::nullopt;
  AzureRepoContext c;
  c.host = parts->host;
  c.organization = parts->organization;
  c.project = parts->project;
  // A URL carries the name encoded, so `My%20Repo` becomes `My Repo`. The decoded bytes need not
  // be valid UTF-8, hence the lossy conversion.
  c.repository = utils::utf8_lossy(git::url::percent_decode(parsed->repo));
  c.org_url = git::url::web_base_url(c.host, c.organization);
  return c;
}

std::optional<AzureRepoContext> azure_repo_context(const git::Repository& repo, const CiBranch& branch) {
  if (auto url = branch_remote_url(repo, branch))
    if (auto c = azure_context_from_url(*url)) return c;
  // Reached when the branch's URL is absent or not an Azure one; the first remote that parses as
  // Azure is taken.
  for (const auto& [name, url] : git::remotes(repo))
    if (auto c = azure_context_from_url(url)) return c;
  return std::nullopt;
}

}  // namespace qv::commands::listing::ci_status
