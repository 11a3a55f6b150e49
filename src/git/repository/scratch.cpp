// The scratch object database: a throwaway directory that receives the objects of merge
// probes, with the repository's own object directory as an alternate for reading. The run
// that made it holds the lock of its `owner` file; a run ended by a signal or killed leaves a
// directory with a free lock, which the next run that makes one beside it removes.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "git/repository/repository.hpp"
#include "path/canonical.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/owner_lock.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScratchPrefix = "quorvel-list-objects-";

// The repository's real object directory.
fs::path real_object_dir(const Repository& repo) {
  fs::path dir;
  if (const char* env = std::getenv("GIT_OBJECT_DIRECTORY")) {
    dir = env;
    if (dir.is_relative()) {
      std::error_code ec;
      fs::path cwd = fs::current_path(ec);
      dir = (ec ? repo.path() : cwd) / dir;
    }
  } else {
    dir = repo.git_common_dir() / "objects";
  }
  return path::canonicalize(dir).value_or(dir);
}

// Removes, once per directory and process, the scratch directories in `parent` that belong
// to this user and whose run is gone (the owner lock can be taken; a directory without an
// owner file may be a run's that is about to lock it). A link, or another user's entry, is
// left alone.
void remove_abandoned(const fs::path& parent) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(parent.native()).second) return;
  }
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with(kScratchPrefix)) continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : candidates) {
    auto owner = utils::take_abandoned_directory(parent / name);
    if (!owner) continue;  // its run is alive, or the directory is none of ours
    std::error_code ec;
    fs::remove_all(parent / name, ec);  // what cannot be removed stays for a later run
  }
}

struct OwnedDir {
  fs::path path;
  utils::UniqueFd owner;
};

Result<OwnedDir> make_temp_dir(const fs::path& parent) {
  remove_abandoned(parent);
  std::string tmpl = (parent / fmt::format("{}{}-XXXXXX", kScratchPrefix, ::getpid())).string();
  if (!::mkdtemp(tmpl.data())) return utils::os_error(errno).context("Failed to create " + tmpl);
  fs::path dir(tmpl);
  auto owner = utils::hold_directory_as_owner(dir);
  if (!owner) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return std::move(owner).error();
  }
  return OwnedDir{std::move(dir), std::move(*owner)};
}

}  // namespace

std::string scratch_alternates(const fs::path& objects_dir, const char* inherited) {
  std::string out = "\"";
  for (char c : objects_dir.string()) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  // git separates alternate directories with ':' on this platform.
  if (inherited && *inherited) out.append(":").append(inherited);
  return out;
}

ScratchObjectDb::ScratchObjectDb(fs::path dir, utils::UniqueFd owner_lock, std::string alternates_value,
                                 std::shared_ptr<RepositoryCacheCells> owner)
    : objects_dir(std::move(dir)),
      alternates(std::move(alternates_value)),
      cells(std::move(owner)),
      owner_lock_(std::move(owner_lock)) {
  cells->scratch_object_dirs.put(objects_dir.string(), true);
}

ScratchObjectDb::~ScratchObjectDb() {
  if (cells) cells->scratch_object_dirs.erase(objects_dir.string());
  std::error_code ec;
  fs::remove_all(objects_dir, ec);  // a directory that cannot be deleted stays behind
  owner_lock_.reset();              // the lock ends only after the directory is gone
}

std::vector<std::pair<std::string, std::string>> ScratchObjectDb::env() const {
  return {{"GIT_OBJECT_DIRECTORY", objects_dir.string()}, {"GIT_ALTERNATE_OBJECT_DIRECTORIES", alternates}};
}

Result<Repository> Repository::create_scratch_object_dir() const {
  fs::path objects = real_object_dir(*this);
  auto dir = make_temp_dir(utils::system_temp_dir());
  if (!dir) {
    std::string first = dir.error().full_message();
    dir = make_temp_dir(git_common_dir_);
    if (!dir)
      return std::move(dir).error().context(
          "Failed to create temporary object database in the system temp directory or Git common directory; "
          "system temp error: " +
          first);
  }
  auto db = std::make_shared<ScratchObjectDb>(
      std::move(dir->path), std::move(dir->owner),
      scratch_alternates(objects, std::getenv("GIT_ALTERNATE_OBJECT_DIRECTORIES")), cache_);
  return with_scratch(std::move(db));
}

}  // namespace qv::git
