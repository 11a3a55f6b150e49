/*
 * Turns a user's argument into a request reference and sends its lookup to the code of the right
 * forge. RemoteRef::parse reduces the short form and the web address to one shape, a type and a
 * number. fetch_for_forge then picks a row of kLookups by forge kind, runs it under a spinner and
 * checks the source branch before handing the record on. The labels of a returned record derive
 * from the variant it carries, through request_head, so the forge and type are not stored a second
 * time.
 */
#include "remote_ref/remote_ref.hpp"

#include <fmt/format.h>

#include "remote_ref/head_label.hpp"
#include "git/git.hpp"
#include "git/parse.hpp"
#include "remote_ref/azure.hpp"
#include "remote_ref/gitea.hpp"
#include "remote_ref/github.hpp"
#include "remote_ref/gitlab.hpp"
#include "progress/progress.hpp"
#include "utils/text.hpp"

namespace qv::remote_ref {


std::string display_reference(RemoteRefType type, uint32_t number) {
  return fmt::format("{} {}{}", ref_label(type), ref_sigil(type), number);
}

std::string head_ref_path(RemoteRefType type, uint32_t number) {
  return type == RemoteRefType::Pr ? fmt::format("pull/{}/head", number)
                                   : fmt::format("merge-requests/{}/head", number);
}

std::string fetch_refspec_message(RemoteRefType type, uint32_t number) { return "refs/" + head_ref_path(type, number); }

std::optional<RemoteRef> RemoteRef::parse(std::string_view argument) {
  // Declared outside the branch because text becomes a view into it and is still read by the loop
  // below.
  std::string from_url;
  std::string_view text = argument;
  std::optional<std::string> host;
  if (auto parts = parse_pr_url(argument)) {
    // An address ending in "/pull/7" becomes "pr:7", so both spellings go through the same prefix
    // loop.
    from_url = parts->word + ":" + std::to_string(parts->number);
    text = from_url;
    host = github_pr_url_host(argument);
  }
  for (RemoteRefType type : {RemoteRefType::Pr, RemoteRefType::Mr}) {
    std::string_view prefix = ref_prefix(type);
    if (!text.starts_with(prefix) || text.size() == prefix.size()) continue;
    auto number = git::parse::parse_u32(text.substr(prefix.size()));
    // A matching prefix settles the type, so a bad number such as "pr:x" ends the parse without
    // trying the other prefix.
    if (!number) return std::nullopt;
    // The host is set only for an address with the keyword "pull"; "pr:7" and a "pulls" address
    // give a Pr reference without one.
    return RemoteRef{*number, type, type == RemoteRefType::Pr ? host : std::nullopt};
  }
  return std::nullopt;
}

bool same_repository(std::string_view owner_a, std::string_view repo_a, std::string_view owner_b,
                     std::string_view repo_b) {
  return utils::ascii_ieq(owner_a, owner_b) && utils::ascii_ieq(repo_a, repo_b);
}

namespace {

RequestHead request_head(const RemoteRefInfo& info) {
  RequestHead head;
  head.head_branch = info.source_branch;
  head.is_fork = info.is_cross_repo;
  std::visit(
      [&](const auto& p) {
        head.qualifier = p.fork_qualifier;
        // The choice is made at compile time for each platform type: GitHub and Gitea name the
        // fork's owner themselves, while GitLab and Azure have no such member and pass on the
        // fork's push URL instead.
        if constexpr (requires { p.head_owner; }) head.head_owner = p.head_owner;
        else head.head_repo_url = info.fork_push_url;
      },
      info.platform_data);
  return head;
}

}  // namespace

forge::Kind RemoteRefInfo::forge() const {
  return std::visit([](const auto& p) { return p.kind; }, platform_data);
}

RemoteRefType RemoteRefInfo::ref_type() const {
  return forge::of(forge()).merge_requests ? RemoteRefType::Mr : RemoteRefType::Pr;
}

std::string RemoteRefInfo::source_label() const { return head_label(request_head(*this)); }

std::optional<std::string> RemoteRefInfo::prefixed_branch_name() const {
  return head_owner_branch(request_head(*this));
}

Result<void> check_source_branch(const RemoteRefInfo& info) {
  if (git::is_valid_branch_name(info.source_branch)) return ok();
  return Error::msg(fmt::format("{} has source branch \"{}\", which is not a valid branch name",
                                display_reference(info.ref_type(), info.number),
                                utils::escape_for_display(info.source_branch)));
}

namespace {

// Fits a plain yes or no to the login_state signature; the probes that use it never answer none.
Result<std::optional<bool>> signed_in(bool yes) { return std::optional<bool>(yes); }

constexpr ForgeLookups kLookups[] = {
    {forge::Kind::GitHub,
     [](const RemoteRef& ref, const git::Repository& repo) { return github::fetch_pr(ref.number, repo, ref.host); },
     [](std::string_view host) { return signed_in(github::auth_token(host)); }},
    {forge::Kind::GitLab,
     [](const RemoteRef& ref, const git::Repository& repo) { return gitlab::fetch_mr(ref.number, repo); },
     [](std::string_view host) { return signed_in(gitlab::auth_token(host)); }},
    {forge::Kind::Gitea,
     [](const RemoteRef& ref, const git::Repository& repo) { return gitea::fetch_pr(ref.number, repo); },
     gitea::login_state},
    {forge::Kind::AzureDevOps,
     [](const RemoteRef& ref, const git::Repository& repo) { return azure::fetch_pr(ref.number, repo); },
     [](std::string_view) { return signed_in(azure::account_show()); }},
};
static_assert(forge::one_row_per_kind(kLookups));

}  // namespace

// The kind's numeric value is the row index, so the rows of kLookups must stay in the order of the
// enum.
const ForgeLookups& lookups(forge::Kind kind) { return kLookups[static_cast<size_t>(kind)]; }

Result<RemoteRefInfo> fetch_for_forge(forge::Kind kind, const RemoteRef& ref, const git::Repository& repo) {
  auto spinner = progress::Spinner::start(forge::of(kind).merge_requests ? "the MR lookup" : "the PR lookup");
  Result<RemoteRefInfo> info = lookups(kind).fetch_request(ref, repo);
  // Stopped before the result is looked at, so a failed lookup ends the spinner too.
  spinner.stop();
  if (!info) return info;
  QV_TRY_VOID(check_source_branch(*info));
  return info;
}

}  // namespace qv::remote_ref
