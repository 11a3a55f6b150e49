#include "git/mod.hpp"
#include "git/parse.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/worktree_listing.hpp"
#include "path/canonical.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
const std::vector<std::string> kListingArgs{"worktree", "list", "--porcelain", "-z"};

Result<std::vector<WorktreeInfo>> worktrees_from_listing(const Repository& repo, const std::string& listing) {
  QV_TRY(std::vector<WorktreeInfo> all, parse::parse_worktree_list(listing));
  std::vector<WorktreeInfo> list;
  for (auto& w : all)
    if (!w.bare) list.push_back(std::move(w));
  if (!list.empty()) {
    if (auto canon = path::canonicalize(list.front().path); canon && *canon == repo.git_common_dir()) {
      QV_TRY(fs::path root, repo.worktree_root());
      list.front().path = root;
    }
  }
  repo.resolve_worktree_git_dirs(list);
  return list;
}
}  // namespace

StartupQuery worktree_listing_query(const fs::path& dir, std::function<void(Result<std::string>)> take) {
  return StartupQuery{kListingArgs, dir, [take = std::move(take)](Result<GitOutput> out) {
                        take(detail::stdout_or_error(kListingArgs, std::move(out)));
                      }};
}

void adopt_worktree_listing(const Repository& repo, Result<std::string> listing) {
  if (!listing || repo.scratch()) return;
  (void)repo.cache().worktrees.get_or_try_init([&] { return worktrees_from_listing(repo, *listing); });
}

bool worktree_list_known(const Repository& repo) { return repo.cache().worktrees.is_set(); }

Result<const std::vector<WorktreeInfo>*> Repository::list_worktrees() const {
  return cache_->worktrees.get_or_try_init([&]() -> Result<std::vector<WorktreeInfo>> {
    Result<std::string> out = [&] {
      std::shared_lock lock(*worktree_lock_);
      return run_git_bytes(kListingArgs);
    }();
    if (!out) return std::move(out).error();
    return worktrees_from_listing(*this, *out);
  });
}

namespace {
// The administrative directory under <common>/worktrees whose gitdir file names `wt_path`.
std::optional<fs::path> admin_dir_for(const fs::path& common, const fs::path& wt_path) {
  std::error_code ec;
  fs::path want = path::canonicalize_lenient(wt_path);
  for (const auto& entry : fs::directory_iterator(common / "worktrees", ec)) {
    auto named = working_tree::read_gitdir_file(entry.path());
    if (named && *named == want) return entry.path();
  }
  return std::nullopt;
}
}  // namespace

void Repository::resolve_worktree_git_dirs(std::vector<WorktreeInfo>& records) const {
  std::vector<size_t> present;
  std::vector<WorkingTree> trees;
  std::vector<std::optional<fs::path>> git_dirs(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto& w = records[i];
    if (!w.detached || w.branch) continue;
    if (w.prunable) {
      git_dirs[i] = admin_dir_for(git_common_dir_, w.path);
      continue;
    }
    present.push_back(i);
    trees.emplace_back(path::canonicalize(w.path).value_or(w.path), *this);
  }
  // The worktrees' own git commands: cached answers first, the rest in one batch, each run
  // without the git location variables of our environment (a hook's GIT_DIR names
  // another worktree's git directory).
  auto found = WorkingTree::git_dirs(trees);
  for (size_t k = 0; k < present.size(); ++k)
    if (found[k]) git_dirs[present[k]] = *found[k];
  for (size_t i = 0; i < records.size(); ++i)
    if (git_dirs[i]) records[i].branch = rebase_head_name(*git_dirs[i]);
}

void Repository::prefill_worktree_facts(const std::vector<WorktreeInfo>& records) const {
  for (const auto& w : records) {
    if (w.prunable) continue;
    auto canon = path::canonicalize(w.path);
    if (!canon) continue;
    worktree_root_cache().put_if_absent(*canon, *canon);
    if (auto gd = repository::git_dir_of_worktree(*canon)) worktree_git_dir_cache().put_if_absent(*canon, *gd);
  }
}

}  // namespace qv::git
