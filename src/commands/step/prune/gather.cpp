/*
 * Reads everything a prune run needs to know about one repository into a Gathered, which the
 * checks then share through pointers. startup_queries may have fetched the worktree listing
 * beforehand; gather hands it to the repository before listing worktrees. The order matters after
 * that: the default branch and the worktrees decide the candidates, and the candidates decide
 * which reflogs and trees are read. A step that fails ends the gathering with an error naming it,
 * except for learn_trees, which only saves later work.
 */
#include "commands/step/prune/gather.hpp"

#include <algorithm>
#include <memory>

#include "git/git.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;

namespace {

// Written by the start-up batch before dispatch: the worktree list of the program's directory.
std::optional<Result<std::string>> g_prefetched_worktrees;

// The trees of the candidates' commits and of the default branch's, from one git process, when
// two or more candidates may compare trees: their checks find them known. A failure leaves
// each check to ask alone.
void learn_trees(const git::Repository& repo, const Gathered& g) {
  auto target = g.snapshot.commit_of(g.default_branch);
  if (!target) return;
  std::vector<std::string> ids;
  for (const auto& c : g.candidates) {
    std::optional<std::string> id;
    if (c.kind == PruneCandidateKind::Worktree)
      id = g.worktrees.at(c.worktree_index.value_or(0)).head;
    else if (c.kind == PruneCandidateKind::BranchOnly)
      id = g.snapshot.commit_of(c.label);
    // Stale entries leave `id` empty and so add nothing here.
    if (id && *id != *target) ids.push_back(std::move(*id));  // the same commit compares nothing
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Counted after duplicates are removed and before the target is added: two candidates on one
  // commit make a single id, and the batch is not worth its process.
  if (ids.size() < 2) return;
  ids.push_back(std::move(*target));
  (void)git::commit_summaries(repo, ids);
}

}  // namespace

std::vector<git::StartupQuery> startup_queries() {
  return {git::worktree_listing_query(path::base_directory_or_dot(),
                                      [](Result<std::string> out) { g_prefetched_worktrees = std::move(out); })};
}

Result<Gathered> gather(const git::Repository& repo, MinAge min_age, const std::optional<fs::path>& current_root) {
  // The listing the start-up batch read serves a handle of the program's directory only.
  if (g_prefetched_worktrees && repo.path() == path::base_directory_or_dot())
    git::adopt_worktree_listing(repo, std::move(*g_prefetched_worktrees));
  // Dropped whether it was used or not, so that a later gathering in the same process does not
  // take an outdated listing.
  g_prefetched_worktrees.reset();
  Gathered g;
  auto snapshot = git::all_branches(repo);
  if (!snapshot) return std::move(snapshot).error().context("capturing repository refs");
  g.snapshot = std::move(*snapshot);
  auto default_branch = repo.default_branch();
  if (!default_branch) return Error::msg("cannot determine default branch");
  g.default_branch = *default_branch;
  auto listed = git::list_worktrees(repo);
  if (!listed) return std::move(listed).error().context("listing worktrees");
  g.worktrees = **listed;
  if (current_root) {
    g.current_root = *current_root;
  } else {
    auto root = repo.current_worktree().root_checked();
    if (!root) return std::move(root).error().context("resolving current worktree root");
    // If the path cannot be made canonical, the root is used as git gave it.
    g.current_root = path::canonicalize(*root).value_or(*root);
  }
  // Taken once, so that all ages of the run are measured from the same moment.
  g.now = utils::now_epoch_secs();

  trace::emit::SpanGuard span("prune-gather");
  auto bare = repo.config_value("core.bare");
  if (!bare) return std::move(bare).error().context("checking whether repo is bare");
  // An unset core.bare counts as not bare, which makes gather_candidates pass over the first
  // worktree.
  bool is_bare = *bare && git::parse_bool(**bare);
  auto branches = git::local_branch_names(repo);
  if (!branches) return std::move(branches).error().context("listing branches");
  g.candidates = gather_candidates(g.worktrees, g.default_branch, is_bare, *branches);
  std::vector<std::string> branch_only;
  for (const auto& c : g.candidates)
    if (c.kind == PruneCandidateKind::BranchOnly) branch_only.push_back(c.label);
  auto reflogs = std::make_shared<BranchReflogs>(std::move(branch_only));
  // Started before learn_trees so that the reflogs are read while the trees are being fetched.
  // With a minimum of zero no check asks for an age, so nothing is started.
  if (!min_age.is_zero()) reflogs->start(repo);
  learn_trees(repo, g);
  auto times = read_ref_write_times(repo, g.candidates, std::move(reflogs));
  if (!times) return std::move(times).error().context("reading ref write times");
  g.times = std::move(*times);
  return g;
}

// The default branch, the root and the numbers are copied, but the rest are pointers. Besides `g`,
// `repo` must outlive the result, and `g` must not be moved or have its lists changed while checks
// run.
CheckInputs check_inputs(const git::Repository& repo, const Gathered& g, MinAge min_age) {
  CheckInputs in;
  in.repo = &repo;
  in.snapshot = &g.snapshot;
  in.candidates = &g.candidates;
  in.default_branch = g.default_branch;
  in.worktrees = &g.worktrees;
  in.current_root = g.current_root;
  in.min_age = min_age;
  in.times = &g.times;
  in.now = g.now;
  return in;
}

}  // namespace qv::commands::step::prune
