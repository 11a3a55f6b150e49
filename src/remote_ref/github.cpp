/*
 * Turns a pull request number into a RemoteRefInfo by running `gh api` in the worktree root.
 * fetch_pr settles the owner and repository first, then the API host, since both shape the command
 * line. The JSON reply is read into the Gh* records, which follow its nesting, and flattened into
 * PrResponse, whose parts are checked before they are moved into the result. The probes for a
 * default repository or a login treat a failed run as no answer, while a failed API call ends the
 * fetch with an error.
 */
#include "remote_ref/github.hpp"

#include <array>

#include <fmt/format.h>

#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "remote_ref/wire.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"
#include "styling/message.hpp"
#include "remote_ref/forge_tool.hpp"

namespace qv::remote_ref::github {

namespace {

constexpr std::string_view kNotInstalled = "GitHub CLI (gh) not installed; install from https://cli.github.com";

struct Repo {
  std::string name, owner;
};
struct PrRef {
  std::string ref;
  std::optional<Repo> repo;
};
using PrResponse = wire::PrReply<PrRef>;

// The reply's records as `gh api` prints them.
struct GhUser {
  std::string login;
};
struct GhOwner {
  std::string login;
};
struct GhPrRepo {
  std::string name;
  GhOwner owner;
};
// `repo` stays empty when the reply holds null there, as GitHub sends once the fork is deleted;
// fetch_pr then reports that itself instead of failing to parse.
struct GhPrRef {
  std::string ref;
  std::optional<GhPrRepo> repo;
};
struct GhApiPrResponse {
  std::string title;
  GhUser user;
  std::string state;
  bool draft = false;
  GhPrRef head, base;
  std::string html_url;
};
struct GhApiErrorResponse {
  std::string status;
};

using json::field;
constexpr json::Field<GhUser> kUserFields[] = {field<&GhUser::login>("login").required()};
constexpr json::Field<GhOwner> kOwnerFields[] = {field<&GhOwner::login>("login").required()};
constexpr json::Field<GhPrRepo> kRepoFields[] = {field<&GhPrRepo::name>("name").required(),
                                                 field<&GhPrRepo::owner>("owner").required()};
constexpr json::Field<GhPrRef> kRefFields[] = {field<&GhPrRef::ref>("ref").required(), field<&GhPrRef::repo>("repo")};
// `draft` alone may be absent and then keeps its default of false; a reply without one of the
// others is a parse error.
constexpr json::Field<GhApiPrResponse> kPrFields[] = {
    field<&GhApiPrResponse::title>("title").required(), field<&GhApiPrResponse::user>("user").required(),
    field<&GhApiPrResponse::state>("state").required(), field<&GhApiPrResponse::draft>("draft"),
    field<&GhApiPrResponse::head>("head").required(),   field<&GhApiPrResponse::base>("base").required(),
    field<&GhApiPrResponse::html_url>("html_url").required(),
};
constexpr json::Field<GhApiErrorResponse> kErrorFields[] = {field<&GhApiErrorResponse::status>("status").required()};
QV_JSON_TABLE(GhUser, kUserFields, false)
QV_JSON_TABLE(GhOwner, kOwnerFields, false)
QV_JSON_TABLE(GhPrRepo, kRepoFields, false)
QV_JSON_TABLE(GhPrRef, kRefFields, false)
QV_JSON_TABLE(GhApiPrResponse, kPrFields, false)
QV_JSON_TABLE(GhApiErrorResponse, kErrorFields, false)

PrRef ref_of(GhPrRef r) {
  PrRef out{std::move(r.ref), std::nullopt};
  if (r.repo) out.repo = Repo{std::move(r.repo->name), std::move(r.repo->owner.login)};
  return out;
}

Result<PrResponse> read_response(std::string_view text) {
  QV_TRY(GhApiPrResponse r, json::read_document<GhApiPrResponse>(text));
  return PrResponse{std::move(r.title), std::move(r.user.login), std::move(r.state), r.draft,
                    ref_of(std::move(r.head)), ref_of(std::move(r.base)), std::move(r.html_url)};
}

// The `status` of a failed `gh api` body, when it is one.
std::optional<std::string> error_status(std::string_view text) {
  // A body of another shape gives no status, so fetch_pr's comparison with "404" fails and its
  // general message is used.
  auto r = json::read_document<GhApiErrorResponse>(text);
  if (!r) return std::nullopt;
  return r->status;
}

// `source` says which lookup chose the repository, for the not-found message.
struct Target {
  std::string owner, repo, source;
};

// `gh repo set-default --view`, else the GitHub remote.
Result<Target> choose_repository(const git::Repository& repo, const std::filesystem::path& root) {
  auto out = forge_tool("gh")
                 .args({"repo", "set-default", "--view"})
                 .current_dir(root)
                 .env("GH_PROMPT_DISABLED", "1")
                 .run();
  // A failed run is no error here, and output without a slash counts as no default; both fall
  // through to the remote. Output "octo/tools\n" is trimmed and cut at its first slash into owner
  // "octo" and repository "tools".
  if (out && out->status.success()) {
    std::string text(utils::trim_unicode(out->stdout_text()));
    size_t slash = text.find('/');
    if (slash != std::string::npos) return Target{text.substr(0, slash), text.substr(slash + 1), "gh default"};
  }
  auto remote = git::forge_remote_url_parts(repo, forge::Kind::GitHub);
  if (!remote) return Error::msg("No GitHub remote configured");
  return Target{remote->owner, remote->repo, "github remote"};
}

}  // namespace

bool auth_token(std::string_view host) {
  auto out = forge_tool("gh")
                 .args({"auth", "token", "--hostname", host})
                 .env("GH_PROMPT_DISABLED", "1")
                 .redact_output()
                 .run();
  return out && out->status.success();
}

std::optional<std::string> api_hostname(const std::optional<std::string>& host) {
  // The default host is ruled out before the login probe, so it costs no child process.
  if (!host || utils::ascii_ieq(*host, kDefaultHost)) return std::nullopt;
  if (!auth_token(*host)) return std::nullopt;
  return host;
}

std::string git_protocol(std::string_view host, std::string_view owner, std::string_view repo) {
  auto protocol = cli_config_get("gh", {"git_protocol", "--host", std::string(host)});
  if (protocol == "ssh") return fmt::format("git@{}:{}/{}.git", host, owner, repo);
  return fmt::format("https://{}/{}/{}.git", host, owner, repo);
}

Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo,
                               const std::optional<std::string>& reference_host) {
  QV_TRY(auto root, repo.worktree_root());
  QV_TRY(Target target, choose_repository(repo, root));
  std::vector<std::string> args{"api", fmt::format("repos/{}/{}/pulls/{}", target.owner, target.repo, number)};
  // A configured API host is used as written: neither probed nor compared with the default.
  std::optional<std::string> hostname = git::forge_hostname(repo);
  // The reference's host is tried before the remote's. api_hostname gives none for a host that is
  // missing, the default or without a login, so each of these moves on to the next choice; with
  // none left, `gh` runs without --hostname.
  if (!hostname) hostname = api_hostname(reference_host);
  if (!hostname) {
    auto remote = git::forge_remote_url_parts(repo, forge::Kind::GitHub);
    hostname = api_hostname(remote ? std::optional<std::string>(remote->host) : std::nullopt);
  }
  if (hostname) {
    args.emplace_back("--hostname");
    args.push_back(*hostname);
  }
  QV_TRY(auto out, run_forge_cli({"gh", args, root, "GH_PROMPT_DISABLED", "1", kNotInstalled, "Failed to run gh api"}));
  if (!out.status.success()) {
    // `gh api` prints the server's error body on stdout even when it exits non-zero, so the status
    // is read from there.
    if (error_status(out.stdout_bytes) == "404")
      return forge_cli_error(RemoteRefType::Pr,
                             fmt::format("PR #{} not found on {}/{} ({})", number, target.owner, target.repo,
                                         target.source),
                             out, "To query a different repository, run " + styling::underline("gh repo set-default"));
    return forge_cli_error(RemoteRefType::Pr, fmt::format("gh api failed for PR #{}", number), out, std::nullopt);
  }
  auto parsed = read_response(out.stdout_bytes);
  if (!parsed) return github_response_parse_error(std::move(parsed).error(), number);
  PrResponse& pr = *parsed;
  if (pr.head.ref.empty())
    return Error::msg(fmt::format("PR #{} has empty branch name; the PR may be in an invalid state", number));
  // Both repositories must be known to be present before the dereferences below.
  if (!pr.base.repo) return Error::msg("PR base repository is null; this is unexpected and may indicate a GitHub API issue");
  if (!pr.head.repo)
    return Error::msg(fmt::format("PR #{} source repository was deleted. The fork that this PR was opened from no "
                                  "longer exists, so the branch cannot be checked out.",
                                  number));
  // These refer into `pr`, so the moves further down must leave both `repo` members alone; moving
  // the title or head.ref does not disturb them.
  const Repo &head = *pr.head.repo, &base = *pr.base.repo;
  bool cross = !same_repository(base.owner, base.name, head.owner, head.name);
  // The host comes from the pull request's own address, because `hostname` may be empty here. It
  // has to be read before html_url is moved out.
  QV_TRY(std::string host, host_from_pr_url(pr.html_url));
  RemoteRefInfo info;
  // A push URL is built just for a fork, so a pull request within one repository skips the
  // protocol lookup.
  info.fork_push_url = cross ? std::optional<std::string>(git_protocol(host, head.owner, head.name)) : std::nullopt;
  info.platform_data = platform::GitHub{host, head.owner, head.name, base.owner, base.name};
  info.title = std::move(pr.title);
  info.author = std::move(pr.user);
  info.state = std::move(pr.state);
  info.source_branch = std::move(pr.head.ref);
  info.url = std::move(pr.html_url);
  info.number = number;
  info.is_draft = pr.draft;
  info.is_cross_repo = cross;
  return info;
}

}  // namespace qv::remote_ref::github
