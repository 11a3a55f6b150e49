// Queries about one branch of a repository: whether it exists (locally or on a remote),
// whether git accepts its name, and its upstream.

#include <algorithm>
#include <mutex>

#include "git/git.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "git/tracking.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr const char* kCheckFormat = "--format=%(refname)%00%(objecttype)%00%(*objecttype)%00%(objectname)%000";

// The one listing that says whether `name` is a local branch and lists the remote-tracking
// branches, without dates: whether a branch exists and where asks for none, and git then reads
// no commit of the remote branches.
constexpr std::string_view kRemoteRefPrefix = "refs/remotes/";

Repository::Args new_name_check(const std::string& name) {
  return {"for-each-ref", kCheckFormat, "refs/heads/" + name, std::string(kRemoteRefPrefix)};
}

// The check as the start-up batch runs it: the location's `rev-parse` shows the
// remote-tracking refs (their short names) and the local branch, kept until the first handle
// of its directory, which knows the remotes' names, takes them.
struct PrefetchedRefs {
  bool local = false;
  std::vector<std::string> remote_refs;
};
struct PrefetchedCheck {
  std::filesystem::path dir;
  std::string name;
  std::optional<PrefetchedRefs> refs;
};
std::mutex g_prefetched_lock;
std::optional<PrefetchedCheck> g_prefetched;

std::optional<PrefetchedRefs> take_prefetched(const Repository& repo, const std::string& name) {
  std::lock_guard lock(g_prefetched_lock);
  if (!g_prefetched) return std::nullopt;
  PrefetchedCheck taken = std::move(*g_prefetched);
  g_prefetched.reset();
  if (taken.name != name || taken.dir != repo.path()) return std::nullopt;
  return std::move(taken.refs);
}

// A pattern character would widen the ref pattern; such names are no branch names anyway.
bool plain_name(std::string_view name) { return name.find_first_of("*?[\\") == std::string_view::npos; }

}  // namespace

NewBranchCheck new_branch_check_queries(const std::filesystem::path& dir, const std::string& name) {
  {
    std::lock_guard lock(g_prefetched_lock);
    g_prefetched = PrefetchedCheck{dir, name, std::nullopt};
  }
  const std::string local = "refs/heads/" + name;
  // `--remotes` reads only the remote-tracking refs and, as given (`--symbolic`), prints their
  // short names. The local ref comes last, since `--revs-only` drops every argument after a
  // name that resolves to nothing, and twice: a branch that exists ends the output with two
  // lines of its full name, which no single remote-tracking ref can print.
  auto take = [local](std::optional<std::vector<std::string>> lines) {
    if (!lines) return;
    PrefetchedRefs refs;
    size_t n = lines->size();
    refs.local = n >= 2 && (*lines)[n - 1] == local && (*lines)[n - 2] == local;
    if (refs.local) lines->resize(n - 2);
    for (const auto& line : *lines) refs.remote_refs.push_back(utils::utf8_lossy(line));
    std::lock_guard lock(g_prefetched_lock);
    if (g_prefetched) g_prefetched->refs = std::move(refs);
  };
  return {{"--symbolic", "--remotes", "--symbolic-full-name", local, local}, take};
}

Result<bool> Branch::exists_locally() const { return git::rev_parse_commit(*repo_, "refs/heads/" + name_); }

Result<NewNameFacts> new_name_facts(const Branch& branch) {
  const Repository& repo = branch.repo();
  const std::string& name = branch.name();
  NewNameFacts facts;
  if (auto prefetched = take_prefetched(repo, name)) {
    facts.local = prefetched->local;
    for (const auto& ref : prefetched->remote_refs)
      if (auto split = git::split_remote_branch(repo, ref); split && split->second == name)
        facts.remotes.push_back(split->first);
    return facts;
  }
  const auto& cells = repo.cache();
  if (cells.remote_branches.is_set() || cells.remote_branches_undated.is_set() || !plain_name(name)) {
    QV_TRY(facts.local, branch.exists_locally());
  } else {
    const std::string local_ref = "refs/heads/" + name;
    QV_TRY(std::string out, repo.run_git(new_name_check(name)));
    std::string remote_listing;
    for (std::string_view line : utils::split(out, '\n')) {
      auto f = utils::split(line, '\0');
      if (f.size() < 5) continue;
      if (f[0] == local_ref) {
        facts.local = f[1] == "commit" || f[2] == "commit";  // a tag is followed, as `^{commit}` does
      } else if (f[0].starts_with(kRemoteRefPrefix)) {
        remote_listing.append(f[0].substr(kRemoteRefPrefix.size())).append(1, '\0').append(f[3]);
        remote_listing.append(1, '\0').append(f[4]).append(1, '\n');
      }
    }
    repo.cache().remote_branches_undated.set(detail::remote_branches_from(repo, remote_listing));
  }
  if (facts.local) return facts;
  QV_TRY(facts.remotes, branch.remotes_with_branch());
  return facts;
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
  auto found = git::local_branch_ref(*repo_, name_);
  if (!found || !*found) return std::nullopt;
  return (*found)->upstream;
}

Branch::Tracking Branch::check_tracking(const std::optional<std::string>& remote, std::string_view merge_ref) const {
  // With a remote to follow, git itself is asked whether the branch follows it and the ref.
  if (remote && branch_tracking_state(repo_->path(), name_, *remote, std::string(merge_ref)) == TrackingState::Tracks)
    return Tracking::Configured;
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
