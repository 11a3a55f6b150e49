/*
 * Builds BranchRef values from local names, remote names and worktree listings, and takes their
 * names apart again. The factories write a full ref under refs/heads/ or refs/remotes/, or none
 * for a worktree without a branch, and short_name aborts on any other prefix. Identity is the
 * canonical path for a worktree and the full ref otherwise.
 */
#include "git/branch_ref.hpp"

#include "git/repository/working_tree.hpp"
#include "path/canonical.hpp"
#include "utils/abort.hpp"

namespace qv::git {

const std::filesystem::path& BranchRefId::worktree_path() const {
  if (const auto* w = std::get_if<Worktree>(&value)) return w->path;
  utils::abort_with("internal error: entered unreachable code: WorktreeRef always contains a worktree ID");
}

BranchRef BranchRef::local(std::string name, std::string commit_sha) {
  BranchRef b;
  b.full_ref_ = "refs/heads/" + name;
  b.commit_sha_ = std::move(commit_sha);
  b.id_.value = BranchRefId::Ref{*b.full_ref_};
  return b;
}

BranchRef BranchRef::remote(std::string_view remote, std::string_view branch, std::string commit_sha) {
  BranchRef b;
  b.full_ref_ = "refs/remotes/" + std::string(remote) + "/" + std::string(branch);
  // Kept because a remote name may contain slashes: "team/fork" with "main" gives the short name
  // "team/fork/main", which length 9 splits correctly and the first slash would not.
  b.remote_name_len_ = remote.size();
  b.commit_sha_ = std::move(commit_sha);
  b.id_.value = BranchRefId::Ref{*b.full_ref_};
  return b;
}

BranchRef BranchRef::from_worktree(const WorktreeInfo& wt) { return from_worktree(wt, path::canonicalize_lenient(wt.path)); }

BranchRef BranchRef::from_worktree(const WorktreeInfo& wt, std::filesystem::path canonical) {
  BranchRef b;
  if (wt.branch) b.full_ref_ = "refs/heads/" + *wt.branch;
  b.commit_sha_ = wt.head;
  // The listed spelling is kept here while the identity takes the canonical path, so two spellings
  // of one directory have equal ids but unequal BranchRefs.
  b.worktree_path_ = wt.path;
  b.id_.value = BranchRefId::Worktree{std::move(canonical)};
  return b;
}

std::vector<BranchRef> BranchRef::from_worktrees(const std::vector<WorktreeInfo>& listed) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(listed.size());
  for (const auto& wt : listed) paths.push_back(wt.path);
  // Siblings share the resolution of their parent; a path that is gone is resolved leniently.
  auto resolved = path::canonicalize_all(paths);
  std::vector<BranchRef> refs;
  refs.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i)
    refs.push_back(from_worktree(listed[i], resolved[i] ? std::move(*resolved[i]) : path::canonicalize_lenient(paths[i])));
  return refs;
}

std::optional<std::string_view> BranchRef::short_name() const {
  if (!full_ref_) return std::nullopt;
  // The result views full_ref_, so it must not outlive this BranchRef; to_owned_parts copies
  // instead.
  std::string_view r = *full_ref_;
  if (r.size() >= 11 && r.substr(0, 11) == "refs/heads/") return r.substr(11);
  if (r.size() >= 13 && r.substr(0, 13) == "refs/remotes/") return r.substr(13);
  utils::abort_with("BranchRef.full_ref must start with refs/heads/ or refs/remotes/");
}

std::optional<std::pair<std::string_view, std::string_view>> BranchRef::remote_and_branch() const {
  if (!full_ref_ || !remote_name_len_) return std::nullopt;
  std::string_view s = *short_name();
  size_t n = *remote_name_len_;
  // Position n must hold the separating slash: for "origin/main", n is 6 and the branch starts at
  // 7.
  if (n >= s.size()) utils::abort_with("BranchRef remote length lies beyond the short name");
  return std::make_pair(s.substr(0, n), s.substr(n + 1));
}

std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> BranchRef::to_owned_parts() const {
  auto s = short_name();
  if (!s) return std::nullopt;
  // Remote "origin/main" gives ("origin/main", "main", "origin"); local "main" gives ("main",
  // "main", none).
  if (auto rb = remote_and_branch())
    return std::make_tuple(std::string(*s), std::string(rb->second), std::optional<std::string>(std::string(rb->first)));
  return std::make_tuple(std::string(*s), std::string(*s), std::optional<std::string>());
}

std::optional<WorkingTree> BranchRef::working_tree(const Repository& repo) const {
  if (!worktree_path_) return std::nullopt;
  // Resolved again at each call; if that fails, the path as listed is used.
  return WorkingTree(path::canonicalize(*worktree_path_).value_or(*worktree_path_), repo);
}

}  // namespace qv::git
