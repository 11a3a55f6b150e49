#pragma once
// The branches of one listing with their name indexes.

#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "git/types.hpp"

namespace qv::git {

class Repository;

class RefSnapshot {
 public:
  // The counts of the given full refs (all local branches when none) against `base`, from
  // one `for-each-ref`, keyed by ref name as git prints it. A failed run gives an empty map.
  static std::unordered_map<std::string, BatchAheadBehind> ahead_behind_batch(
      const Repository& repo, const std::string& base, const std::optional<std::vector<std::string>>& refs);

  RefSnapshot() = default;
  RefSnapshot(std::vector<LocalBranch> local, std::vector<RemoteBranch> remote);
  // The snapshot of the local branches of `all` that `names` names, with the local upstreams
  // of these, and every remote-tracking branch: a run that shows a few rows copies and indexes
  // only theirs. A remote-tracking branch's short name that a branch left out also has is not
  // indexed (git resolves it to the local one): its readers look further, as for any branch
  // left out.
  static RefSnapshot of_names(const LocalBranchIndex& all, const std::vector<RemoteBranch>& remote,
                              const std::unordered_set<std::string>& names);

  const std::vector<LocalBranch>& local() const { return local_; }
  const std::vector<RemoteBranch>& remote() const { return remote_; }
  // Commit of a ref by short or full name. A local branch wins over a remote-tracking
  // branch with the same short name, as git resolves names.
  std::optional<std::string> commit_of(const std::string& ref) const;
  const std::unordered_map<std::string, std::string>& commit_by_ref() const { return commit_by_ref_; }
  // The local branch of that name.
  const LocalBranch* get(const std::string& name) const;
  // Ahead/behind of a full ref against `base`, when the snapshot was built with them.
  std::optional<std::pair<uint64_t, uint64_t>> ahead_behind(const std::string& base, const std::string& full_ref) const;
  void set_ahead_behind(std::string base, std::string full_ref, std::pair<uint64_t, uint64_t> counts);
  // Records the commit of a ref outside the two lists, by the name it is asked by (the
  // upstream of a snapshot of named branches); a listed branch of that name keeps its own.
  void note_ref(const std::string& name, std::string commit);
  // Marks a name this snapshot of named branches looked up: its absence means that no local
  // branch has it. A listing of every branch marks none (its readers look further, as before).
  void mark_looked_up(std::string name) { looked_up_.insert(std::move(name)); }
  bool looked_up(const std::string& name) const { return looked_up_.contains(name); }

 private:
  std::vector<LocalBranch> local_;
  std::vector<RemoteBranch> remote_;
  std::unordered_map<std::string, std::string> commit_by_ref_;
  std::unordered_map<std::string, size_t> local_index_;
  std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> ahead_behind_;
  std::unordered_set<std::string> looked_up_;

  // `shadowing`: the names of every local branch, where `local` holds only some of them.
  RefSnapshot(std::vector<LocalBranch> local, std::vector<RemoteBranch> remote,
              const std::unordered_map<std::string, size_t>* shadowing);
};

// A branch completion candidate.
struct BranchCandidate {
  enum class Kind { Worktree, Local, Remote };
  std::string name;
  Kind kind = Kind::Local;
  std::vector<std::string> remotes;  // for Remote: the remotes carrying the branch
  int64_t time = 0;
  bool operator==(const BranchCandidate&) const = default;
};

// Sorts a listing newest first, keeping git's order for equal times.
template <class B>
void sort_newest_first(std::vector<B>& list) {
  std::stable_sort(list.begin(), list.end(), [](const B& a, const B& b) { return a.committer_time > b.committer_time; });
}

// Candidates from the worktree list and the two branch lists (remotes may be null).
std::vector<BranchCandidate> build_branch_candidates(const std::vector<WorktreeInfo>& worktrees,
                                                     const std::vector<LocalBranch>& local,
                                                     const std::vector<RemoteBranch>* remote);

}  // namespace qv::git
