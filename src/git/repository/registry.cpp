#include "git/repository/registry.hpp"

#include "utils/test_reset.hpp"

namespace qv::git {

namespace fs = std::filesystem;

// Each table lives for the whole run; a test case starts with empty ones.
#define QV_TABLE(name, type)                       \
  type& name() {                                   \
    static constinit utils::Renewable<type> table; \
    return table.get();                            \
  }
QV_TABLE(worktree_locks, PathMap<std::shared_ptr<std::shared_mutex>>)
QV_TABLE(git_common_dir_cache, PathMap<fs::path>)
QV_TABLE(config_snapshot_cache, PathMap<std::shared_ptr<const GitConfigSnapshot>>)
QV_TABLE(worktree_root_cache, PathOnceMap<fs::path>)
QV_TABLE(worktree_git_dir_cache, PathOnceMap<fs::path>)
QV_TABLE(worktree_branch_cache, PathOnceMap<std::optional<std::string>>)
#undef QV_TABLE

std::string path_key(const fs::path& p) {
  // Components as std::filesystem iterates them, with "." (except a leading one) and the
  // empty trailing component dropped.
  std::string out;
  bool first = true;
  for (const auto& c : p) {
    std::string s = c.string();
    if (s.empty()) continue;
    if (s == "." && !first) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += s;
    first = false;
  }
  return out;
}

}  // namespace qv::git
