/*
 * Builds the schema-1 JSON items, one per list row. build_items looks up the repository-wide facts
 * once and passes them as a context to from_list_item, which copies over what the row holds and
 * leaves a member unset where a fact is missing. Text conversion, main state, symbols, vars and
 * custom columns come from the json_v2 functions, so both schemas word those the same way.
 */
#include "commands/listing/json_output/build.hpp"

#include "commands/listing/ci_status/display.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "remote_ref/remote_ref.hpp"

namespace qv::commands::listing::json_output {
namespace {

using json_v2::text;
using list_json::JsonDiff;
using model::ListItem;

JsonDiff diff_of(const model::LineDiff& d) { return {d.added, d.deleted}; }

// Schema 1 has room for one state word, so the row's computed state decides which fact is told;
// `detached` is carried separately and survives whatever word is chosen.
list_json::JsonWorktree worktree_of(const model::WorktreeData& w, const std::optional<model::WorktreeState>& state) {
  list_json::JsonWorktree out;
  out.detached = w.detached;
  // The word is set even when no reason is recorded.
  auto with_reason = [&](const char* word, const std::optional<std::string>& reason) {
    out.state = word;
    if (reason) out.reason = text(*reason);
  };
  using S = model::WorktreeState;
  switch (state.value_or(S::None)) {
    case S::BranchWorktreeMismatch: out.state = "branch_worktree_mismatch"; break;
    case S::DuplicateBranch: out.state = "duplicate_branch"; break;
    case S::Prunable: with_reason("prunable", w.prunable); break;
    case S::Locked: with_reason("locked", w.locked); break;
    case S::BranchRow: out.state = "no_worktree"; break;
    case S::Detached:
    case S::None:
      // Without a more telling state the raw records decide, prunable before locked: a worktree
      // with both is reported as prunable with that record's reason.
      if (w.prunable) with_reason("prunable", w.prunable);
      else if (w.locked) with_reason("locked", w.locked);
      break;
  }
  return out;
}

}  // namespace

JsonCi from_pr_status(const cache::PrStatus& s, const std::optional<std::string>& forge_platform) {
  JsonCi ci;
  ci.status = std::string(ci_status::display_word(s.ci_status));
  ci.source = s.source;
  if (s.number) ci.number = s.number->number;
  ci.stale = s.is_stale;
  // The repository is derived from the URL, so without a URL it stays unset as well.
  if (s.url) {
    ci.url = text(*s.url);
    ci.repo = remote_ref::repo_info_from_pr_url(*s.url, forge_platform);
  }
  ci.review_state = s.review_state;
  return ci;
}

JsonItem from_list_item(const ListItem& row, const ItemContext& ctx) {
  JsonItem out;
  if (auto name = row.branch_name()) out.branch = text(*name);
  const auto* w = row.worktree();
  if (w) out.path = row.worktree_path().native();
  out.kind = w ? "worktree" : "branch";
  // An unborn branch has no commit, so its head value is not passed off as a sha.
  if (!row.head().empty() && !row.is_unborn()) out.commit.sha = row.head();
  out.commit.short_sha = row.short_commit;
  if (row.commit_details) {
    out.commit.message = text(row.commit_details->subject);
    out.commit.timestamp = row.commit_details->committed_at;
  }
  if (w && w->working_tree) {
    const auto& f = *w->working_tree;
    out.working_tree = list_json::JsonWorkingTree{f.staged, f.modified, f.untracked, f.renamed, f.deleted, {}};
    // The line diff is nested in the working tree counts, so it is written only when those were
    // collected.
    if (w->working_diff) out.working_tree->diff = diff_of(*w->working_diff);
  }
  const auto& symbols = row.status_symbols;
  if (auto state = json_v2::main_state_of(symbols.main_state)) {
    out.main_state = std::string(list_json::wire_word(*state));
    // main_state holds a value here, since main_state_of returns nothing for an empty one.
    if (*state == list_json::JsonMainState::Integrated)
      out.integration_reason = std::string(git::reason_name(symbols.main_state->reason));
  }
  if (symbols.operation) {
    if (symbols.operation->kind == model::OperationSymbol::Kind::Conflicts) out.operation_state = "conflicts";
    else if (symbols.operation->kind == model::OperationSymbol::Kind::InProgress)
      out.operation_state = std::string(list_json::wire_word(json_v2::operation_of(symbols.operation->operation)));
  }
  // The main worktree is the base of the comparison and gets no `main` object. Elsewhere the
  // branch diff depends on the counts: without ahead_behind it is left out too.
  if (!(w && w->is_main) && row.ahead_behind) {
    out.main = list_json::JsonMain{row.ahead_behind->first, row.ahead_behind->second, {}};
    if (row.branch_diff) out.main->diff = diff_of(*row.branch_diff);
  }
  if (row.upstream && row.upstream->has_upstream()) {
    const auto& u = *row.upstream;
    // When the upstream name does not start with the remote's name, the row's own branch name
    // stands in, and an empty string if the row has none.
    std::string branch = json_v2::upstream_branch(u).value_or(out.branch.value_or(""));
    out.remote = list_json::JsonRemote{text(*u.remote), std::move(branch), u.ahead, u.behind};
  }
  if (w) out.worktree = worktree_of(*w, symbols.worktree_state);
  out.is_main = w && w->is_main;
  out.is_current = w && w->is_current;
  out.is_previous = w && w->is_previous;
  // A CI fact that is unknown and one that is absent both leave `ci` unset; schema 2 tells them
  // apart.
  if (const auto* cell = row.ci.value()) out.ci = from_pr_status(cell->status, ctx.forge_platform);
  out.repo = ctx.forge;
  if (row.url) out.url = text(*row.url);
  out.url_active = row.url_listening;
  if (const auto* s = row.summary.value()) out.summary = text(*s);
  if (row.statusline) out.statusline = text(*row.statusline);
  out.symbols = json_v2::symbols_of(row);
  if (const auto* m = row.marker.value()) out.marker = text(*m);
  out.vars = json_v2::vars_of(row, ctx.vars);
  out.columns = json_v2::columns_of(row, ctx.column_headers);
  return out;
}

std::vector<JsonItem> build_items(const std::vector<ListItem>& rows, const std::vector<std::string>& column_headers,
                                  const git::Repository& repo) {
  json_v2::BranchVars vars = git::all_branch_vars(repo);
  // The context keeps references to vars and column_headers, so both must outlive the loop; the
  // vars are loaded once here instead of once per row.
  ItemContext ctx{vars, git::git_repo_info(repo), git::forge_platform(repo), column_headers};
  std::vector<JsonItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(from_list_item(row, ctx));
  return items;
}

}  // namespace qv::commands::listing::json_output
