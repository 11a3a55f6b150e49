// The local remote a looked-up request is fetched from: the remote of its base repository.
#include "errors/overloaded.hpp"
#include "git/repository/remotes.hpp"
#include "remote_ref/github.hpp"
#include "remote_ref/gitlab.hpp"
#include "remote_ref/remote_ref.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"

namespace qv::remote_ref {

// Visits the platform data twice: once to search the remotes, and after a miss once more to build
// an error that names the repository and an address to add. The result is a remote's name; nothing
// is added to the repository here.
Result<std::string> fetch_remote_ref(const git::Repository& repo, const RemoteRefInfo& info) {
  using errors::overloaded;
  // The host is not compared, so a remote written with an SSH host alias still matches.
  auto found = std::visit(overloaded{
                              [&](const platform::GitHub& p) { return git::find_remote_for_repo(repo, std::nullopt, p.base_owner, p.base_repo); },
                              [&](const platform::Gitea& p) { return git::find_remote_for_repo(repo, std::nullopt, p.base_owner, p.base_repo); },
                              [&](const platform::GitLab& p) { return git::find_remote_for_repo(repo, std::nullopt, p.base_owner, p.base_repo); },
                              [&](const platform::Azure& p) { return git::find_remote_for_azure_repo(repo, p.organization, p.project, p.repo); },
                          },
                          info.platform_data);
  if (found) return *found;
  // The Gitea reply brought its clone address along, so that one is used as it is; for the other
  // platforms the address is put together from host and names.
  git::GitError::NoRemoteForRepo missing = std::visit(
      overloaded{
          [](const platform::GitHub& p) {
            return git::GitError::NoRemoteForRepo{p.base_owner, p.base_repo,
                                             github::git_protocol(p.host, p.base_owner, p.base_repo)};
          },
          [](const platform::Gitea& p) { return git::GitError::NoRemoteForRepo{p.base_owner, p.base_repo, p.base_clone_url}; },
          [](const platform::GitLab& p) {
            return git::GitError::NoRemoteForRepo{p.base_owner, p.base_repo,
                                             gitlab::clone_url(p.host, p.base_owner, p.base_repo)};
          },
          [](const platform::Azure& p) {
            // The error has no place for the project, so organisation and repository are named and
            // the project shows only in the suggested address.
            return git::GitError::NoRemoteForRepo{p.organization, p.repo,
                                             git::url::azure_clone_url(p.host, p.organization, p.project, p.repo)};
          },
      },
      info.platform_data);
  // Names and addresses come from the forge's reply.
  for (std::string* text : {&missing.owner, &missing.repo, &missing.suggested_url}) *text = utils::escape_for_display(*text);
  // The record is moved in only after its three texts were escaped in place.
  return Error::of(git::GitError(std::move(missing)));
}

}  // namespace qv::remote_ref

namespace qv::remote_ref {

// Only builds the error; the caller decides that the target address is missing.
Error missing_target_url_error(RemoteRefType type, uint32_t number) {
  return Error::msg(display_reference(type, number) +
                    " is from a fork but glab didn't provide target project URL; upgrade glab or checkout the fork "
                    "branch manually");
}

Error no_remote_error(std::string_view url) {
  // Escaped once and used twice, in the sentence and in the example command, so both show the same
  // text.
  std::string shown = utils::escape_for_display(url);
  return Error::msg("No remote found for target project; add a remote pointing to " + shown +
                    " (e.g., `git remote add upstream " + shown + "`)");
}

}  // namespace qv::remote_ref
