#pragma once
// Pull and merge requests named by the user (`pr:N`, `mr:N`, a request's web address), the
// record a forge lookup returns, the runner of the forges' own command-line tools and the
// local remote a looked-up request is fetched from. The four lookups live beside this file
// (github, gitlab, gitea, azure); none has network code of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "git/error.hpp"
#include "git/repo_info.hpp"
#include "git/url.hpp"
#include "remote_ref/head_label.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::git {
class Repository;
}

namespace qv::remote_ref {

// Pull request (GitHub, Gitea, Azure DevOps) or merge request (GitLab); the error records
// carry the same type.
using RemoteRefType = git::RefType;
// "PR #123" / "MR !101".
std::string display_reference(RemoteRefType type, uint32_t number);
// The head ref below refs/: "pull/<n>/head" / "merge-requests/<n>/head".
std::string head_ref_path(RemoteRefType type, uint32_t number);
// "refs/" + head_ref_path.
std::string fetch_refspec_message(RemoteRefType type, uint32_t number);

struct RemoteRef {
  uint32_t number = 0;
  RemoteRefType ref_type = RemoteRefType::Pr;
  std::optional<std::string> host;  // the host of a GitHub pull-request address, as written
  bool operator==(const RemoteRef&) const = default;

  // `pr:N`, `mr:N` (N decimal, one leading "+" allowed, at most 2^32-1) or a request's web
  // address; anything else is an ordinary branch name.
  static std::optional<RemoteRef> parse(std::string_view argument);
};

// What each forge's lookup answers beside the common fields: its forge, what names a fork's
// branch (a `head_owner` member, else the request's fork URL), and its own coordinates.
namespace platform {
struct GitHub {
  static constexpr forge::Kind kind = forge::Kind::GitHub;
  static constexpr ForkQualifier fork_qualifier = ForkQualifier::Owner;
  std::string host, head_owner, head_repo, base_owner, base_repo;
  bool operator==(const GitHub&) const = default;
};
struct Gitea {
  static constexpr forge::Kind kind = forge::Kind::Gitea;
  static constexpr ForkQualifier fork_qualifier = ForkQualifier::Owner;
  std::string head_owner, head_repo, base_owner, base_repo, base_clone_url;
  bool operator==(const Gitea&) const = default;
};
struct GitLab {
  static constexpr forge::Kind kind = forge::Kind::GitLab;
  static constexpr ForkQualifier fork_qualifier = ForkQualifier::UrlNamespace;
  uint64_t source_project_id = 0, target_project_id = 0;
  std::string host, base_owner, base_repo;
  bool operator==(const GitLab&) const = default;
};
struct Azure {
  static constexpr forge::Kind kind = forge::Kind::AzureDevOps;
  static constexpr ForkQualifier fork_qualifier = ForkQualifier::UrlRepository;
  std::string host, organization, project, repo;
  bool operator==(const Azure&) const = default;
};
}  // namespace platform

using PlatformData = std::variant<platform::GitHub, platform::Gitea, platform::GitLab, platform::Azure>;

// What a forge lookup answers.
struct RemoteRefInfo {
  PlatformData platform_data;
  std::string title;
  std::string author;
  std::string state;          // the forge's own word, shown unchanged
  std::string source_branch;  // never empty, without refs/heads/
  std::string url;
  std::optional<std::string> fork_push_url;
  uint32_t number = 0;
  bool is_draft = false;
  bool is_cross_repo = false;
  bool operator==(const RemoteRefInfo&) const = default;

  // The forge that answered, and so the request's type.
  forge::Kind forge() const;
  RemoteRefType ref_type() const;
  // The source branch, or "<owner>:<branch>" for a request from a fork.
  std::string source_label() const;
  // "<owner>/<branch>" with the fork's owner, or none when no owner can be told.
  std::optional<std::string> prefixed_branch_name() const;
};

// What qv asks a forge's tool, one entry per forge. A login probe's answer is none when the
// tool gave none; it fails only when the run was interrupted, and never keeps or logs a
// token the tool prints.
struct ForgeLookups {
  forge::Kind kind;
  Result<RemoteRefInfo> (*fetch_request)(const RemoteRef& ref, const git::Repository& repo);
  Result<std::optional<bool>> (*login_state)(std::string_view host);
};
const ForgeLookups& lookups(forge::Kind kind);

// The lookup for a forge kind, under a spinner ("the MR lookup" for a forge of merge
// requests, "the PR lookup" otherwise). A request's source branch
// is checked as a branch name before it is returned.
Result<RemoteRefInfo> fetch_for_forge(forge::Kind kind, const RemoteRef& ref, const git::Repository& repo);
// A source branch chosen by the request's author becomes a local branch, a directory and a
// hook variable: it must be a valid branch name.
Result<void> check_source_branch(const RemoteRefInfo& info);

// ---- Request web addresses ----

struct PrUrlParts {
  std::vector<std::string> segments;  // after "://", before "?"/"#", empty pieces dropped
  std::string scheme;                 // "http" / "https"
  std::string word;                   // "pr" / "mr"
  size_t keyword_index = 0;           // in `segments`; 0 is the authority
  uint32_t number = 0;
  bool operator==(const PrUrlParts&) const = default;
};

std::optional<PrUrlParts> parse_pr_url(std::string_view text);
// The host of a GitHub-style address (keyword "pull"), as written.
std::optional<std::string> github_pr_url_host(std::string_view text);
// The host of a request's web address; "Failed to parse host from PR URL: <url>".
Result<std::string> host_from_pr_url(std::string_view url);

struct AzurePrParts {
  std::string organization, project, repo;
  bool operator==(const AzurePrParts&) const = default;
};
std::optional<AzurePrParts> azure_parts_from_pr_url(std::string_view host, const std::vector<std::string>& pieces,
                                                    bool platform_is_azure);
// The repository a request address belongs to; `remote` absent.
std::optional<config::GitRepoInfo> repo_info_from_pr_url(std::string_view url, const std::optional<std::string>& platform);

// ---- The forge command-line runner ----

struct ForgeCliInvocation {
  std::string_view program;
  const std::vector<std::string>& args;
  const std::filesystem::path& working_dir;
  std::string_view env_key;
  std::string_view env_value;
  std::string_view not_installed_message;
  std::string_view context;
};

// The captured run whatever its exit status; a tool not on PATH is exactly the invocation's
// not-installed sentence, any other start failure the start error under its context.
Result<shell_exec::Output> run_forge_cli(const ForgeCliInvocation& invocation);
// `GitError::CliApiError` with the tool's stderr (else stdout), trimmed, as details.
Error forge_cli_error(RemoteRefType type, std::string message, const shell_exec::Output& output,
                      std::optional<std::string> hint);
// `<program> config get <args…>`, trimmed; none when it cannot start or fails.
std::optional<std::string> cli_config_get(std::string_view program, const std::vector<std::string>& args);

// The JSON reader's error under the forge's "Failed to parse … API response …" context.
Error github_response_parse_error(Error cause, uint32_t number);
Error gitlab_mr_response_parse_error(Error cause, uint32_t number);
Error gitlab_project_response_parse_error(Error cause, uint64_t project_id);
Error gitea_response_parse_error(Error cause, uint32_t number);
Error azure_response_parse_error(Error cause, uint32_t number);

// ---- The remote of a looked-up request ----

// The local remote of the request's base repository; `GitError::NoRemoteForRepo` with the
// clone URL to add otherwise.
Result<std::string> fetch_remote_ref(const git::Repository& repo, const RemoteRefInfo& info);

// A GitLab fork request whose target project URL glab did not give.
Error missing_target_url_error(RemoteRefType type, uint32_t number);
// No local remote points at the target project: suggests adding one as `upstream`.
Error no_remote_error(std::string_view url);

// Owners and names of two repositories compared ignoring ASCII case, owners first.
bool same_repository(std::string_view owner_a, std::string_view repo_a, std::string_view owner_b,
                     std::string_view repo_b);

}  // namespace qv::remote_ref
