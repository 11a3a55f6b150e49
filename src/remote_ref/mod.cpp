#include "remote_ref/remote_ref.hpp"

#include <fmt/format.h>

#include "errors/overloaded.hpp"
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
  std::string from_url;
  std::string_view text = argument;
  std::optional<std::string> host;
  if (auto parts = parse_pr_url(argument)) {
    from_url = parts->word + ":" + std::to_string(parts->number);
    text = from_url;
    host = github_pr_url_host(argument);
  }
  for (RemoteRefType type : {RemoteRefType::Pr, RemoteRefType::Mr}) {
    std::string_view prefix = ref_prefix(type);
    if (!text.starts_with(prefix) || text.size() == prefix.size()) continue;
    auto number = git::parse::parse_u32(text.substr(prefix.size()));
    if (!number) return std::nullopt;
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
  std::visit(errors::overloaded{
                 [&](const platform::GitHub& p) {
                   head.forge = git::ForgeKind::GitHub;
                   head.head_owner = p.head_owner;
                 },
                 [&](const platform::Gitea& p) {
                   head.forge = git::ForgeKind::Gitea;
                   head.head_owner = p.head_owner;
                 },
                 [&](const platform::GitLab&) {
                   head.forge = git::ForgeKind::GitLab;
                   head.head_repo_url = info.fork_push_url;
                 },
                 [&](const platform::Azure&) {
                   head.forge = git::ForgeKind::AzureDevOps;
                   head.head_repo_url = info.fork_push_url;
                 },
             },
             info.platform_data);
  return head;
}

}  // namespace

std::string RemoteRefInfo::source_label() const { return head_label(request_head(*this)); }

std::optional<std::string> RemoteRefInfo::prefixed_branch_name() const {
  return head_owner_branch(request_head(*this));
}

Result<void> check_source_branch(const RemoteRefInfo& info) {
  if (git::is_valid_branch_name(info.source_branch)) return ok();
  return Error::msg(fmt::format("{} has source branch \"{}\", which is not a valid branch name",
                                display_reference(info.platform_data.index() == 2 ? RemoteRefType::Mr
                                                                                  : RemoteRefType::Pr,
                                                  info.number),
                                utils::escape_for_display(info.source_branch)));
}

Result<RemoteRefInfo> fetch_for_forge(git::ForgeKind kind, const RemoteRef& ref, const git::Repository& repo) {
  auto spinner = progress::Spinner::start(kind == git::ForgeKind::GitLab ? "the MR lookup" : "the PR lookup");
  Result<RemoteRefInfo> info = [&]() -> Result<RemoteRefInfo> {
    switch (kind) {
      case git::ForgeKind::GitHub: return github::fetch_pr(ref.number, repo, ref.host);
      case git::ForgeKind::GitLab: return gitlab::fetch_mr(ref.number, repo);
      case git::ForgeKind::Gitea: return gitea::fetch_pr(ref.number, repo);
      case git::ForgeKind::AzureDevOps: return azure::fetch_pr(ref.number, repo);
    }
    return Error::msg("unknown forge");
  }();
  spinner.stop();
  if (!info) return info;
  QV_TRY_VOID(check_source_branch(*info));
  return info;
}

}  // namespace qv::remote_ref
