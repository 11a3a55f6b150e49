#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "git/parse.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/pending_check.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/upstreams.hpp"
#include "git/repository/worktrees.hpp"
#include "sync/once_cell.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {
// The fields of a listing: the name (as `name` gives it), the tip, the committer date (written
// as 0 when skipped: git then reads no commit, most of the cost of many branches), and, where
// git is to give them, the local branches' upstream and push remote.
std::string listing_format(std::string_view name, BranchDates dates, bool upstreams) {
  std::string format = "--format=%(" + std::string(name) + ")%00%(objectname)%00";
  format += dates == BranchDates::Read ? "%(committerdate:unix)" : "0";
  if (upstreams) format += "%00%(upstream:short)%00%(upstream:track)%00%(push:remotename)%00%(upstream:remotename)";
  return format;
}
constexpr std::string_view kShortName = "refname:lstrip=2";
// Both kinds at once: the local format's fields after the full name, which tells them apart.
constexpr std::string_view kFullName = "refname";
constexpr std::string_view kHeads = "refs/heads/", kRemotes = "refs/remotes/";

// The configuration's rules for the upstream fields; none where git is to give them.
std::optional<detail::UpstreamRules> upstream_rules(const Repository& repo) {
  std::optional<detail::UpstreamRules> rules;
  if (!repo.with_config([&](const GitConfigSnapshot& config) { rules = detail::UpstreamRules::from(config); }))
    return std::nullopt;
  return rules;
}

// A listing of the tips by full name: the local branches, the remote-tracking ones with
// `remotes`, and the refs the rules read.
enum class Kinds { Local, Both };
Repository::Args tips_listing(BranchDates dates, Kinds kinds, const std::optional<detail::UpstreamRules>& rules) {
  Repository::Args args{"for-each-ref", listing_format(kFullName, dates, false), std::string(kHeads)};
  if (kinds == Kinds::Both) args.emplace_back(kRemotes);
  // Dated, git reads the commit of every ref a pattern shows: where the rules read a whole
  // directory (many upstreams on one remote), a dated listing of the local branches alone
  // leaves it to a listing by name run beside it.
  bool directories = rules && std::any_of(rules->patterns().begin(), rules->patterns().end(),
                                          [](const std::string& p) { return p.ends_with('/'); });
  if (rules && (dates == BranchDates::Skipped || kinds != Kinds::Local || !directories))
    for (const auto& p : rules->patterns())
      if (!detail::pattern_covered(p, {args.begin() + 2, args.end()})) args.push_back(p);
  return args;
}

// git's own listing of the local branches, upstream fields included.
Result<std::vector<LocalBranch>> locals_with_git_fields(const Repository& repo, BranchDates dates) {
  QV_TRY(std::string out, repo.run_git({"for-each-ref", listing_format(kShortName, dates, true), std::string(kHeads)}));
  return parse::parse_local_branches(out);
}

// How a listing's local branches get their upstream fields: from git (the listing carries
// them), or derived by the configuration's rules.
struct Upstreams {
  bool listed = false;
  std::optional<detail::UpstreamRules> rules;
};

// The listing by name of the refs the rules read that `patterns` leave out; none when they
// leave none out.
std::optional<Repository::Args> names_left_out(const Upstreams& upstreams, const std::vector<std::string>& patterns) {
  if (!upstreams.rules) return std::nullopt;
  Repository::Args args{"for-each-ref", "--format=%(refname)"};
  for (const auto& p : upstreams.rules->patterns())
    if (!detail::pattern_covered(p, patterns)) args.push_back(p);
  if (args.size() == 2) return std::nullopt;
  return args;
}

// The local branches of a listing run over `patterns`, newest first. Where it lists only the
// tips, their upstream fields are derived by the rules from the refs it listed and those of
// `left_out` (the output of `names_left_out`'s listing, run here when not given), or else
// given by git's own listing.
Result<std::vector<LocalBranch>> locals_of_listing(const Repository& repo, std::string_view listing,
                                                   const std::vector<std::string>& patterns, BranchDates dates,
                                                   const Upstreams& upstreams,
                                                   std::optional<Result<std::string>> left_out = std::nullopt) {
  const auto& rules = upstreams.rules;
  std::string heads;
  heads.reserve(listing.size());
  std::unordered_set<std::string> listed;  // what the rules read
  for (std::string_view line : utils::split(listing, '\n')) {
    std::string_view name = line.substr(0, line.find('\0'));
    if (name.empty()) continue;
    if (rules) listed.emplace(name);
    if (line.starts_with(kHeads)) heads.append(line.substr(kHeads.size())).append(1, '\n');
  }
  auto local = parse::parse_local_branches(heads);
  bool derived = upstreams.listed;
  if (rules) {
    if (auto rest = names_left_out(upstreams, patterns); rest && !left_out) left_out = repo.run_git(*rest);
    bool known = !left_out || *left_out;
    if (left_out && *left_out)
      for (std::string_view name : utils::split(**left_out, '\n'))
        if (!name.empty()) listed.emplace(name);
    derived = known && rules->apply(local, listed);
  }
  if (!derived) {
    QV_TRY(local, locals_with_git_fields(repo, dates));
  }
  // Undated, every time is 0: git's order stands.
  if (dates == BranchDates::Read) sort_newest_first(local);
  return local;
}

// The rules of the configuration, and the listing arguments they ask for.
struct TipsListing {
  Upstreams upstreams;
  Repository::Args args;
  std::vector<std::string> patterns() const { return {args.begin() + 2, args.end()}; }
};
TipsListing planned_listing(const Repository& repo, BranchDates dates, Kinds kinds) {
  TipsListing plan;
  plan.upstreams.rules = upstream_rules(repo);
  if (plan.upstreams.rules) {
    plan.args = tips_listing(dates, kinds, plan.upstreams.rules);
    return plan;
  }
  // git's own fields in the one listing
  plan.upstreams.listed = true;
  plan.args = {"for-each-ref", listing_format(kFullName, dates, true), std::string(kHeads)};
  if (kinds == Kinds::Both) plan.args.emplace_back(kRemotes);
  return plan;
}

// One `for-each-ref` over each kind, run afresh.
Result<std::vector<LocalBranch>> listed_local_branches(const Repository& repo, BranchDates dates = BranchDates::Read) {
  auto plan = planned_listing(repo, dates, Kinds::Local);
  auto rest = names_left_out(plan.upstreams, plan.patterns());
  if (!rest) {
    QV_TRY(std::string out, repo.run_git(plan.args));
    return locals_of_listing(repo, out, plan.patterns(), dates, plan.upstreams);
  }
  // Both at once, from this thread: its time limit and its work hold for both.
  auto runs = detail::run_all({detail::repo_command(repo, plan.args), detail::repo_command(repo, *rest)});
  QV_TRY(std::string out, detail::stdout_or_error(plan.args, std::move(runs[0])));
  return locals_of_listing(repo, utils::utf8_lossy(out), plan.patterns(), dates, plan.upstreams,
                           detail::stdout_or_error(*rest, std::move(runs[1])));
}

Result<std::vector<RemoteBranch>> listed_remote_branches(const Repository& repo,
                                                         BranchDates dates = BranchDates::Read) {
  QV_TRY(std::string out, repo.run_git({"for-each-ref", listing_format(kShortName, dates, false), std::string(kRemotes)}));
  return detail::remote_branches_from(repo, out);
}

// The snapshot of a dated listing of both kinds run over `patterns`; the handle's branch
// cells take it when they are empty.
Result<RefSnapshot> snapshot_of_listing(const Repository& repo, std::string_view listing,
                                        const std::vector<std::string>& patterns, const Upstreams& upstreams) {
  QV_TRY(auto local, locals_of_listing(repo, listing, patterns, BranchDates::Read, upstreams));
  std::string remote_listing;
  for (std::string_view line : utils::split(listing, '\n'))
    if (line.starts_with(kRemotes)) remote_listing.append(line.substr(kRemotes.size())).append(1, '\n');
  auto remote = detail::remote_branches_from(repo, remote_listing);
  repo.cache().local_branches.set(LocalBranchIndex::from(local));
  repo.cache().remote_branches.set(remote);
  return RefSnapshot(std::move(local), std::move(remote));
}

}  // namespace

std::vector<RemoteBranch> detail::remote_branches_from(const Repository& repo, std::string_view listing) {
  std::vector<std::string> names;
  for (auto& [name, url] : git::remotes(repo)) names.push_back(name);
  auto list = parse::parse_remote_branches(listing, names);
  sort_newest_first(list);
  return list;
}

// The two lists come from the handle's cells: one `for-each-ref` of each kind per handle,
// shared by every caller and thread (a handle opened again reads them afresh).
// `all_branches` lists both afresh, and fills the cells when they are empty.
Result<std::vector<LocalBranch>> list_local_branches(const Repository& repo) {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_branches(repo));
  return idx->branches;
}

Result<std::vector<LocalBranch>> list_local_branch_tips(const Repository& repo) {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(repo));
  return idx->branches;
}

Result<void> load_local_branch_tips(const Repository& repo) {
  auto listed = detail::cached_local_tips(repo);
  if (!listed) return std::move(listed).error();
  return {};
}

Result<std::vector<LocalBranch>> local_branch_tips_of(const Repository& repo, const std::unordered_set<std::string>& names) {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(repo));
  std::vector<size_t> at;
  for (const auto& name : names)
    if (auto it = idx->by_name.find(name); it != idx->by_name.end()) at.push_back(it->second);
  std::sort(at.begin(), at.end());
  std::vector<LocalBranch> out;
  out.reserve(at.size());
  for (size_t i : at) out.push_back(idx->branches[i]);
  return out;
}

Result<std::vector<RemoteBranch>> list_remote_branch_tips(const Repository& repo) {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_tips(repo));
  return *list;
}

void skip_local_branch_dates(const Repository& repo) {
  repo.cache().local_dates_unneeded.store(true, std::memory_order_relaxed);
}
void skip_remote_branch_dates(const Repository& repo) {
  repo.cache().remote_dates_unneeded.store(true, std::memory_order_relaxed);
}

Result<std::vector<RemoteBranch>> list_remote_branches(const Repository& repo) {
  QV_TRY(const std::vector<RemoteBranch>* list, detail::cached_remote_branches(repo));
  return *list;
}

Result<RefSnapshot> all_branches(const Repository& repo) {
  auto plan = planned_listing(repo, BranchDates::Read, Kinds::Both);
  QV_TRY(std::string out, repo.run_git(plan.args));
  return snapshot_of_listing(repo, out, plan.patterns(), plan.upstreams);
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

Result<std::optional<LocalBranch>> local_branch_ref(const Repository& repo, const std::string& name) {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(repo));
  auto it = idx->by_name.find(name);
  if (it == idx->by_name.end()) return std::optional<LocalBranch>();
  return std::optional<LocalBranch>(idx->branches[it->second]);
}

Result<std::vector<std::string>> local_branch_names(const Repository& repo) {
  QV_TRY(const LocalBranchIndex* idx, detail::cached_local_tips(repo));
  std::vector<std::string> names;
  names.reserve(idx->branches.size());
  for (const auto& b : idx->branches) names.push_back(b.name);
  return names;
}

Result<bool> rev_parse_commit(const Repository& repo, const std::string& revision) {
  return repo.run_git_check(rev_parse_commit_args(revision));
}

Result<std::vector<BranchCandidate>> branch_candidates(const Repository& repo, bool include_remotes) {
  {
    std::jthread a([&] { (void)git::list_worktrees(repo); });
    std::jthread b([&] { (void)local_index(repo); });
    std::optional<std::jthread> c;
    if (include_remotes) c.emplace([&] { (void)remote_list(repo); });
  }
  QV_TRY(const std::vector<WorktreeInfo>* wts, git::list_worktrees(repo));
  QV_TRY(const LocalBranchIndex* idx, local_index(repo));
  const std::vector<RemoteBranch>* remote = nullptr;
  if (include_remotes) {
    QV_TRY(const std::vector<RemoteBranch>* r, remote_list(repo));
    remote = r;
  }
  return build_branch_candidates(*wts, idx->branches, remote);
}

}  // namespace qv::git
