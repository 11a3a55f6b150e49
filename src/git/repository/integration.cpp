// Integration analysis: whether the work of a branch is already in a target, by the first
// of six checks that holds, with the target's upstream taken into account. Every check past
// the first works on commit ids, so its stored answers stay valid when branches move.

#include "git/repository/integration.hpp"

#include <array>

#include "git/repository/branches.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

// The array is indexed by the numeric value of IntegrationReason, so its order must follow the
// enum's: TreesMatch has the value 3 and reads "trees-match". A reason inserted into the enum
// needs its name at the same position here, or the later names shift by one.
constexpr std::array<std::string_view, 6> kReasonNames = {"same-commit",  "ancestor",           "no-added-changes",
                                                          "trees-match",  "merge-adds-nothing", "patch-id-match"};


}  // namespace

std::string_view reason_name(IntegrationReason reason) { return kReasonNames[static_cast<size_t>(reason)]; }

// An empty optional compares equal to neither true nor false, so a check that was not computed is
// passed over. With is_ancestor false, has_added_changes true, trees_match false and
// would_merge_add false, the first four tests fall through and the fifth returns MergeAddsNothing.
std::optional<IntegrationReason> IntegrationSignals::reason() const {
  if (same_commit) return IntegrationReason::SameCommit;
  if (is_ancestor == true) return IntegrationReason::Ancestor;
  if (has_added_changes == false) return IntegrationReason::NoAddedChanges;
  if (trees_match == true) return IntegrationReason::TreesMatch;
  if (would_merge_add == false) return IntegrationReason::MergeAddsNothing;
  if (is_patch_id_match == true) return IntegrationReason::PatchIdMatch;
  return std::nullopt;
}

// Both arguments should be commit ids when the answer is to last: it is stored under the exact
// strings passed, and a branch name would keep its old answer after the branch moves.
Result<bool> is_ancestor(const Repository& repo, const std::string& a, const std::string& b) {
  if (auto stored = cache::lookup_is_ancestor(repo.git_common_dir(), a, b)) return *stored;
  // `a` is an ancestor of `b` exactly when it is their merge base: of two commits that is
  // asked once, by whichever question comes first, and a row's other columns ask it too.
  bool answer = false;
  if (detail::is_sha1_hex(a) && detail::is_sha1_hex(b)) {
    QV_TRY(auto base, merge_base_of_commits(repo, a, b));
    // Commits without shared history have no merge base, and an empty optional never equals `a`,
    // so the answer is false.
    answer = base == a;
  } else {
    QV_TRY(answer, repo.run_git_check({"merge-base", "--is-ancestor", a, b}));
  }
  // A failed git call has already returned through QV_TRY, so an error is not stored as a "no".
  cache::store_is_ancestor(repo.git_common_dir(), a, b, answer);
  return answer;
}

// Comparing tree ids ignores history: two commits with different parents and messages match when
// their contents are identical.
Result<bool> trees_match(const Repository& repo, const std::string& a, const std::string& b) {
  QV_TRY(std::string ta, resolve_tree(repo, a));
  QV_TRY(std::string tb, resolve_tree(repo, b));
  return ta == tb;
}

Result<bool> has_added_changes(const Repository& repo, const std::string& branch, const std::string& target) {
  if (auto stored = cache::lookup_has_added_changes(repo.git_common_dir(), branch, target)) return *stored;
  QV_TRY(auto mb, merge_base(repo, target, branch));
  bool changes = true;  // no shared history: everything is added
  if (mb) {
    // With --quiet the exit status is the answer, and no difference gives `same`. A branch that
    // adds a file and then removes it has an empty diff from the merge base, so `changes` becomes
    // false although it has two commits of its own. The closing "--" keeps the ids from being read
    // as paths.
    const Repository::Args args{"diff-tree", "--ignore-submodules=none", "--quiet", *mb, branch, "--"};
    QV_TRY(GitOutput out, repo.run_git_output(args));
    QV_TRY(bool same, detail::exit_answer(args, out));
    changes = !same;
  }
  cache::store_has_added_changes(repo.git_common_dir(), branch, target, changes);
  return changes;
}

// Both names are resolved to ids once, and the checks then run on those ids. Each check that
// establishes a reason returns at once, which leaves the later fields unknown and spares their git
// calls. An error in a check ends the whole analysis instead of counting as false.
Result<IntegrationSignals> integration_by_content(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                                              const std::string& target) {
  QV_TRY(std::string b, verify_rev_cached(repo, snapshot, branch));
  QV_TRY(std::string t, verify_rev_cached(repo, snapshot, target));
  IntegrationSignals s;
  if (b == t) {
    s.same_commit = true;
    return s;
  }
  QV_TRY(bool ancestor, is_ancestor(repo, b, t));
  s.is_ancestor = ancestor;
  if (ancestor) return s;
  QV_TRY(bool added, has_added_changes(repo, b, t));
  s.has_added_changes = added;
  if (!added) return s;
  QV_TRY(bool same_tree, trees_match(repo, b, t));
  s.trees_match = same_tree;
  if (same_tree) return s;
  QV_TRY(MergeProbeResult probe, merge_add_probe(repo, b, t));
  s.would_merge_add = probe.would_merge_add;
  // When the merge adds nothing, that is already the reason, so the patch id field stays unknown.
  if (probe.would_merge_add) s.is_patch_id_match = probe.is_patch_id_match;
  return s;
}

// The relation of target and upstream decides which one is asked. Equal ids or a target ahead: the
// target alone. An upstream ahead: the upstream alone. Diverged: the target first, then the
// upstream if the target gave no reason.
Result<IntegrationResult> integration_reason(const Repository& repo, const RefSnapshot& snapshot, const std::string& branch,
                                                         const std::string& target) {
  std::optional<std::string> upstream;
  if (const LocalBranch* local = snapshot.get(target)) {
    upstream = local->upstream;
  } else if (!snapshot.looked_up(target)) {  // looked up and absent: no branch, no upstream
    auto fallback = local_branch_ref(repo, target);  // a failed lookup counts as no upstream
    if (fallback && *fallback) upstream = (*fallback)->upstream;
  }
  QV_TRY(std::string target_id, verify_rev_cached(repo, snapshot, target));

  std::optional<std::string> alternative;
  if (upstream) {
    QV_TRY(std::string upstream_id, verify_rev_cached(repo, snapshot, *upstream));
    if (upstream_id != target_id) {
      QV_TRY(bool upstream_ahead, is_ancestor(repo, target_id, upstream_id));
      if (upstream_ahead) {
        QV_TRY(IntegrationSignals s, integration_by_content(repo, snapshot, branch, *upstream));
        // This returns even without a reason: the upstream's history holds all of the target's
        // commits, so the target is not asked separately.
        return IntegrationResult{*upstream, s.reason()};
      }
      QV_TRY(bool local_ahead, is_ancestor(repo, upstream_id, target_id));
      // Neither contains the other here, so work may have reached just one of them and both are
      // worth asking.
      if (!local_ahead) alternative = upstream;
    }
  }
  QV_TRY(IntegrationSignals s, integration_by_content(repo, snapshot, branch, target));
  if (auto reason = s.reason()) return IntegrationResult{target, reason};
  if (alternative) {
    QV_TRY(IntegrationSignals alt, integration_by_content(repo, snapshot, branch, *alternative));
    if (auto reason = alt.reason()) return IntegrationResult{*alternative, reason};
  }
  return IntegrationResult{target, std::nullopt};
}

// Makes the same choice as integration_reason, but once for a whole listing and without looking at
// a branch. The upstream is taken from the snapshot alone, and a default branch or upstream that
// does not resolve gives no targets.
std::optional<IntegrationTargets> integration_targets(const Repository& repo, const RefSnapshot& snapshot) {
  auto def = repo.default_branch();
  if (!def) return std::nullopt;
  auto def_id = verify_rev_cached(repo, snapshot, *def);
  if (!def_id) return std::nullopt;
  const LocalBranch* local = snapshot.get(*def);
  if (!local || !local->upstream) return IntegrationTargets{*def, std::nullopt};
  const std::string& upstream = *local->upstream;
  auto upstream_id = verify_rev_cached(repo, snapshot, upstream);
  if (!upstream_id) return std::nullopt;
  if (*upstream_id == *def_id) return IntegrationTargets{*def, std::nullopt};
  // A failed probe counts as not an ancestor.
  if (is_ancestor(repo, *def_id, *upstream_id).value_or(false)) return IntegrationTargets{upstream, std::nullopt};
  if (is_ancestor(repo, *upstream_id, *def_id).value_or(false)) return IntegrationTargets{*def, std::nullopt};
  return IntegrationTargets{*def, upstream};
}

std::optional<IntegrationTarget> integration_target(const Repository& repo, const RefSnapshot& snapshot) {
  // The answer is kept in the repository's cache cell, so the snapshot of the first call decides
  // it for later calls that share the cache.
  return repo.cache().integration_target.get_or_init([&]() -> std::optional<IntegrationTarget> {
    std::optional<std::string> name;
    if (auto targets = integration_targets(repo, snapshot)) name = targets->primary;
    // Without targets, for example because the upstream's ref is gone, the default branch itself
    // serves if it still resolves.
    if (!name) name = repo.default_branch();
    if (!name) return std::nullopt;
    auto id = verify_rev_cached(repo, snapshot, *name);
    if (!id) return std::nullopt;
    return IntegrationTarget{*name, *id};
  });
}

std::optional<IntegrationTarget> load_integration_target(const Repository& repo) {
  if (const auto* known = repo.cache().integration_target.get()) return *known;
  // This cheaper question comes first, so that no snapshot is gathered for a repository without a
  // default branch.
  if (!repo.default_branch()) return std::nullopt;
  auto snapshot = ahead_behind_all(repo, std::nullopt);
  if (!snapshot) return std::nullopt;
  return integration_target(repo, *snapshot);
}

// Returns the upstream in two cases: the target is strictly behind it, or the two have diverged
// and HEAD is built on upstream commits the target lacks. Otherwise the result is empty.
Result<std::optional<std::string>> upstream_if_target_lags(const Repository& repo, const std::string& target) {
  QV_TRY(auto local, local_branch_ref(repo, target));
  if (!local || !local->upstream) return std::optional<std::string>();
  const std::string upstream = *local->upstream;
  std::string target_commit = target;
  if (!detail::is_sha1_hex(target)) {
    QV_TRY(target_commit, resolve_commit(repo, target));
  }
  // A target strictly behind its upstream: the upstream has everything it has, and more.
  QV_TRY(std::string upstream_commit, resolve_commit(repo, upstream));
  // Equal commits must leave here, because a commit counts as its own ancestor and would pass for
  // "behind" below.
  if (upstream_commit == target_commit) return std::optional<std::string>();
  QV_TRY(bool behind, is_ancestor(repo, target_commit, upstream_commit));
  if (behind) return std::optional<std::string>(upstream);
  QV_TRY(std::string head_out, repo.current_worktree().run_command({"rev-parse", "HEAD"}));
  std::string head(utils::trim(head_out));
  QV_TRY(auto mb, merge_base(repo, head, upstream));
  if (!mb) return std::optional<std::string>();
  // Suppose target and upstream forked at B and HEAD started from the upstream's later commit U.
  // The merge base is U, which the target lacks, so the upstream is returned. Had HEAD started
  // from B, the target would contain the merge base and the result would be empty. A target ahead
  // of its upstream contains any such merge base too.
  QV_TRY(bool contained, is_ancestor(repo, *mb, target_commit));
  if (contained) return std::optional<std::string>();
  return std::optional<std::string>(upstream);
}

std::optional<DiffBase> branch_diff_base(const Repository& repo, const std::string& branch) {
  auto target = load_integration_target(repo);
  if (!target) return std::nullopt;
  DiffBase out{target->name, target->commit, std::nullopt};
  // Resolving a branch name first keeps the memo keyed by commit ids.
  auto mb = merge_base(repo, target->commit, branch);
  if (!mb) return out;  // the failure is dropped: no base
  if (*mb) {
    out.base = **mb;
    return out;
  }
  // Without shared history the empty tree replaces both the target commit and the base, so a diff
  // from the base shows the branch's whole content as added. The target's name stays as it was.
  auto empty = empty_tree_sha(repo);
  if (!empty) return std::nullopt;
  out.target_commit = std::string(*empty);
  out.base = std::string(*empty);
  return out;
}

}  // namespace qv::git
