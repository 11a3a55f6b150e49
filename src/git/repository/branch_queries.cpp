// Queries about one branch of a repository: whether it exists (locally or on a remote),
// whether git accepts its name, and its upstream.

#include "git/mod.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

Result<bool> Branch::exists_locally() const { return repo_->rev_parse_commit("refs/heads/" + name_); }

Result<bool> Branch::exists_locally_listing_remotes() const {
  // A pattern character would widen the ref pattern; such names are no branch names anyway.
  const auto& cells = repo_->cache();
  if (cells.remote_branches.is_set() || cells.remote_branches_undated.is_set() ||
      name_.find_first_of("*?[\\") != std::string::npos)
    return exists_locally();
  const std::string local_ref = "refs/heads/" + name_;
  // No dates: whether a branch exists and where asks for none, and git then reads no commit of
  // the remote branches.
  QV_TRY(std::string out,
         repo_->run_git({"for-each-ref", "--format=%(refname)%00%(objecttype)%00%(*objecttype)%00%(objectname)%000",
                         local_ref, "refs/remotes/"}));
  bool local = false;
  std::string remote_listing;
  for (std::string_view line : utils::split(out, '\n')) {
    auto f = utils::split(line, '\0');
    if (f.size() < 5) continue;
    if (f[0] == local_ref) {
      local = f[1] == "commit" || f[2] == "commit";  // a tag is followed, as `^{commit}` does
    } else if (f[0].starts_with("refs/remotes/")) {
      remote_listing.append(f[0].substr(13)).append(1, '\0').append(f[3]).append(1, '\0').append(f[4]).append(1, '\n');
    }
  }
  repo_->cache().remote_branches_undated.set(detail::remote_branches_from(*repo_, remote_listing));
  return local;
}

// The rules of `git check-ref-format --branch`, without starting git: `is_valid_branch_name`
// holds the ref-name rules, and git refuses "HEAD" as a branch name on top of them.
Result<void> Branch::validate_name() const {
  if (name_ == "HEAD" || !is_valid_branch_name(name_)) return Error::of(GitError(GitError::InvalidBranchName{name_}));
  return {};
}

Result<std::vector<std::string>> Branch::remotes_with_branch() const {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_tips(*repo_));
  std::vector<std::string> remotes;
  for (const auto& b : *list)
    if (b.branch == name_) remotes.push_back(b.remote);
  return remotes;
}

Result<bool> Branch::exists() const {
  QV_TRY(bool local, exists_locally());
  if (local) return true;
  QV_TRY(std::vector<std::string> remotes, remotes_with_branch());
  return !remotes.empty();
}

std::optional<std::string> Branch::upstream() const {
  auto found = repo_->local_branch_ref(name_);
  if (!found || !*found) return std::nullopt;
  return (*found)->upstream;
}

Branch::Tracking Branch::check_tracking(const std::optional<std::string>& remote, std::string_view merge_ref) const {
  auto setting = [&](std::string_view key) -> std::optional<std::string> {
    auto value = repo_->config_value("branch." + name_ + "." + std::string(key));
    if (!value || !*value) return std::nullopt;
    return std::string(utils::trim(**value));
  };
  auto merge = setting("merge");
  if (!merge) {
    auto found = repo_->run_git_check({"show-ref", "--verify", "--quiet", "refs/heads/" + name_});
    return found && !*found ? Tracking::Free : Tracking::Taken;
  }
  if (*merge != merge_ref) return Tracking::Taken;
  if (remote && setting("remote") != *remote) return Tracking::Taken;
  return Tracking::Configured;
}

}  // namespace qv::git
