// Queries about one branch of a repository: whether it exists (locally or on a remote),
// whether git accepts its name, and its upstream.

#include <mutex>

#include "git/mod.hpp"
#include "git/remote_refs.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr const char* kCheckFormat = "--format=%(refname)%00%(objecttype)%00%(*objecttype)%00%(objectname)%000";

// The one listing that says whether `name` is a local branch and lists the remote-tracking
// branches, without dates: whether a branch exists and where asks for none, and git then reads
// no commit of the remote branches.
Repository::Args new_name_check(const std::string& name) {
  return {"for-each-ref", kCheckFormat, "refs/heads/" + name, "refs/remotes/"};
}

// The check as the start-up batch runs it, in one `rev-parse`: the remote-tracking refs that
// end in "/<name>", then "refs/heads/<name>^{commit}" when that names a commit (`--revs-only`
// skips a name that resolves to nothing, without failing; it comes last, since every argument
// after such a name is skipped too). Both are read as given (`--symbolic`), so no name is
// expanded. The first handle of its directory takes it.
Repository::Args startup_check(const std::string& name) {
  return {"rev-parse", "--revs-only", "--symbolic", "--glob=refs/remotes/*/" + name, "refs/heads/" + name + "^{commit}"};
}

struct PrefetchedCheck {
  std::filesystem::path dir;
  std::string name;
  std::optional<Result<std::string>> listing;
};
std::mutex g_prefetched_lock;
std::optional<PrefetchedCheck> g_prefetched;

std::optional<std::string> take_prefetched(const Repository& repo, const std::string& name) {
  std::lock_guard lock(g_prefetched_lock);
  if (!g_prefetched) return std::nullopt;
  PrefetchedCheck taken = std::move(*g_prefetched);
  g_prefetched.reset();
  if (taken.name != name || taken.dir != repo.path() || !taken.listing || !*taken.listing) return std::nullopt;
  return std::move(**taken.listing);
}

// A pattern character would widen the ref pattern; such names are no branch names anyway.
bool plain_name(std::string_view name) { return name.find_first_of("*?[\\") == std::string_view::npos; }

}  // namespace

std::vector<StartupQuery> new_branch_check_queries(const std::filesystem::path& dir, const std::string& name) {
  {
    std::lock_guard lock(g_prefetched_lock);
    g_prefetched = PrefetchedCheck{dir, name, std::nullopt};
  }
  Repository::Args args = startup_check(name);
  auto take = [args](Result<GitOutput> run) {
    auto listing = detail::stdout_or_error(args, std::move(run));
    std::lock_guard lock(g_prefetched_lock);
    if (g_prefetched) g_prefetched->listing = std::move(listing);
  };
  return {StartupQuery{args, dir, take}};
}

Result<bool> Branch::exists_locally() const { return repo_->rev_parse_commit("refs/heads/" + name_); }

Result<bool> Branch::exists_locally_listing_remotes() const {
  const auto& cells = repo_->cache();
  if (cells.remote_branches.is_set() || cells.remote_branches_undated.is_set() || !plain_name(name_))
    return exists_locally();
  const std::string local_ref = "refs/heads/" + name_;
  QV_TRY(std::string out, repo_->run_git(new_name_check(name_)));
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

Result<Branch::NewNameFacts> Branch::new_name_facts() const {
  if (auto listing = take_prefetched(*repo_, name_)) {
    NewNameFacts facts;
    std::vector<std::string> remotes;
    for (const auto& [remote, url] : repo_->remotes()) remotes.push_back(remote);
    const std::string local_line = "refs/heads/" + name_ + "^{commit}";
    for (std::string_view line : utils::split(*listing, '\n')) {
      if (line == local_line) {
        facts.local = true;
      } else if (line.starts_with("refs/remotes/")) {
        // "refs/remotes/origin/a/x" ends in "/x" too: only the remote's own "x" counts.
        auto split = split_remote_ref(line.substr(13), remotes);
        if (split && split->second == name_) facts.remotes.push_back(split->first);
      }
    }
    return facts;
  }
  QV_TRY(bool local, exists_locally_listing_remotes());
  QV_TRY(std::vector<std::string> remotes, remotes_with_branch());
  return NewNameFacts{local, std::move(remotes)};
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
