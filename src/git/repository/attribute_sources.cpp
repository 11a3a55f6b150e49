// Whether git could read attributes for an untracked file: then only git itself may count it.

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>

#include "git/git.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "path/path.hpp"
#include "shell_exec/shell.hpp"
#include "utils/fd.hpp"
#include "utils/text.hpp"

namespace qv::git::working_tree {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The system's attributes file, where git looks for it: beside its configuration in /etc, or
// below the prefix it was installed into.
bool system_attributes_exist() {
  if (auto off = utils::env_text("GIT_ATTR_NOSYSTEM"); off && !says_false(*off)) return false;
  if (present("/etc/gitattributes")) return true;
  auto git = shell_exec::find_executable("git");
  if (!git) return false;
  std::error_code ec;
  fs::path real = fs::canonical(*git, ec);
  if (ec) real = *git;
  return present(real.parent_path().parent_path() / "etc" / "gitattributes");
}

// The user's attributes file when no setting names one.
bool user_attributes_exist() {
  if (auto xdg = utils::env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return present(fs::path(*xdg) / "git" / "attributes");
  auto home = path::home_dir();
  return home && present(*home / ".config" / "git" / "attributes");
}

bool setting_present(const Repository& repo, std::string_view key) {
  auto v = repo.config_value(key);
  return !v || v->has_value();
}

}  // namespace

bool attributes_configured(const WorkingTree& wt) {
  const Repository& repo = wt.repo();
  if (utils::env_text("GIT_ATTR_SOURCE")) return true;
  // A named attributes file or tree; a sparse checkout, whose index may hold a
  // `.gitattributes` that is not on disk; per-worktree settings, which may say either; a
  // threshold that makes big files binary.
  for (std::string_view key : {"core.attributesFile", "attr.tree", "core.sparseCheckout",
                               "extensions.worktreeConfig", "core.bigFileThreshold"})
    if (setting_present(repo, key)) return true;
  if (system_attributes_exist() || user_attributes_exist()) return true;
  return present(repo.git_common_dir() / "info" / "attributes") || present(wt.path() / ".gitattributes");
}

bool attributes_on_the_way(const WorkingTree& wt, std::string_view listing) {
  utils::UniqueFd root(::open(wt.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return true;
  // Every directory below the top down to each file's own (the top's own file is a configured source).
  std::set<std::string, std::less<>> seen;
  auto has_file = [&](std::string_view dir) {
    if (!seen.emplace(dir).second) return false;
    std::string name = std::string(dir) + "/.gitattributes";
    struct stat st {};
    return ::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  for (std::string_view path : utils::split(listing, '\0'))
    for (size_t slash = path.find('/'); slash != std::string_view::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1))
      if (has_file(path.substr(0, slash))) return true;
  return false;
}

}  // namespace qv::git::working_tree
