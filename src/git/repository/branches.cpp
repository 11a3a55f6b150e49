#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "git/parse.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "sync/once_cell.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {
// The fields of a listing: the name (as `name` gives it), the tip, the committer date (written
// as 0 when skipped: git then reads no commit, most of the cost of many branches), and for local
// branches their upstream and push remote.
std::string listing_format(std::string_view name, BranchDates dates, bool upstreams) {
  std::string format = "--format=%(" + std::string(name) + ")%00%(objectname)%00";
  format += dates == BranchDates::Read ? "%(committerdate:unix)" : "0";
  if (upstreams) format += "%00%(upstream:short)%00%(upstream:track)%00%(push:remotename)%00%(upstream:remotename)";
  return format;
}
constexpr std::string_view kShortName = "refname:lstrip=2";
// Both kinds at once: the local format's fields after the full name, which tells them apart.
constexpr std::string_view kFullName = "refname";
}  // namespace

namespace {

// One `for-each-ref` over each kind, run afresh.
Result<std::vector<LocalBranch>> listed_local_branches(const Repository& repo, BranchDates dates = BranchDates::Read) {
  QV_TRY(std::string out, repo.run_git({"for-each-ref", listing_format(kShortName, dates, true), "refs/heads/"}));
  auto list = parse::parse_local_branches(out);
  sort_newest_first(list);
  return list;
}

Result<std::vector<RemoteBranch>> listed_remote_branches(const Repository& repo,
                                                         BranchDates dates = BranchDates::Read) {
  QV_TRY(std::string out, repo.run_git({"for-each-ref", listing_format(kShortName, dates, false), "refs/remotes/"}));
  return detail::remote_branches_from(repo, out);
}

}  // namespace

std::vector<RemoteBranch> detail::remote_branches_from(const Repository& repo, std::string_view listing) {
  std::vector<std::string> names;
  for (auto& [name, url] : repo.remotes()) names.push_back(name);
  auto list = parse::parse_remote_branches(listing, names);
  sort_newest_first(list);
  return list;
}

// The two lists come from the handle's cells: one `for-each-ref` of each kind per handle,
// shared by every caller and thread (a handle opened again reads them afresh).
// `all_branches` lists both afresh, and fills the cells when they are empty.
Result<std::vector<LocalBranch>> Repository::list_local_branches() const {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_branches(*this));
  return idx->branches;
}

Result<std::vector<LocalBranch>> Repository::list_local_branch_tips() const {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(*this));
  return idx->branches;
}

Result<std::vector<RemoteBranch>> Repository::list_remote_branch_tips() const {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_tips(*this));
  return *list;
}

void Repository::skip_local_branch_dates() const {
  cache_->local_dates_unneeded.store(true, std::memory_order_relaxed);
}
void Repository::skip_remote_branch_dates() const {
  cache_->remote_dates_unneeded.store(true, std::memory_order_relaxed);
}

Result<std::vector<RemoteBranch>> Repository::list_remote_branches() const {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_branches(*this));
  return *list;
}

Result<RefSnapshot> Repository::all_branches() const {
  QV_TRY(std::string out, run_git({"for-each-ref", listing_format(kFullName, BranchDates::Read, true), "refs/heads/",
                                   "refs/remotes/"}));
  return snapshot_from_listing(*this, out, BranchDates::Read);
}

StartupQuery branch_listing_query(const std::filesystem::path& dir, BranchDates dates,
                                  std::function<void(Result<std::string>)> take) {
  std::vector<std::string> args{"for-each-ref", listing_format(kFullName, dates, true), "refs/heads/",
                                "refs/remotes/"};
  return StartupQuery{args, dir, [args, take = std::move(take)](Result<GitOutput> run) {
                        take(detail::stdout_or_error(args, std::move(run)));
                      }};
}

RefSnapshot snapshot_from_listing(const Repository& repo, std::string_view listing, BranchDates dates) {
  // Each record rewritten in the form its kind's own listing has (the name without the
  // prefix; a remote record's extra fields are ignored).
  std::string local_listing, remote_listing;
  constexpr std::string_view kHeads = "refs/heads/", kRemotes = "refs/remotes/";
  for (std::string_view line : utils::split(listing, '\n')) {
    if (line.starts_with(kHeads)) local_listing.append(line.substr(kHeads.size())).append(1, '\n');
    if (line.starts_with(kRemotes)) remote_listing.append(line.substr(kRemotes.size())).append(1, '\n');
  }
  auto local = parse::parse_local_branches(local_listing);
  sort_newest_first(local);
  auto remote = detail::remote_branches_from(repo, remote_listing);
  if (dates == BranchDates::Read) {  // the handle's lists sort and show by date
    repo.cache().local_branches.set(LocalBranchIndex::from(local));
    repo.cache().remote_branches.set(remote);
  } else {
    repo.cache().local_branches_undated.set(LocalBranchIndex::from(local));
    repo.cache().remote_branches_undated.set(remote);
  }
  return RefSnapshot(std::move(local), std::move(remote));
}

Result<const LocalBranchIndex*> detail::cached_local_branches(const Repository& repo) {
  return repo.cache().local_branches.get_or_try_init([&]() -> Result<LocalBranchIndex> {
    QV_TRY(auto list, listed_local_branches(repo));
    return LocalBranchIndex::from(std::move(list));
  });
}
namespace {
// A tips reader's list: the dated one when loaded, else the undated one when loaded or when the
// dates are not needed (listed then), else the dated one, listed.
template <class T, class ListDated, class ListUndated>
Result<const T*> tips_list(const sync::OnceCell<T>& dated, sync::OnceCell<T>& undated, const std::atomic<bool>& unneeded,
                           ListDated list_dated, ListUndated list_undated) {
  if (const T* loaded = dated.get()) return loaded;
  if (const T* loaded = undated.get()) return loaded;
  if (!unneeded.load(std::memory_order_relaxed)) return list_dated();
  return undated.get_or_try_init(list_undated);
}
}  // namespace

Result<const LocalBranchIndex*> detail::cached_local_tips(const Repository& repo) {
  auto& cells = repo.cache();
  return tips_list(
      cells.local_branches, cells.local_branches_undated, cells.local_dates_unneeded,
      [&] { return cached_local_branches(repo); },
      [&]() -> Result<LocalBranchIndex> {
        QV_TRY(auto list, listed_local_branches(repo, BranchDates::Skipped));
        return LocalBranchIndex::from(std::move(list));
      });
}

Result<const std::vector<RemoteBranch>*> detail::cached_remote_branches(const Repository& repo) {
  return repo.cache().remote_branches.get_or_try_init([&] { return listed_remote_branches(repo); });
}

Result<const std::vector<RemoteBranch>*> detail::cached_remote_tips(const Repository& repo) {
  auto& cells = repo.cache();
  return tips_list(
      cells.remote_branches, cells.remote_branches_undated, cells.remote_dates_unneeded,
      [&] { return cached_remote_branches(repo); },
      [&] { return listed_remote_branches(repo, BranchDates::Skipped); });
}

namespace {
Result<const LocalBranchIndex*> local_index(const Repository& repo) { return detail::cached_local_branches(repo); }
Result<const std::vector<RemoteBranch>*> remote_list(const Repository& repo) { return detail::cached_remote_branches(repo); }
}  // namespace

Result<std::optional<LocalBranch>> Repository::local_branch_ref(const std::string& name) const {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(*this));
  auto it = idx->by_name.find(name);
  if (it == idx->by_name.end()) return std::optional<LocalBranch>();
  return std::optional<LocalBranch>(idx->branches[it->second]);
}

Result<std::vector<std::string>> Repository::local_branch_names() const {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(*this));
  std::vector<std::string> names;
  names.reserve(idx->branches.size());
  for (const auto& b : idx->branches) names.push_back(b.name);
  return names;
}

Result<bool> Repository::rev_parse_commit(const std::string& revision) const {
  return run_git_check({"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"});
}

Result<std::vector<BranchCandidate>> Repository::branch_candidates(bool include_remotes) const {
  {
    std::jthread a([&] { (void)list_worktrees(); });
    std::jthread b([&] { (void)local_index(*this); });
    std::optional<std::jthread> c;
    if (include_remotes) c.emplace([&] { (void)remote_list(*this); });
  }
  QV_TRY(const std::vector<WorktreeInfo>* wts, list_worktrees());
  QV_TRY(const LocalBranchIndex* idx, local_index(*this));
  const std::vector<RemoteBranch>* remote = nullptr;
  if (include_remotes) {
    QV_TRY(const std::vector<RemoteBranch>* r, remote_list(*this));
    remote = r;
  }
  return build_branch_candidates(*wts, idx->branches, remote);
}

}  // namespace qv::git
