/*
 * Builds the rows of the list and derives their status symbols from the facts known so far.
 * mark_task_skipped writes neutral answers for tasks that do not run, and refresh_status_symbols
 * passes the row through the helpers below. Those that depend on task results return an empty
 * optional while a fact they need is missing, so the refresh can be repeated as results arrive.
 * Each symbol slot but the main state is kept once filled; the main state is replaced whenever a
 * new one can be determined.
 */
#include "commands/listing/model/item.hpp"

#include "config_expansion/worktree_path.hpp"
#include "git/repository/repository.hpp"
#include "path/canonical.hpp"
#include "utils/abort.hpp"

namespace qv::commands::listing::model {

ListItem ListItem::local_branch(std::string name, std::string commit_sha) {
  return ListItem(BranchRef::local(std::move(name), std::move(commit_sha)), BranchData{false});
}

ListItem ListItem::from_remote_branch(std::string_view remote, std::string_view branch, std::string commit_sha) {
  return ListItem(BranchRef::remote(remote, branch, std::move(commit_sha)), BranchData{true});
}

bool ListItem::is_remote() const {
  const auto* b = std::get_if<BranchData>(&kind);
  return b && b->remote;
}

bool ListItem::is_prunable() const {
  const auto* w = worktree();
  return w && w->prunable.has_value();
}

std::optional<std::string_view> ListItem::branch_name() const { return branch_ref.short_name(); }

std::string ListItem::display_name() const {
  // A row without a branch name, such as a detached worktree, goes by its short commit.
  if (auto b = branch_name()) return std::string(*b);
  return short_commit;
}

// Precondition: this is a worktree row, as asking a ref identity for a worktree path stops the
// program.
const std::filesystem::path& ListItem::worktree_path() const { return branch_ref.id().worktree_path(); }

// Gives the row answers that claim nothing special, so that the main state does not wait for a
// task that will not run. The `_skipped` flags keep such answers distinguishable from real ones.
void ListItem::mark_task_skipped(TaskKind k) {
  switch (k) {
    case TaskKind::AheadBehind:
      // Clears the orphan question only. `ahead_behind` is not set here, so main_state_of can
      // still report an integration but not Ahead, Behind or Diverged without counts.
      is_orphan = false;
      ahead_behind_skipped = true;
      break;
    case TaskKind::CommittedTreesMatch:
      committed_trees_match = false;
      integration_skipped = true;
      break;
    case TaskKind::HasFileChanges:
      // True is the neutral value here: false would make main_state_of report the branch as
      // integrated with NoAddedChanges. The same holds for `would_merge_add` below.
      has_file_changes = true;
      integration_skipped = true;
      break;
    case TaskKind::WouldMergeAdd:
      would_merge_add = true;
      // The merge task answers for the patch-id match as well, so skipping it has to settle both
      // facts.
      patch_id_match = false;
      integration_skipped = true;
      break;
    case TaskKind::IsAncestor:
      is_ancestor = false;
      integration_skipped = true;
      break;
    case TaskKind::MergeTreeConflicts:
      has_merge_tree_conflicts = false;
      merge_tree_skipped = true;
      break;
    case TaskKind::WorkingTreeConflicts:
      // Absent rather than unknown: conflict_source then says Undetermined and the merge-tree
      // check decides, where an unknown fact would keep the main state waiting.
      if (auto* w = worktree()) w->working_tree_conflicts = Fact<bool>::absent();
      break;
    case TaskKind::GitOperation:
      if (auto* w = worktree()) w->operation = Fact<GitOperation>::absent();
      break;
    case TaskKind::UserMarker: marker = Fact<std::string>::absent(); break;
    case TaskKind::Upstream:
      upstream = UpstreamStatus::none();
      upstream_skipped = true;
      break;
    // No substitute value is written for these tasks. Listing them instead of using a default lets
    // compiler switch warnings point out a kind added later.
    case TaskKind::BranchDiff:
    case TaskKind::WorkingTreeDiff:
    case TaskKind::CiStatus:
    case TaskKind::UrlStatus:
    case TaskKind::SummaryGenerate: break;
  }
}

namespace {

// One state is shown per row and the first match wins: a locked worktree with a detached head
// reports Locked.
WorktreeState worktree_state_of(const ListItem& item) {
  const auto* w = item.worktree();
  if (!w) return WorktreeState::BranchRow;
  if (w->prunable) return WorktreeState::Prunable;
  if (w->locked) return WorktreeState::Locked;
  if (!item.branch_ref.full_ref()) return WorktreeState::Detached;
  if (w->duplicate_branch) return WorktreeState::DuplicateBranch;
  if (w->branch_worktree_mismatch) return WorktreeState::BranchWorktreeMismatch;
  return WorktreeState::None;
}

// An empty result means "not known yet", while OperationSymbol::none() is the final answer that
// nothing is going on. Conflicts outrank an operation and are reported even before the operation
// is known.
std::optional<OperationSymbol> operation_of(const ListItem& item) {
  const auto* w = item.worktree();
  if (!w) return OperationSymbol::none();
  // An unborn head gets no working-tree diff, so no conflict answer: the operation decides.
  if (!w->conflicted && !item.is_unborn()) return std::nullopt;
  if (w->conflicted && *w->conflicted) return OperationSymbol::conflicts();
  if (!w->operation.known()) return std::nullopt;
  if (const auto* op = w->operation.value()) return OperationSymbol::in_progress(*op);
  return OperationSymbol::none();
}

// The source of the conflict check: the worktree's own answer, or "undetermined".
enum class Conflict { Unknown, Undetermined, No, Yes };

// Unknown means the worktree's check may still answer, so the caller has to wait. Undetermined
// means it will give no answer, and the merge-tree result is used instead.
Conflict conflict_source(const ListItem& item) {
  const auto* w = item.worktree();
  if (!w) return Conflict::Undetermined;
  if (!w->working_tree_conflicts.known()) return Conflict::Unknown;
  if (const bool* v = w->working_tree_conflicts.value()) return *v ? Conflict::Yes : Conflict::No;
  return Conflict::Undetermined;
}

using MainKind = MainState::Kind;

// The new main state, or none to keep the slot as it is.
std::optional<MainState> main_state_of(const ListItem& item, bool has_target) {
  // Decided in this order: main worktree, orphan, integration, conflict, ahead/behind counts. An
  // early match returns without waiting for the facts of later steps.
  const auto* w = item.worktree();
  if (w && w->is_main) return MainState::of(MainKind::IsMain);
  if (!item.is_orphan) return std::nullopt;
  if (*item.is_orphan) return MainState::of(MainKind::Orphan);

  bool clean = false;
  if (w) {
    // Integration is only reported for a clean worktree, so nothing can be said before its diff is
    // in.
    if (!w->working_diff || !w->working_tree) return std::nullopt;
    clean = w->working_diff->added == 0 && w->working_diff->deleted == 0 && !w->working_tree->untracked;
  }

  bool ready = true;
  // Counts of 0 and 0 read differently by row: SameCommit for a worktree with changes, Empty for a
  // clean worktree or a branch row with a target, None for those two without a target.
  bool same_commit_allowed = w && !clean;
  Conflict source = conflict_source(item);

  if (has_target && (!w || clean)) {
    const auto& ab = item.ahead_behind;
    if (ab && ab->first == 0 && ab->second == 0) return MainState::of(MainKind::Empty);
    // An unset optional equals neither true nor false, so a missing fact never counts as a reason.
    // A reason found early may be replaced by one further up on a later refresh, once that fact
    // arrives.
    if (item.is_ancestor == true) return MainState::integrated(IntegrationReason::Ancestor);
    if (item.has_file_changes == false) return MainState::integrated(IntegrationReason::NoAddedChanges);
    if (item.committed_trees_match == true) return MainState::integrated(IntegrationReason::TreesMatch);
    if (item.would_merge_add == false) return MainState::integrated(IntegrationReason::MergeAddsNothing);
    if (item.patch_id_match == true) return MainState::integrated(IntegrationReason::PatchIdMatch);
    // Until all integration facts are in, the branch may still prove integrated, so a conflict is
    // held back. The ahead/behind result below does not wait for this.
    ready = item.is_ancestor && item.has_file_changes && item.committed_trees_match && item.would_merge_add &&
            item.patch_id_match && ab;
    same_commit_allowed = false;
  }

  auto would_conflict = [&]() -> std::optional<MainState> {
    if (ready) return MainState::of(MainKind::WouldConflict);
    return std::nullopt;
  };
  switch (source) {
    case Conflict::No: break;
    case Conflict::Yes: return would_conflict();
    case Conflict::Undetermined:
      if (!item.has_merge_tree_conflicts) return std::nullopt;
      if (*item.has_merge_tree_conflicts) return would_conflict();
      break;
    case Conflict::Unknown:
      // A merge-tree conflict is enough by itself, but its absence is not: the worktree's pending
      // check may still find one.
      if (item.has_merge_tree_conflicts == true) return would_conflict();
      return std::nullopt;
  }

  const auto& ab = item.ahead_behind;
  if (!ab) return std::nullopt;
  auto [ahead, behind] = *ab;
  if (ahead == 0 && behind == 0) return MainState::of(same_commit_allowed ? MainKind::SameCommit : MainKind::None);
  // 2 ahead and 3 behind is Diverged; 2 ahead and 0 behind is Ahead.
  if (ahead > 0 && behind > 0) return MainState::of(MainKind::Diverged);
  return MainState::of(ahead > 0 ? MainKind::Ahead : MainKind::Behind);
}

UpstreamDivergence divergence_of(const UpstreamStatus& u) {
  if (!u.has_upstream()) return UpstreamDivergence::None;
  if (u.ahead == 0 && u.behind == 0) return UpstreamDivergence::InSync;
  if (u.ahead == 0) return UpstreamDivergence::Behind;
  if (u.behind == 0) return UpstreamDivergence::Ahead;
  return UpstreamDivergence::Diverged;
}

}  // namespace

void ListItem::refresh_status_symbols(bool has_integration_target) {
  auto& s = status_symbols;
  // Taken on the first refresh and then kept, so changes to the worktree's lock, prunable or
  // mismatch data after that do not reach the symbol.
  if (!s.worktree_state) s.worktree_state = worktree_state_of(*this);
  if (!s.working_tree) {
    if (const auto* w = worktree())
      // No working-tree diff runs on an unborn head: its flags stay blank, not unknown.
      s.working_tree = w->working_tree || !is_unborn() ? w->working_tree : WorkingTreeFlags{};
    else
      s.working_tree = WorkingTreeFlags{};
  }
  if (!s.operation) s.operation = operation_of(*this);
  // Without a new answer the previous main state stays, so a symbol already shown does not vanish.
  if (auto m = main_state_of(*this, has_integration_target)) s.main_state = *m;
  if (!s.upstream_divergence && upstream) s.upstream_divergence = divergence_of(*upstream);
  if (!s.marker.known()) s.marker = marker;
}

void ListItem::into_branch_row(std::string name) {
  // The new ref is built from the old commit before the assignment replaces it. Facts and status
  // symbols already on the row are left as they are.
  branch_ref = BranchRef::local(std::move(name), branch_ref.commit_sha());
  kind = BranchData{false};
}

ListItem worktree_item(const git::WorktreeInfo& info, BranchRef ref, const std::optional<path::SamePathAs>& main,
                       const std::optional<path::SamePathAs>& current, bool mismatch,
                       const std::unordered_set<std::string>& duplicate_branches) {
  const auto& id = ref.id().worktree_path();  // stops the program for a ref identity
  WorktreeData data;
  data.locked = info.locked;
  data.prunable = info.prunable;
  data.detached = info.detached;
  // Without a comparison path, neither main nor current is claimed.
  data.is_main = main && (*main)(id);
  data.is_current = current && (*current)(id);
  // Mismatch and duplicate need a branch, so a detached worktree is never flagged with either.
  data.branch_worktree_mismatch = info.branch && mismatch;
  data.duplicate_branch = info.branch && duplicate_branches.contains(*info.branch);
  // `id` refers to data inside `ref`, so every use of it has to come before this move.
  return ListItem(std::move(ref), std::move(data));
}

bool branch_worktree_mismatch(const git::Repository& repo, std::string_view path_template,
                              const git::WorktreeInfo& info) {
  if (!info.branch) return false;
  auto expected = config_expansion::format_worktree_path(path_template, repo, *info.branch);
  // A template that cannot be expanded for the branch counts as a mismatch, as there is no
  // expected path to match.
  if (!expected) return true;
  // The comparison resolves the paths only when the files it finds there do not tell.
  return !path::same_path(*expected, info.path);
}

}  // namespace qv::commands::listing::model
