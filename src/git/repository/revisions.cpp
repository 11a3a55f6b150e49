// Resolving revisions to commit and tree ids.

#include "git/repository/repository.hpp"
#include "utils/text.hpp"

namespace qv::git {

Result<std::string> Repository::resolve_commit(const std::string& rev) const {
  QV_TRY(std::string out, run_git({"rev-parse", "--verify", "--end-of-options", rev}));
  return std::string(utils::trim(out));
}

Result<std::string> Repository::verify_rev_cached(const RefSnapshot& snapshot, const std::string& rev) const {
  if (auto hit = snapshot.commit_of(rev)) return *hit;
  // The full id of a listed branch's commit (a deferred deletion's target) is that commit.
  for (const auto& branch : snapshot.local())
    if (branch.commit_sha == rev) return rev;
  return resolve_commit(rev);
}

Result<std::string> Repository::resolve_tree(const std::string& rev) const {
  return cache_->tree_memo.get_or_try_init(rev, [&]() -> Result<std::string> {
    QV_TRY(std::string out, run_git({"rev-parse", "--verify", "--end-of-options", rev + "^{tree}"}));
    return std::string(utils::trim(out));
  });
}

Result<std::string_view> Repository::empty_tree_sha() const {
  QV_TRY(auto format, config_value("extensions.objectFormat"));
  return format && *format == "sha256" ? kEmptyTreeSha256 : kEmptyTreeSha1;
}

std::optional<bool> Repository::cached_merge_conflicts(std::string_view x, std::string_view y) const {
  return cache::lookup_merge_conflicts(git_common_dir_, x, y);
}

}  // namespace qv::git
