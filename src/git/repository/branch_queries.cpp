// Queries about one branch of a repository: whether it exists (locally or on a remote),
// whether git accepts its name, and its upstream.

#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {
// Trailing space, tab, newline, carriage return and form feed.
std::string_view trim_end_output(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f'))
    text.remove_suffix(1);
  return text;
}
}  // namespace

Result<bool> Branch::exists_locally() const { return repo_->rev_parse_commit("refs/heads/" + name_); }

Result<void> Branch::validate_name() const {
  std::vector<std::string> args{"check-ref-format", "--branch", name_};
  QV_TRY(GitOutput out, repo_->run_git_output(args));
  if (out.status.code == 0) {
    if (trim_end_output(out.stdout_bytes) == name_) return {};
    return Error::of(GitError(GitError::InvalidBranchName{name_}));
  }
  if (out.status.code == 128) return Error::of(GitError(GitError::InvalidBranchName{name_}));
  return Error::of(errors::CommandError::from_output("git", args, out));
}

Result<std::vector<std::string>> Branch::remotes_with_branch() const {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_branches(*repo_));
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
