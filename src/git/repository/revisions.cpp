// Resolving revisions to commit and tree ids.

#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"

namespace qv::git {

// `--verify` makes git fail unless `rev` names exactly one object, and `--end-of-options` keeps a
// `rev` that starts with "-" from being read as an option.
Result<std::string> resolve_commit(const Repository& repo, const std::string& rev) {
  QV_TRY(std::string out, repo.run_git({"rev-parse", "--verify", "--end-of-options", rev}));
  return std::string(utils::trim(out));
}

Result<std::string> verify_rev_cached(const Repository& repo, const RefSnapshot& snapshot, const std::string& rev) {
  // A hit in the snapshot saves a git process; a name found neither here nor among the listed
  // commits goes to `resolve_commit`.
  if (auto hit = snapshot.commit_of(rev)) return *hit;
  // The full id of a listed branch's commit (a deferred deletion's target) is that commit.
  for (const auto& branch : snapshot.local())
    if (branch.commit_sha == rev) return rev;
  return resolve_commit(repo, rev);
}

// The memo is keyed by the text of `rev`, and the `^{tree}` suffix makes git peel a commit to its
// tree.
Result<std::string> resolve_tree(const Repository& repo, const std::string& rev) {
  return repo.cache().tree_memo.get_or_try_init(rev, [&]() -> Result<std::string> {
    QV_TRY(std::string out, repo.run_git({"rev-parse", "--verify", "--end-of-options", rev + "^{tree}"}));
    return std::string(utils::trim(out));
  });
}

Result<std::string_view> empty_tree_sha(const Repository& repo) {
  QV_TRY(auto format, repo.config_value("extensions.objectFormat"));
  // An unset format, or one other than "sha256", selects the SHA-1 id.
  return format && *format == "sha256" ? kEmptyTreeSha256 : kEmptyTreeSha1;
}

std::optional<bool> cached_merge_conflicts(const Repository& repo, std::string_view x, std::string_view y) {
  return cache::lookup_merge_conflicts(repo.git_common_dir(), x, y);
}

}  // namespace qv::git
