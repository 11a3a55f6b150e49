/*
 * Looks up a pull request through `tea api`, and answers whether `tea` has a login for a host. The
 * lookup takes owner and repository from the local Gitea remote and reads two streams: the HTTP
 * status from stderr and the JSON body from stdout. The status has to be judged first, because it
 * decides whether the body is read as a pull request or as an error message. A reply is then
 * refused unless both repositories are present and the head gives a real branch name. The login
 * check keeps "unknown" apart from "no" until the caller asks for a plain yes or no.
 */
#include "remote_ref/gitea.hpp"

#include <array>

#include <fmt/format.h>

#include "git/repository/remotes.hpp"
#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "git/parse.hpp"
#include "remote_ref/wire.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "shell_exec/command_error.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"
#include "remote_ref/forge_tool.hpp"

namespace qv::remote_ref::gitea {

namespace {

constexpr std::string_view kNotInstalled = "Gitea CLI (tea) not installed; install from https://gitea.com/gitea/tea";
constexpr std::string_view kLogTarget = "quorvel::git::remote_ref::gitea";

struct Repo {
  std::string name, owner, clone_url;
};
// One side of the request. `repo` is empty when the reply has none, which for the head means a
// deleted fork.
struct PrRef {
  std::optional<Repo> repo;
  std::string label, ref;
};
using PrResponse = wire::PrReply<PrRef>;

// The replies' records as `tea api` and `tea logins list` print them.
struct TeaUser {
  std::string login;
};
struct TeaOwner {
  std::string login;
};
struct TeaPrRepo {
  std::string name;
  TeaOwner owner;
  std::string clone_url;
};
struct TeaPrRef {
  std::optional<TeaPrRepo> repo;
  std::string label, ref;
};
struct TeaApiPrResponse {
  std::string title;
  TeaUser user;
  std::string state;
  bool draft = false;
  TeaPrRef head, base;
  std::string html_url;
};
struct TeaApiErrorResponse {
  std::string message;
};
// Both fields can identify the host: login_state compares ssh_host directly and the host part of
// url.
struct Login {
  std::string url, ssh_host;
};

using json::field;
constexpr json::Field<TeaUser> kUserFields[] = {field<&TeaUser::login>("login").required()};
constexpr json::Field<TeaOwner> kOwnerFields[] = {field<&TeaOwner::login>("login").required()};
constexpr json::Field<TeaPrRepo> kRepoFields[] = {field<&TeaPrRepo::name>("name").required(),
                                                  field<&TeaPrRepo::owner>("owner").required(),
                                                  field<&TeaPrRepo::clone_url>("clone_url").required()};
// None of the three is marked required, so a side without a repository or branch reaches fetch_pr,
// which has a specific message for it.
constexpr json::Field<TeaPrRef> kRefFields[] = {field<&TeaPrRef::repo>("repo"), field<&TeaPrRef::label>("label"),
                                                field<&TeaPrRef::ref>("ref")};
constexpr json::Field<TeaApiPrResponse> kPrFields[] = {
    field<&TeaApiPrResponse::title>("title").required(), field<&TeaApiPrResponse::user>("user").required(),
    field<&TeaApiPrResponse::state>("state").required(), field<&TeaApiPrResponse::draft>("draft"),
    field<&TeaApiPrResponse::head>("head").required(),   field<&TeaApiPrResponse::base>("base").required(),
    field<&TeaApiPrResponse::html_url>("html_url").required(),
};
constexpr json::Field<TeaApiErrorResponse> kErrorFields[] = {
    field<&TeaApiErrorResponse::message>("message").required()};
constexpr json::Field<Login> kLoginFields[] = {field<&Login::url>("url").required(),
                                               field<&Login::ssh_host>("ssh_host").required()};
QV_JSON_TABLE(TeaUser, kUserFields, false)
QV_JSON_TABLE(TeaOwner, kOwnerFields, false)
QV_JSON_TABLE(TeaPrRepo, kRepoFields, false)
QV_JSON_TABLE(TeaPrRef, kRefFields, false)
QV_JSON_TABLE(TeaApiPrResponse, kPrFields, false)
QV_JSON_TABLE(TeaApiErrorResponse, kErrorFields, false)
const json::Table<Login>& json_table(json::Tag<Login>) {
  // Written out by hand so that the table carries the name TeaLogin while the struct is called
  // Login.
  static constexpr json::Table<Login> table{"TeaLogin", kLoginFields, false};
  return table;
}

PrRef ref_of(TeaPrRef r) {
  PrRef out{std::nullopt, std::move(r.label), std::move(r.ref)};
  // The owner record shrinks to its login, the only part of it the lookup uses.
  if (r.repo) out.repo = Repo{std::move(r.repo->name), std::move(r.repo->owner.login), std::move(r.repo->clone_url)};
  return out;
}

Result<PrResponse> read_response(std::string_view text) {
  QV_TRY(TeaApiPrResponse r, json::read_document<TeaApiPrResponse>(text));
  // Values go in by position. Head and base have the same type, so swapping them would still
  // compile and turn the direction of the request around.
  return PrResponse{std::move(r.title), std::move(r.user.login), std::move(r.state), r.draft,
                    ref_of(std::move(r.head)), ref_of(std::move(r.base)), std::move(r.html_url)};
}

Result<std::string> read_error_message(std::string_view text) {
  QV_TRY(TeaApiErrorResponse r, json::read_document<TeaApiErrorResponse>(text));
  return std::move(r.message);
}

Result<std::vector<Login>> read_logins(std::string_view text) { return json::read_document<std::vector<Login>>(text); }

}  // namespace

// Scans for the first line that starts with "HTTP/" and passes over other output before it.
// "HTTP/1.1 404 Not Found" leaves the words "1.1", "404", "Not", "Found" after the prefix, and the
// second one is the status.
std::optional<uint16_t> split_http_response(std::string_view bytes) {
  std::string text = utils::utf8_lossy(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline is still examined; the rest is then empty and ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 5 || !line.starts_with("HTTP/")) continue;
    auto words = utils::unicode_words(line.substr(5));
    // The first status line decides: if it is malformed there is no result, and later lines are
    // not tried.
    if (words.size() < 2) return std::nullopt;
    auto status = utils::parse_unsigned(words[1]);
    // Checked before the cast, which would otherwise wrap a larger number into a plausible status.
    if (!status || *status > 65535) return std::nullopt;
    return static_cast<uint16_t>(*status);
  }
  return std::nullopt;
}

bool usable_branch_name(std::string_view candidate) {
  // These prefixes mark a ref path or a pull request placeholder rather than a branch of the head
  // repository.
  if (candidate.empty() || candidate.starts_with("refs/") || candidate.starts_with("pull/") ||
      candidate.starts_with("pulls/"))
    return false;
  auto words = utils::unicode_words(candidate);
  // The single word must span the whole text, so a blank inside or at either end refuses it: "
  // main" has one word of 4 characters in 5.
  return words.size() == 1 && words[0].size() == candidate.size();
}

// Tries the label first and the ref second, with the same test for both. "alice:feature" gives
// "feature"; a label "alice:refs/pull/7/head" is refused, and the ref is asked instead.
std::optional<std::string> head_branch_name(std::string_view label, std::string_view ref) {
  if (!label.empty()) {
    // Cutting at the first colon loses nothing, since git allows no colon in a branch name. A
    // label without one is taken whole.
    size_t colon = label.find(':');
    std::string_view name = utils::trim_unicode(colon == std::string_view::npos ? label : label.substr(colon + 1));
    if (usable_branch_name(name)) return std::string(name);
  }
  // Stripped before the test, which refuses whatever still starts with "refs/":
  // "refs/heads/feature" passes as "feature", while "refs/pull/7/head" gives no name.
  if (ref.size() >= 11 && ref.starts_with("refs/heads/")) ref.remove_prefix(11);
  ref = utils::trim_unicode(ref);
  if (usable_branch_name(ref)) return std::string(ref);
  return std::nullopt;
}

// Three answers: true or false when the list was read, and empty when the tool failed or its
// output did not parse. An error is returned only when the tool was ended by an interrupt.
Result<std::optional<bool>> login_state(std::string_view host) {
  shell_exec::Cmd cmd = forge_tool("tea");
  cmd.args({"logins", "list", "--output", "json"}).redact_output();
  auto out = cmd.run();
  if (!out) {
    logging::log(logging::Level::Debug, kLogTarget, "Failed to run tea logins list: {}", out.error().full_message());
    return std::optional<bool>();
  }
  if (!out->status.success()) {
    Error failure = Error::of(errors::CommandError::from_output(cmd.get_program(), cmd.get_args(), *out));
    // An interrupt must stop the caller too, so it is not logged and turned into "unknown" like
    // the other failures.
    if (auto signal = errors::interrupt_exit_signal(failure))
      return Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::nullopt}));
    logging::log(logging::Level::Debug, kLogTarget, "tea logins list failed: {}", failure.full_message());
    return std::optional<bool>();
  }
  auto list = read_logins(out->stdout_bytes);
  if (!list) {
    logging::log(logging::Level::Debug, kLogTarget, "Failed to parse tea logins list JSON: {}",
                 list.error().full_message());
    return std::optional<bool>();
  }
  for (const auto& login : *list) {
    // Host names are compared without regard to ASCII case, and either address of a login is
    // enough for a match.
    if (utils::ascii_ieq(login.ssh_host, host)) return std::optional<bool>(true);
    if (auto url_host = host_from_pr_url(login.url); url_host && utils::ascii_ieq(*url_host, host))
      return std::optional<bool>(true);
  }
  // The list was read and nothing matched, which is a definite no; an empty list ends here too.
  return std::optional<bool>(false);
}

Result<bool> logins(std::string_view host) {
  QV_TRY(auto state, login_state(host));
  // "Unknown" becomes false here; a caller that has to tell the two apart uses login_state.
  return state.value_or(false);
}

Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
  // Owner and repository for the API path come from this remote, so without one the request can't
  // be addressed.
  auto remote = git::forge_remote_url_parts(repo, forge::Kind::Gitea);
  if (!remote) return Error::msg("No Gitea remote configured");
  const std::string &owner = remote->owner, &name = remote->repo;
  // --include makes the tool write the response's status line, which split_http_response looks for
  // below.
  std::vector<std::string> args{"api", "--include", fmt::format("repos/{}/{}/pulls/{}", owner, name, number)};
  QV_TRY(auto out, run_forge_cli({"tea", args, root, "TEA_NO_PROMPT", "1", kNotInstalled, "Failed to run tea api"}));
  // Catches failures of the tool itself; an error answered by the server can arrive with a
  // successful exit and is handled by its status.
  if (!out.status.success())
    return forge_cli_error(RemoteRefType::Pr, fmt::format("tea api failed for PR #{}", number), out, std::nullopt);
  auto status = split_http_response(out.stderr_bytes);
  if (!status)
    return Error::msg(fmt::format(
        "tea api --include wrote no HTTP status line for PR #{}, so a PR can't be told from an API error", number));
  // From 400 on the body is an error record. An unreadable body, an empty message and a usable
  // message each get their own text, and the status is named in all three.
  if (*status >= 400) {
    std::string what = fmt::format("Gitea API error {} for PR #{} on {}/{}", *status, number,
                                   utils::escape_for_display(owner), utils::escape_for_display(name));
    auto message = read_error_message(out.stdout_bytes);
    if (!message) return Error::msg(what + ", and the response body is not one Gitea sends");
    std::string_view trimmed = utils::trim_unicode(*message);
    if (trimmed.empty())
      return Error::msg(what + ", but the response carried no message \u2014 Gitea hides 5xx messages from "
                               "non-admin tokens");
    return Error::msg(what + ": " + utils::escape_for_display(trimmed));
  }
  auto parsed = read_response(out.stdout_bytes);
  if (!parsed) return gitea_response_parse_error(std::move(parsed).error(), number);
  PrResponse& pr = *parsed;
  // Checked before the references to both repositories are taken further down, which dereference
  // the optionals.
  if (!pr.base.repo)
    return Error::msg("Gitea PR base repository is null; this is unexpected and may indicate a Gitea API issue");
  if (!pr.head.repo)
    return Error::msg(fmt::format("Gitea PR #{} source repository was deleted. The fork that this PR was opened "
                                  "from no longer exists, so the branch cannot be checked out.",
                                  number));
  auto branch = head_branch_name(pr.head.label, pr.head.ref);
  if (!branch)
    return Error::msg(fmt::format("Gitea PR #{} has no usable source branch \u2014 head.label/head.ref carry "
                                  "placeholders, so the PR may be in an invalid state",
                                  number));
  const Repo &head = *pr.head.repo, &base = *pr.base.repo;
  // Head and base being different repositories is what makes this a fork request; the branch name
  // plays no part.
  bool cross = !same_repository(base.owner, base.name, head.owner, head.name);
  RemoteRefInfo info;
  // Copies the names, as `head` and `base` refer into the parsed reply and head.clone_url is still
  // needed below.
  info.platform_data = platform::Gitea{head.owner, head.name, base.owner, base.name, base.clone_url};
  info.title = std::move(pr.title);
  info.author = std::move(pr.user);
  info.state = std::move(pr.state);
  info.source_branch = std::move(*branch);
  info.url = std::move(pr.html_url);
  // Set only for a fork; within one repository there is no separate address to push to.
  info.fork_push_url = cross ? std::optional<std::string>(head.clone_url) : std::nullopt;
  info.number = number;
  info.is_draft = pr.draft;
  info.is_cross_repo = cross;
  return info;
}

}  // namespace qv::remote_ref::gitea
