// Merge bases and ahead/behind counts: memoised per handle (the key's entry locked while git
// runs) and kept across runs in the git-result cache; all local branches against one base
// come from one `for-each-ref` with %(ahead-behind:<base>).

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "git/parse.hpp"
#include "git/repository/ahead_behind_rows.hpp"
#include "git/repository/batch_facts.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "shell_exec/control.hpp"
#include "sync/beside.hpp"
#include "sync/stop_scope.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr std::string_view kSnapshotTarget = "quorvel::git::repository::ref_snapshot";


// The number of commits reachable from `rev`; none when git fails or prints no count.
std::optional<uint64_t> reachable_count(const Repository& repo, const std::string& rev) {
  // A failure is dropped here; `batch_counts` then keeps git's counts as they are.
  auto out = repo.run_git({"rev-list", "--count", rev});
  if (!out) return std::nullopt;
  auto n = detail::parse_count(*out, "Failed to parse commit count");
  return n ? std::optional<uint64_t>(*n) : std::nullopt;
}

// git's counts of a batch line, except that a branch sharing no history with the base counts
// 0/0: the merge base the handle knows tells, else a behind count of every commit of the base.
AheadBehind batch_counts(const Repository& repo, const std::string& base_id, const BatchAheadBehind& line,
                         std::optional<uint64_t> base_total) {
  // The outer optional says whether the handle knows the answer, the inner one whether a merge
  // base exists. A known merge base settles the line, and the base's total is not compared.
  if (auto known = known_merge_base(repo, base_id, line.object_name)) {
    if (!*known) return {0, 0};
  } else if (base_total && line.behind == *base_total) {
    return {0, 0};
  }
  return {line.ahead, line.behind};
}

// Whether a line of the batch could be a branch without shared history that the handle's
// merge bases do not settle: only one both ahead and behind (a shared merge base is never
// counted as behind, and an unrelated branch has commits of its own), so only then is the
// base's own commit count needed.
bool may_share_no_history(const Repository& repo, const std::string& base_id,
                          const std::unordered_map<std::string, BatchAheadBehind>& batch) {
  return std::any_of(batch.begin(), batch.end(), [&](const auto& entry) {
    const BatchAheadBehind& line = entry.second;
    return line.ahead > 0 && line.behind > 0 && !known_merge_base(repo, base_id, line.object_name);
  });
}
// Costs at most one extra git count per batch, and none when no line needs it.
std::optional<uint64_t> base_total_for(const Repository& repo, const std::string& base_id,
                                       const std::unordered_map<std::string, BatchAheadBehind>& batch) {
  if (!may_share_no_history(repo, base_id, batch)) return std::nullopt;
  return reachable_count(repo, base_id);
}

}  // namespace

Result<std::optional<std::string>> merge_base(const Repository& repo, const std::string& a, const std::string& b) {
  std::string ca = a, cb = b;
  // Names are resolved first, so the memo and the stored entries are keyed by commit and stay
  // right when a branch moves.
  if (!detail::is_sha1_hex(ca)) {
    QV_TRY(ca, resolve_commit(repo, a));
  }
  if (!detail::is_sha1_hex(cb)) {
    QV_TRY(cb, resolve_commit(repo, b));
  }
  return merge_base_of_commits(repo, ca, cb);
}

Result<std::optional<std::string>> merge_base_of_commits(const Repository& repo, const std::string& a, const std::string& b) {
  if (a == b) return std::optional<std::string>(a);
  // A merge base is the same in either direction, so the ids are put in order: (a, b) and (b, a)
  // share one memo entry, and git runs once for both.
  std::string key = a < b ? pair_key(a, b) : pair_key(b, a);
  return repo.cache().merge_base_memo.get_or_try_init(key, [&]() -> Result<std::optional<std::string>> {
    // A stored "no merge base" is an answer too: the outer optional marks a hit, the inner one may
    // still be empty.
    if (auto stored = cache::lookup_merge_base(repo.git_common_dir(), a, b)) return *stored;
    const Repository::Args args{"merge-base", a, b};
    QV_TRY(GitOutput out, repo.run_git_output(args));
    // git's exit status tells "no merge base" from a real failure. A failure returns here, before
    // the store, so it is not kept for later runs.
    QV_TRY(bool found, detail::exit_answer(args, out));
    std::optional<std::string> base;
    if (found) base = std::string(utils::trim(utils::utf8_lossy(out.stdout_bytes)));
    cache::store_merge_base(repo.git_common_dir(), a, b, base);
    return base;
  });
}

Result<uint64_t> count_commits(const Repository& repo, const std::string& from, const std::string& to) {
  // Held until the method returns, so it covers the git run. `--end-of-options` keeps a `from`
  // that starts with "-" from being read as an option.
  auto permit = detail::fact_permits().acquire();
  QV_TRY(std::string out, repo.run_git({"rev-list", "--count", "--end-of-options", from + ".." + to}));
  return detail::parse_count(out, "Failed to parse commit count");
}

// `range` must not start with "-", or git would read it as an option; `ahead_behind` passes ranges
// that start with a merge base id.
Result<uint64_t> count_range(const Repository& repo, const std::string& range) {
  QV_TRY(std::string out, repo.run_git({"rev-list", "--count", range}));
  return detail::parse_count(out, "Failed to parse rev-list count");
}

Result<AheadBehind> ahead_behind(const Repository& repo, const std::string& base, const std::string& head) {
  // Unlike a merge base, the counts swap with the direction, so the key keeps base and head in the
  // given order. Both must be commit ids: they are compared with the merge base as text below and
  // key the stored entry.
  return repo.cache().ahead_behind_memo.get_or_try_init(pair_key(base, head), [&]() -> Result<AheadBehind> {
    if (auto stored = cache::lookup_ahead_behind(repo.git_common_dir(), base, head)) return *stored;
    QV_TRY(auto mb, merge_base_of_commits(repo, base, head));
    AheadBehind counts{0, 0};
    // Without shared history both counts stay 0, as `batch_counts` also answers.
    if (mb) {
      // An end that is itself the merge base needs no git run. With head an ancestor 5 commits
      // back on a linear base, ahead stays 0 and only the behind count runs, giving 5.
      if (*mb != head) {
        QV_TRY(counts.first, count_range(repo, *mb + ".." + head));
      }
      if (*mb != base) {
        QV_TRY(counts.second, count_range(repo, *mb + ".." + base));
      }
    }
    cache::store_ahead_behind(repo.git_common_dir(), base, head, counts);
    return counts;
  });
}

std::unordered_map<std::string, BatchAheadBehind> RefSnapshot::ahead_behind_batch(
    const Repository& repo, const std::string& base, const std::optional<std::vector<std::string>>& refs) {
  std::unordered_map<std::string, BatchAheadBehind> result;
  // A ")" would end the format atom early (ref names may hold one): name such a base by its id.
  std::string atom_base = base;
  if (base.find(')') != std::string::npos) {
    auto id = git::resolve_commit(repo, base);
    if (!id) {
      logging::log(logging::Level::Debug, kSnapshotTarget, "RefSnapshot ahead/behind batch failed for base {}: {}",
                   base, id.error().full_message());
      return result;
    }
    atom_base = *id;
  }
  std::vector<std::string> args{"for-each-ref",
                                "--format=%(refname) %(objectname) %(ahead-behind:" + atom_base + ")"};
  // A given list must not be empty: without a pattern `for-each-ref` would list all refs.
  if (refs)
    args.insert(args.end(), refs->begin(), refs->end());
  else
    args.push_back("refs/heads/");
  auto out = repo.run_git(args);
  // A failure, such as a git that lacks the ahead-behind atom, gives an empty map and a debug
  // line; callers then treat the refs as not counted.
  if (!out) {
    logging::log(logging::Level::Debug, kSnapshotTarget, "RefSnapshot ahead/behind batch failed for base {}: {}", base,
                 out.error().full_message());
    return result;
  }
  parse::parse_ahead_behind_lines(*out, result);
  return result;
}

std::optional<std::string> find_branch_commit(const std::string& name, const std::vector<LocalBranch>& local,
                                              const std::vector<RemoteBranch>& remote) {
  // Local branches are searched first, so a local branch named "origin/main" hides the remote one
  // unless the name is written as "refs/remotes/origin/main".
  std::string_view local_name = name;
  if (local_name.starts_with("refs/heads/")) local_name.remove_prefix(11);
  for (const auto& b : local)
    if (b.name == local_name) return b.commit_sha;
  std::string_view remote_name = name;
  if (remote_name.starts_with("refs/remotes/")) remote_name.remove_prefix(13);
  for (const auto& r : remote)
    if (r.short_name == remote_name) return r.commit_sha;
  return std::nullopt;
}

Result<RefSnapshot> ahead_behind_all(const Repository& repo, const std::optional<std::string>& base) {
  // The null `wanted` asks about all local branches; with no `unstored` given, new counts are
  // written to the cache before this returns.
  return ahead_behind_of_branches(repo, base, nullptr);
}

// Writes the entries in one go; a caller that took them through `unstored` can pass them here
// later.
void store_ahead_behind_entries(const Repository& repo, const AheadBehindEntries& entries) {
  cache::write_many(repo.git_common_dir(), cache::kAheadBehind, entries, cache::kGitResultCap);
}

// Takes the branch tips, fills in counts stored by earlier runs, and gets the rest from one batch
// against the base's commit. Stored entries are keyed by commit ids, while the snapshot is keyed
// by the base as the caller wrote it and the full ref. Branches may come back without counts, when
// few are missing or git fails, so callers must cope with a gap.
Result<RefSnapshot> ahead_behind_of_branches(const Repository& repo, const std::optional<std::string>& base,
                                             const std::unordered_set<std::string>* wanted,
                                             AheadBehindEntries* unstored,
                                             const std::function<void(const RefSnapshot&)>& while_counting,
                                             const std::vector<std::string>& remote_refs) {
  // Called once on each path after the snapshot is built, even when nothing needs counting; an
  // error while reading the tips returns before it.
  auto beside = [&](const RefSnapshot& snapshot) {
    if (while_counting) while_counting(snapshot);
  };
  const std::filesystem::path& common_dir = repo.git_common_dir();
  QV_TRY(const LocalBranchIndex* local_index, detail::cached_local_tips(repo));
  QV_TRY(const std::vector<RemoteBranch>* remote_list, detail::cached_remote_tips(repo));
  // Rows of a few branches: only theirs, the base's and the default branch's are copied.
  auto snapshot = [&] {
    if (!wanted) return RefSnapshot(local_index->branches, *remote_list);
    std::unordered_set<std::string> names = *wanted;
    // The names are short ones, so "refs/heads/main" goes in as "main". Without the base's own
    // row, `find_branch_commit` below could not find a local base, and nothing would be looked up
    // or stored.
    if (base) names.insert(base->starts_with("refs/heads/") ? base->substr(11) : *base);
    if (auto def = repo.default_branch()) names.insert(*def);
    return RefSnapshot::of_names(*local_index, *remote_list, names);
  }();
  if (!base) {
    beside(snapshot);
    return snapshot;
  }
  const auto& local = snapshot.local();

  auto base_id = find_branch_commit(*base, local, snapshot.remote());
  if (!base_id) {
    // A tag, an id or another revision: git's counts as they are, nothing stored.
    beside(snapshot);
    // The callback has finished before git starts here, and the absent ref list asks about all
    // local branches.
    for (auto& [ref, line] : RefSnapshot::ahead_behind_batch(repo, *base, std::nullopt))
      snapshot.set_ahead_behind(*base, ref, {line.ahead, line.behind});
    return snapshot;
  }

  // (full ref, commit) of each branch asked about that has no stored entry.
  std::vector<std::pair<std::string, std::string>> misses;
  size_t asked = 0, local_misses = 0;
  auto ask = [&](std::string ref, const std::string& commit) {
    ++asked;
    if (auto stored = cache::lookup_ahead_behind(common_dir, *base_id, commit))
      snapshot.set_ahead_behind(*base, std::move(ref), *stored);
    else
      misses.emplace_back(std::move(ref), commit);
  };
  for (const auto& b : local) {
    if (wanted && !wanted->contains(b.name)) continue;
    ask("refs/heads/" + b.name, b.commit_sha);
  }
  // Taken before remote refs join the list, so that the test below can tell whether the misses are
  // exactly the local branches.
  local_misses = misses.size();
  if (!remote_refs.empty()) {
    std::unordered_set<std::string_view> remote_wanted(remote_refs.begin(), remote_refs.end());
    for (const auto& r : snapshot.remote()) {
      std::string ref = "refs/remotes/" + r.short_name;
      if (remote_wanted.contains(ref)) ask(std::move(ref), r.commit_sha);
    }
  }
  // A few misses are cheaper one by one (the row tasks compute them).
  if (misses.empty() || (misses.size() < 9 && misses.size() != asked)) {
    // For example, 5 misses out of 30 asked end here without counts, while 5 out of 5 or 9 out of
    // 30 go on to the batch.
    beside(snapshot);
    return snapshot;
  }
  std::optional<std::vector<std::string>> refs;
  // The single pattern "refs/heads/" serves only when the misses are exactly all local branches.
  // With `wanted`, `local` holds just a few rows, so its size says nothing about the repository
  // and the refs are named one by one.
  if (wanted || local_misses != local.size() || local_misses != misses.size()) {
    refs.emplace();
    for (const auto& miss : misses) refs->push_back(miss.first);
  }
  std::unordered_map<std::string, BatchAheadBehind> batch;
  {
    // Destroying the thread at the closing brace joins it, so `batch` is complete before it is
    // read below. `batch` and `refs` are captured by reference and must be declared outside this
    // block.
    std::optional<std::jthread> counting;
    // The captures are evaluated on the calling thread, then set again on the new one; read inside
    // the body, they would be the new thread's own, and the caller's stop or deadline would not
    // reach git.
    sync::run_beside(counting, [&, limit = shell_exec::thread_deadline(), token = sync::current_stop_token()] {
      sync::StopScope stoppable(token);
      shell_exec::DeadlineScope bounded(limit);
      batch = RefSnapshot::ahead_behind_batch(repo, *base_id, refs);
    });
    // The callback sees the stored counts only; the batch's are set after it returns, so the
    // snapshot does not change under it.
    beside(snapshot);
  }
  auto total = base_total_for(repo, *base_id, batch);
  AheadBehindEntries queued;
  for (const auto& [ref, commit] : misses) {
    auto it = batch.find(ref);
    // git printed no line for this ref, because the batch failed or the branch is gone; it stays
    // without counts.
    if (it == batch.end()) continue;
    AheadBehind counts = batch_counts(repo, *base_id, it->second, total);
    snapshot.set_ahead_behind(*base, ref, counts);
    // The key takes the commit git printed, not the one read with the tips: if the branch moved in
    // between, the counts belong to the newer commit.
    if (auto key = cache::ordered_key(*base_id, it->second.object_name))
      queued.emplace_back(std::move(*key), cache::ahead_behind_value(counts));
  }
  // A caller that passes `unstored` takes over the writing; earlier returns leave its list
  // untouched.
  if (unstored)
    *unstored = std::move(queued);
  else
    store_ahead_behind_entries(repo, queued);
  return snapshot;
}

// Fills the cache so that later lookups of branches against their upstreams need no git run of
// their own. One batch counts against a single base, so branches are grouped by upstream commit;
// two upstream names at the same commit share a group.
size_t prefetch_upstream_ahead_behind(const Repository& repo, const std::vector<LocalBranch>& local,
                                                  const std::vector<RemoteBranch>& remote) {
  // Upstream id -> refs of its branches without a stored entry, in list order.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::unordered_map<std::string, size_t> group_of;
  for (const auto& b : local) {
    if (!b.upstream) continue;
    auto upstream_id = find_branch_commit(*b.upstream, local, remote);
    // An upstream found in neither list has no commit to count against, so the branch is skipped.
    if (!upstream_id) continue;
    if (cache::lookup_ahead_behind(repo.git_common_dir(), *upstream_id, b.commit_sha)) continue;
    // `groups.size()` is the index a new group will get; for an id seen before, `emplace` changes
    // nothing and `it` holds the earlier index. The first upstream gets 0, the next different one
    // 1.
    auto [it, fresh] = group_of.emplace(*upstream_id, groups.size());
    if (fresh) groups.emplace_back(*upstream_id, std::vector<std::string>{});
    groups[it->second].second.push_back("refs/heads/" + b.name);
  }
  std::vector<std::pair<std::string, cache::Json>> queued;
  for (const auto& [upstream_id, refs] : groups) {
    if (refs.size() < 8) continue;  // left to the row tasks
    auto batch = RefSnapshot::ahead_behind_batch(repo, upstream_id, refs);
    // A failed batch costs only its own group; the others are still counted.
    if (batch.empty()) continue;
    auto total = base_total_for(repo, upstream_id, batch);
    for (const auto& ref : refs) {
      auto it = batch.find(ref);
      if (it == batch.end()) continue;
      if (auto key = cache::ordered_key(upstream_id, it->second.object_name))
        queued.emplace_back(std::move(*key),
                            cache::ahead_behind_value(batch_counts(repo, upstream_id, it->second, total)));
    }
  }
  cache::write_many(repo.git_common_dir(), cache::kAheadBehind, queued, cache::kGitResultCap);
  // The number of entries handed to the cache, which does not say that the write succeeded.
  return queued.size();
}

}  // namespace qv::git
