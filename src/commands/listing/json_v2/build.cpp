/*
 * Builds the schema-2 envelope and its items. build_envelope looks up the repository-wide facts
 * once, from_list_item assembles each row from one helper per member, and envelope_of wraps the
 * result. Members of type Tri separate three answers: a value, null for a fact that was not
 * determined, and absent for one known not to apply, so a helper must not fold the last two
 * together. Several functions below the unnamed namespace also serve the schema-1 builder, and a
 * change to them shows in both outputs.
 */
#include "commands/listing/json_v2/build.hpp"



#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "remote_ref/remote_ref.hpp"
#include "utils/text.hpp"
#include "utils/timestamp.hpp"

namespace qv::commands::listing::json_v2 {
namespace {

using namespace list_json;
using model::ListItem;

// Gives nothing when there is no commit. With a commit whose details were not loaded, the sha is
// still written and only subject and time stay unset.
std::optional<JsonHead> head_of(const ListItem& row) {
  if (row.head().empty() || row.is_unborn()) return std::nullopt;
  JsonHead h{row.head(), row.short_commit, std::nullopt, std::nullopt};
  if (row.commit_details) {
    h.subject = text(row.commit_details->subject);
    // Written as RFC 3339 text in UTC, where schema 1 passes the stored timestamp through
    // unchanged.
    h.committed_at = utils::format_rfc3339_utc(row.commit_details->committed_at);
  }
  return h;
}

JsonDiff diff_of(const model::LineDiff& d) { return {d.added, d.deleted}; }


// Keeps three cases apart: no record gives nothing, an empty record gives a reason object without
// text, and other records carry their text. A worktree locked without an explanation therefore
// still shows as locked.
std::optional<JsonReason> reason_of(const std::optional<std::string>& record) {
  if (!record) return std::nullopt;
  if (record->empty()) return JsonReason{std::nullopt};
  return JsonReason{text(*record)};
}

JsonWorktreeV2 worktree_of(const ListItem& row, const model::WorktreeData& w) {
  JsonWorktreeV2 out;
  out.path = row.worktree_path().native();
  out.main = w.is_main;
  out.current = w.is_current;
  out.previous = w.is_previous;
  out.detached = w.detached;
  // Locked, prunable, mismatch and duplicate are independent here, so a worktree can report
  // several at once, unlike the single state word of schema 1.
  out.locked = reason_of(w.locked);
  out.prunable = reason_of(w.prunable);
  out.branch_mismatch = w.branch_worktree_mismatch;
  out.duplicate_branch = w.duplicate_branch;
  if (const auto* op = w.operation.value()) out.operation = Tri<JsonOperation>::of(operation_of(*op));
  else if (!w.operation.known()) out.operation = Tri<JsonOperation>::null();
  if (w.working_tree) {
    JsonChanges c;
    c.staged = w.working_tree->staged;
    c.modified = w.working_tree->modified;
    c.untracked = w.working_tree->untracked;
    c.renamed = w.working_tree->renamed;
    c.deleted = w.working_tree->deleted;
    c.conflicted = w.conflicted;
    if (w.working_diff) c.diff = diff_of(*w.working_diff);
    out.changes = c;
  }
  return out;
}

// The first matched check in order; undetermined checks match nothing.
Tri<JsonIntegration> integration_of(const ListItem& row, std::optional<bool> same_commit) {
  struct Check {
    std::optional<bool> matched;
    JsonIntegrationReason reason;
  };
  // Some facts prove integration by being false, such as has_file_changes. An undetermined fact
  // stays undetermined when negated, so it cannot turn into a match.
  auto negate = [](std::optional<bool> v) { return v ? std::optional<bool>(!*v) : std::nullopt; };
  const Check checks[] = {
      {same_commit, JsonIntegrationReason::SameCommit},
      {row.is_ancestor, JsonIntegrationReason::Ancestor},
      {negate(row.has_file_changes), JsonIntegrationReason::NoAddedChanges},
      {row.committed_trees_match, JsonIntegrationReason::TreesMatch},
      {negate(row.would_merge_add), JsonIntegrationReason::MergeAddsNothing},
      {row.patch_id_match, JsonIntegrationReason::PatchIdMatch},
  };
  // A skipped integration check counts as undetermined from the start, so finding no match then
  // gives null rather than a definite no.
  bool undetermined = row.integration_skipped;
  for (const auto& c : checks) {
    // A match wins over earlier undetermined checks: with same_commit unknown and is_ancestor true
    // the reason is Ancestor. Null is left for the case where nothing matched and something was
    // unknown.
    if (c.matched == true) return Tri<JsonIntegration>::of({c.reason});
    if (!c.matched) undetermined = true;
  }
  return undetermined ? Tri<JsonIntegration>::null() : Tri<JsonIntegration>::absent();
}

// Counts, diff, merge conflicts and integration are filled independently, so one that was not
// collected does not blank the others. The same-commit answer comes out of the counts and is
// passed on to integration_of, which is why that call comes last.
JsonDefaultBranch default_branch_of(const ListItem& row) {
  JsonDefaultBranch out;
  std::optional<bool> same_commit;
  if (row.ahead_behind_skipped || !row.is_orphan) {
    // Counts skipped or orphan state unresolved: everything null, same commit undetermined.
  } else if (*row.is_orphan) {
    out.orphan = true;
    // An orphan shares no history with the default branch, so this is a definite no, not an
    // unknown; the counts stay unset.
    same_commit = false;
  } else {
    out.orphan = false;
    if (row.ahead_behind) {
      out.ahead = row.ahead_behind->first;
      out.behind = row.ahead_behind->second;
      // Counts of 0 and 0 mean the same commit, 2 and 0 do not. Without counts this line is not
      // reached and the answer stays undetermined.
      same_commit = out.ahead == 0u && out.behind == 0u;
    }
  }
  if (row.branch_diff) out.diff = diff_of(*row.branch_diff);
  if (!row.merge_tree_skipped) {
    // A worktree's own check answers for its tracked changes; while it has not answered (it
    // failed or was cut off), the commits' answer says nothing about them.
    const auto* w = row.worktree();
    if (w && w->working_tree_conflicts.has_value()) out.merge_conflicts = *w->working_tree_conflicts.value();
    else if (!w || w->working_tree_conflicts.is_absent()) out.merge_conflicts = row.has_merge_tree_conflicts;
  }
  out.integration = integration_of(row, same_commit);
  return out;
}

Tri<JsonUpstream> upstream_of(const ListItem& row) {
  // Tested before the upstream itself: a skipped lookup gives null even if the row holds upstream
  // data.
  if (!row.upstream || row.upstream_skipped) return Tri<JsonUpstream>::null();
  if (!row.upstream->has_upstream()) return Tri<JsonUpstream>::absent();
  const auto& u = *row.upstream;
  // The branch may be missing while remote and counts are present, because upstream_branch gives
  // nothing for a name without the remote's prefix.
  return Tri<JsonUpstream>::of({text(*u.remote), upstream_branch(u), u.ahead, u.behind});
}

std::optional<JsonCheckStatus> check_status_of(cache::CiStatus s) {
  switch (s) {
    case cache::CiStatus::Passed: return JsonCheckStatus::Passed;
    case cache::CiStatus::Running: return JsonCheckStatus::Running;
    case cache::CiStatus::Failed: return JsonCheckStatus::Failed;
    // These three are not outcomes of checks. Conflicts is told through the pull request's
    // `mergeable` instead, and an error has already become null in pr_and_checks.
    case cache::CiStatus::Conflicts:
    case cache::CiStatus::NoCi:
    case cache::CiStatus::Error: break;
  }
  return std::nullopt;
}

// The step `pr_and_checks`: the shapes of the two members for the row's CI fact.
void pr_and_checks(const ListItem& row, const ItemContext& ctx, JsonItemV2& out) {
  // CI that was not requested, or is known not to apply, leaves both members as constructed.
  if (!ctx.ci_requested || row.ci.is_absent()) return;
  const auto* cell = row.ci.value();
  // No answer and a failed lookup are treated alike: nothing is known about either member, so both
  // become null.
  if (!cell || cell->status.ci_status == cache::CiStatus::Error) {
    out.pr = Tri<JsonPr>::null();
    out.checks = Tri<JsonChecks>::null();
    return;
  }
  const cache::PrStatus& s = cell->status;
  // NoCi leaves out only the checks and goes on, so a pull request without CI is still reported.
  // With Conflicts the checks object is written but its status is empty.
  if (s.ci_status != cache::CiStatus::NoCi)
    out.checks = Tri<JsonChecks>::of({check_status_of(s.ci_status), s.source, s.is_stale});
  // A status from any other source can fill the checks but says nothing about a pull request.
  if (s.source != cache::CiSource::PullRequest) return;
  JsonPr pr;
  if (s.number) pr.number = s.number->number;
  if (s.url) {
    pr.url = text(*s.url);
    pr.repo = remote_ref::repo_info_from_pr_url(*s.url, ctx.forge_platform);
  }
  pr.review = s.review_state;
  // Set only on conflicts; the other statuses do not show that a merge would succeed, so
  // `mergeable` is not set to true.
  if (s.ci_status == cache::CiStatus::Conflicts) pr.mergeable = false;
  out.pr = Tri<JsonPr>::of(std::move(pr));
}

// Maps a fact onto the three answers: a value becomes text, known without a value becomes absent,
// and unknown becomes null.
template <class T>
Tri<std::string> text_fact(const model::Fact<T>& fact) {
  if (const auto* v = fact.value()) return Tri<std::string>::of(text(*v));
  return fact.known() ? Tri<std::string>::absent() : Tri<std::string>::null();
}

}  // namespace

JsonOperation operation_of(model::GitOperation op) {
  switch (op) {
    case model::GitOperation::Merge: return JsonOperation::Merge;
    case model::GitOperation::Rebase: return JsonOperation::Rebase;
    case model::GitOperation::CherryPick: return JsonOperation::CherryPick;
    case model::GitOperation::Revert: return JsonOperation::Revert;
    case model::GitOperation::Bisect: return JsonOperation::Bisect;
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new operation is not handled.
  return JsonOperation::Merge;
}

// An empty state and the kind None both give nothing, so callers need not tell them apart.
std::optional<JsonMainState> main_state_of(const std::optional<model::MainState>& state) {
  if (!state) return std::nullopt;
  using K = model::MainState::Kind;
  switch (state->kind) {
    case K::None: return std::nullopt;
    case K::IsMain: return JsonMainState::IsMain;
    case K::WouldConflict: return JsonMainState::WouldConflict;
    case K::Empty: return JsonMainState::Empty;
    case K::SameCommit: return JsonMainState::SameCommit;
    case K::Integrated: return JsonMainState::Integrated;
    case K::Orphan: return JsonMainState::Orphan;
    case K::Diverged: return JsonMainState::Diverged;
    case K::Ahead: return JsonMainState::Ahead;
    case K::Behind: return JsonMainState::Behind;
  }
  return std::nullopt;
}

// JSON strings must be valid Unicode, while names and paths from git can hold arbitrary bytes;
// values from outside pass through here before they are stored as text.
std::string text(std::string_view bytes) { return utils::utf8_lossy(bytes); }

TextMap vars_of(const ListItem& row, const BranchVars& vars) {
  auto name = row.branch_ref.short_name();
  if (!name) return {};
  // Looked up by the name's raw bytes; keys and values are converted only on the way out. Two keys
  // that convert to the same text would share an entry, and the later one wins.
  auto it = vars.find(std::string(*name));
  if (it == vars.end()) return {};
  TextMap out;
  for (const auto& [k, v] : it->second) out[text(k)] = text(v);
  return out;
}

TextMap columns_of(const ListItem& row, const std::vector<std::string>& headers) {
  TextMap out;
  // Headers and cells pair up by index, and the shorter list ends the loop. Empty cells are left
  // out, so a column whose template failed has no key for that row.
  for (size_t i = 0; i < headers.size() && i < row.custom_cells.size(); ++i)
    if (!row.custom_cells[i].empty()) out[text(headers[i])] = text(row.custom_cells[i]);
  return out;
}

std::optional<std::string> symbols_of(const ListItem& row) {
  std::string s = row.status_symbols.joined(false);
  if (s.empty()) return std::nullopt;
  return text(s);
}

// Strips the remote's name and its slash: remote origin with branch origin/feature/x gives
// feature/x. The bare name origin, or originals/x, gives nothing.
std::optional<std::string> upstream_branch(const model::UpstreamStatus& u) {
  if (!u.remote || !u.branch) return std::nullopt;
  std::string_view name = *u.branch;
  // The length test must come first: it guarantees that a character exists after the prefix, which
  // the slash test then reads.
  if (name.size() <= u.remote->size() || name.substr(0, u.remote->size()) != *u.remote ||
      name[u.remote->size()] != '/')
    return std::nullopt;
  return text(name.substr(u.remote->size() + 1));
}

JsonItemV2 from_list_item(const ListItem& row, const ItemContext& ctx) {
  JsonItemV2 out;
  // A remote branch is split into remote and branch; other rows set only `branch`, and a detached
  // worktree may set neither.
  if (auto rb = row.branch_ref.remote_and_branch()) {
    out.branch = text(rb->second);
    out.remote = text(rb->first);
  } else if (auto name = row.branch_name()) {
    out.branch = text(*name);
  }
  out.head = head_of(row);
  const auto* w = row.worktree();
  if (w) out.worktree = worktree_of(row, *w);
  // Compares the name without its remote, so a remote row split into origin and main also counts
  // as the default branch main. Such rows get no `default_branch` member, having nothing to be
  // compared with.
  bool is_default = (w && w->is_main) || (ctx.default_branch && out.branch && *out.branch == *ctx.default_branch);
  if (!is_default) out.default_branch = Tri<JsonDefaultBranch>::of(default_branch_of(row));
  out.upstream = upstream_of(row);
  pr_and_checks(row, ctx, out);
  if (row.url) out.dev_server = JsonDevServer{text(*row.url), row.url_listening};
  // Without a request the summary stays as constructed, so null is kept for one that was asked for
  // but not determined. The marker needs no request.
  if (ctx.summary_requested) out.summary = text_fact(row.summary);
  out.marker = text_fact(row.marker);
  out.vars = vars_of(row, ctx.vars);
  out.display.state = main_state_of(row.status_symbols.main_state);
  out.display.symbols = symbols_of(row);
  if (row.statusline) out.display.statusline = text(*row.statusline);
  out.display.columns = columns_of(row, ctx.column_headers);
  return out;
}

JsonEnvelope envelope_of(const git::Repository& repo, std::optional<std::string> default_branch, bool ci_requested,
                         bool summary_requested, std::vector<JsonItemV2> items) {
  JsonEnvelope env;
  if (default_branch) env.repo.default_branch = text(*default_branch);
  env.repo.forge = git::git_repo_info(repo);
  env.collected = {ci_requested, summary_requested};
  env.items = std::move(items);
  return env;
}

JsonEnvelope build_envelope(const std::vector<ListItem>& rows, const std::vector<std::string>& column_headers,
                            const git::Repository& repo, bool ci_requested, bool summary_requested) {
  BranchVars vars = git::all_branch_vars(repo);
  ItemContext ctx{vars, repo.default_branch(), ci_requested, summary_requested, git::forge_platform(repo), column_headers};
  std::vector<JsonItemV2> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(from_list_item(row, ctx));
  // Reuses the default branch from the context, so the envelope names the same branch the items
  // were compared with.
  return envelope_of(repo, ctx.default_branch, ci_requested, summary_requested, std::move(items));
}

}  // namespace qv::commands::listing::json_v2
