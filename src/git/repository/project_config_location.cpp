// Where the project configuration is read from.

#include <cstdlib>

#include "git/mod.hpp"
#include "git/repository/mod.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPathVariable = "QUORVEL_PROJECT_CONFIG_PATH";

bool is_bare(const Repository& repo) {
  auto v = repo.config_value("core.bare");
  return v && *v && parse_bool(**v);
}
}  // namespace

Result<std::optional<fs::path>> Repository::project_config_path() const {
  const char* raw = std::getenv(kPathVariable);
  std::optional<std::string> value = raw ? std::optional<std::string>(raw) : std::nullopt;
  if (value && value->empty()) return std::optional<fs::path>();
  if (value) {
    fs::path given(*value);
    if (given.is_absolute()) return std::optional<fs::path>(given);
    if (value->front() == '/' || value->front() == '\\')
      return Error::msg("QUORVEL_PROJECT_CONFIG_PATH (" + *value +
                        ") is neither fully absolute nor relative; use an absolute path including the drive");
  }
  std::optional<fs::path> base;
  if (auto root = current_worktree().root_checked()) {
    base = *root;
  } else if (is_bare(*this)) {
    QV_TRY(base, primary_worktree());
  }
  if (base) return std::optional<fs::path>(*base / (value ? fs::path(*value) : fs::path(".config") / "qv.toml"));
  if (!value) return std::optional<fs::path>();
  return Error::msg("QUORVEL_PROJECT_CONFIG_PATH is relative (" + *value +
                    ") but there is no worktree root to resolve it against; use an absolute path");
}

std::optional<std::pair<std::string, std::string>> Repository::project_config_from_bare() const {
  if (std::getenv(kPathVariable) != nullptr || !is_bare(*this)) return std::nullopt;
  auto primary = primary_worktree();
  if (!primary || *primary) return std::nullopt;
  auto branch = default_branch();
  if (!branch) return std::nullopt;
  std::string name = *branch + ":.config/qv.toml";
  auto out = run_git_output({"show", "--end-of-options", name});
  if (!out || !out->status.success()) return std::nullopt;
  return std::make_pair(utils::utf8_lossy(out->stdout_bytes), std::move(name));
}

}  // namespace qv::git
