// Where the project file is looked for. Interim: the worktree of the opening directory, or
// in a bare repository the worktree that holds the default branch, until the worktree
// resolution layer provides the primary worktree.

#include "config/loading/locations.hpp"
#include "git/mod.hpp"
#include "git/repository/mod.hpp"
#include "utils/text.hpp"

#include <cstdlib>

namespace qv::git {

namespace fs = std::filesystem;

namespace {

bool is_bare(const Repository& repo) {
  auto v = repo.config_value("core.bare");
  return v && *v && parse_bool(**v);
}

// The listed worktree that holds the default branch.
Result<std::optional<fs::path>> default_branch_worktree(const Repository& repo) {
  auto branch = repo.default_branch();
  if (!branch) return std::optional<fs::path>();
  QV_TRY(const auto* list, repo.list_worktrees());
  for (const auto& wt : *list)
    if (wt.branch == *branch) return std::optional<fs::path>(wt.path);
  return std::optional<fs::path>();
}

}  // namespace

Result<std::optional<fs::path>> Repository::project_config_path() const {
  auto value = config::env_text("QUORVEL_PROJECT_CONFIG_PATH");
  if (value && value->empty()) return std::optional<fs::path>();
  if (value && fs::path(*value).is_absolute()) return std::optional<fs::path>(*value);
  std::optional<fs::path> base;
  WorkingTree wt = current_worktree();
  fs::path root = wt.root();
  if (root != wt.path() || repository::git_dir_of_worktree(root)) base = root;
  if (!base && is_bare(*this)) {
    QV_TRY(base, default_branch_worktree(*this));
  }
  if (base) return std::optional<fs::path>(value ? *base / *value : *base / ".config" / "qv.toml");
  if (!value) return std::optional<fs::path>();
  return Error::msg("QUORVEL_PROJECT_CONFIG_PATH is relative (" + *value +
                    ") but there is no worktree root to resolve it against; use an absolute path");
}

std::optional<std::pair<std::string, std::string>> Repository::project_config_from_bare() const {
  if (std::getenv("QUORVEL_PROJECT_CONFIG_PATH") != nullptr || !is_bare(*this)) return std::nullopt;
  auto holder = default_branch_worktree(*this);
  if (!holder || *holder) return std::nullopt;
  auto branch = default_branch();
  if (!branch) return std::nullopt;
  std::string label = *branch + ":.config/qv.toml";
  auto out = run_git_output({"show", "--end-of-options", label});
  if (!out || !out->status.success()) return std::nullopt;
  return std::make_pair(utils::utf8_lossy(out->stdout_bytes), label);
}

}  // namespace qv::git
