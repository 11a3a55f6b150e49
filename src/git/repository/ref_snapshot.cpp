/*
 * Indexes a listing of local and remote-tracking branches by short and full ref name, and turns
 * such listings into completion candidates. The constructors fill the name tables; `commit_of` and
 * `get` then answer from them without running git. `of_names` builds a partial snapshot and passes
 * on the full name index, so that a remote-tracking branch does not take the short name of a local
 * one left out. `build_branch_candidates` stands apart and works on plain lists.
 */
#include "git/repository/ref_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace qv::git {

RefSnapshot::RefSnapshot(std::vector<LocalBranch> local, std::vector<RemoteBranch> remote)
    : RefSnapshot(std::move(local), std::move(remote), nullptr) {}

RefSnapshot::RefSnapshot(std::vector<LocalBranch> local, std::vector<RemoteBranch> remote,
                         const std::unordered_map<std::string, size_t>* shadowing)
    : local_(std::move(local)), remote_(std::move(remote)) {
  commit_by_ref_.reserve(2 * local_.size() + 2 * remote_.size());
  local_index_.reserve(local_.size());
  for (size_t i = 0; i < local_.size(); ++i) {
    const auto& b = local_[i];
    commit_by_ref_[b.name] = b.commit_sha;
    commit_by_ref_["refs/heads/" + b.name] = b.commit_sha;
    local_index_.emplace(b.name, i);
  }
  // Runs after the local loop, since `try_emplace` keeps the commit already stored. With a local
  // and a remote-tracking `origin/x`, the short name gives the local commit and
  // `refs/remotes/origin/x` the remote one.
  for (const auto& r : remote_) {
    // A short name that is also a local branch keeps the local commit.
    if (!shadowing || !shadowing->contains(r.short_name) || local_index_.contains(r.short_name))
      commit_by_ref_.try_emplace(r.short_name, r.commit_sha);
    commit_by_ref_["refs/remotes/" + r.short_name] = r.commit_sha;
  }
}

RefSnapshot RefSnapshot::of_names(const LocalBranchIndex& all, const std::vector<RemoteBranch>& remote,
                                  const std::unordered_set<std::string>& names) {
  std::vector<LocalBranch> local;
  std::unordered_set<std::string> taken;
  // Skips names that the listing lacks and names already taken, so an upstream that is also in
  // `names` is added once.
  auto take = [&](const std::string& name) {
    auto it = all.by_name.find(name);
    if (it != all.by_name.end() && taken.insert(name).second) local.push_back(all.branches[it->second]);
  };
  for (const auto& name : names) take(name);
  // The upstreams that are local branches themselves (`branch.<name>.remote = .`).
  for (size_t i = 0, n = local.size(); i < n; ++i)
    if (local[i].upstream) {
      // `n` was read before the loop, so upstreams of upstreams are not followed: if `a` tracks
      // `b` and `b` tracks `c`, naming `a` takes `a` and `b`. The name is copied because `take`
      // may reallocate `local`.
      std::string upstream = *local[i].upstream;
      take(upstream);
    }
  // In the listing's order, as a snapshot of every branch has them.
  std::sort(local.begin(), local.end(), [&](const LocalBranch& a, const LocalBranch& b) {
    return all.by_name.at(a.name) < all.by_name.at(b.name);
  });
  return RefSnapshot(std::move(local), remote, &all.by_name);
}

std::optional<std::string> RefSnapshot::commit_of(const std::string& ref) const {
  auto it = commit_by_ref_.find(ref);
  if (it == commit_by_ref_.end()) return std::nullopt;
  return it->second;
}

const LocalBranch* RefSnapshot::get(const std::string& name) const {
  if (local_index_.empty()) return nullptr;
  auto it = local_index_.find(name);
  return it == local_index_.end() ? nullptr : &local_[it->second];
}

std::optional<std::pair<uint64_t, uint64_t>> RefSnapshot::ahead_behind(const std::string& base,
                                                                        const std::string& full_ref) const {
  auto it = ahead_behind_.find({base, full_ref});
  if (it == ahead_behind_.end()) return std::nullopt;
  return it->second;
}

void RefSnapshot::note_ref(const std::string& name, std::string commit) {
  commit_by_ref_.try_emplace(name, std::move(commit));
}

void RefSnapshot::set_ahead_behind(std::string base, std::string full_ref, std::pair<uint64_t, uint64_t> counts) {
  // A second count for the same pair replaces the first, unlike `note_ref`, which keeps what is
  // stored.
  ahead_behind_[{std::move(base), std::move(full_ref)}] = counts;
}

// Emits worktree branches first, then other local branches, then remote ones. Only the remote
// group is sorted here; the others keep the order of their input lists.
std::vector<BranchCandidate> build_branch_candidates(const std::vector<WorktreeInfo>& worktrees,
                                                     const std::vector<LocalBranch>& local,
                                                     const std::vector<RemoteBranch>* remote) {
  std::unordered_set<std::string> in_worktree, locals;
  for (const auto& w : worktrees)
    if (w.branch) in_worktree.insert(*w.branch);
  for (const auto& b : local) locals.insert(b.name);

  std::vector<BranchCandidate> out;
  // A worktree can be on a branch that has no commit yet, which no local listing has; the largest
  // time ranks it as newest.
  for (const auto& w : worktrees)
    if (w.branch && !locals.count(*w.branch))
      out.push_back({*w.branch, BranchCandidate::Kind::Worktree, {}, std::numeric_limits<int64_t>::max()});
  for (const auto& b : local)
    if (in_worktree.count(b.name)) out.push_back({b.name, BranchCandidate::Kind::Worktree, {}, b.committer_time});
  for (const auto& b : local)
    if (!in_worktree.count(b.name)) out.push_back({b.name, BranchCandidate::Kind::Local, {}, b.committer_time});
  if (remote) {
    struct Group {
      std::string branch;
      std::vector<std::string> remotes;
      int64_t time;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> index;
    for (const auto& r : *remote) {
      if (locals.count(r.branch)) continue;
      // Remotes carrying the same branch share one candidate: `origin/fix` at 100 and `fork/fix`
      // at 200 give `fix` with both remotes and time 200. `index` holds positions, which stay
      // valid while `groups` grows.
      auto [it, fresh] = index.emplace(r.branch, groups.size());
      if (fresh) {
        groups.push_back({r.branch, {r.remote}, r.committer_time});
      } else {
        auto& g = groups[it->second];
        g.remotes.push_back(r.remote);
        g.time = std::max(g.time, r.committer_time);
      }
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
      if (a.time != b.time) return a.time > b.time;
      return a.branch < b.branch;
    });
    for (auto& g : groups) out.push_back({g.branch, BranchCandidate::Kind::Remote, std::move(g.remotes), g.time});
  }
  return out;
}

}  // namespace qv::git
