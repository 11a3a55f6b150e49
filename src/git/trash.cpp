// The trash sweep: deleting removed worktree directories staged in <git common dir>/qv/trash.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "git/remove.hpp"
#include "path/path.hpp"
#include "utils/io_error.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

void (*g_unlocked_hook)(const fs::path&) = nullptr;
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_unlocked_hook = nullptr; });

struct Counts {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Removes `name` inside the open directory `dirfd` without following links: a link or file
// is unlinked, a directory emptied through descriptors opened with O_NOFOLLOW, so nothing
// swapped in meanwhile can lead the walk out of the tree. Unreadable parts make the removal
// of their parents fail; the rest is still removed.
int remove_at(int dirfd, const char* name, Counts& counts) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name, 0) != 0) return errno;
    counts.files += 1;
    counts.bytes += static_cast<uint64_t>(st.st_size);
    return 0;
  }
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int first_error = 0;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno && !first_error) first_error = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (int err = remove_at(::dirfd(dir), e->d_name, counts); err && err != ENOENT && !first_error) first_error = err;
  }
  ::closedir(dir);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return first_error ? first_error : errno;
  return 0;
}

bool lookup_not_found(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Trash entries not in `failed`.
std::vector<fs::path> pending_entries(const fs::path& trash_dir, const std::set<fs::path>& failed) {
  std::vector<fs::path> out;
  for (auto& p : list_trash_entries(trash_dir))
    if (!failed.contains(p)) out.push_back(std::move(p));
  return out;
}

}  // namespace

void detail::set_sweep_unlocked_hook_for_tests(void (*hook)(const fs::path&)) { g_unlocked_hook = hook; }

Result<utils::UniqueFd> open_lock_file(const fs::path& dir) {
  fs::path path = dir / "lock";
  utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return utils::os_error(errno).context("Failed to open " + path::format_path_for_display(path));
  return fd;
}

bool is_trash_entry_name(const fs::path& entry) {
  std::string name = entry.filename().native();
  if (!utils::is_valid_utf8(name)) return false;
  size_t dash = name.rfind('-');
  if (dash == std::string::npos) return false;
  return utils::parse_unsigned(std::string_view(name).substr(dash + 1)).has_value();
}

std::vector<fs::path> list_trash_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_trash_entry_name(it->path())) out.push_back(it->path());
  }
  return out;
}

Result<void> remove_tree_with_progress(const fs::path& path, RemovalProgress& progress) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return utils::os_error(errno);
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  utils::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return utils::os_error(errno);
  Counts counts;
  if (int err = remove_at(parent_fd.get(), path.filename().c_str(), counts)) return utils::os_error(err);
  progress.files += counts.files;
  progress.bytes += counts.bytes;
  return ok();
}

bool remove_dir_all_if_exists(const fs::path& path, RemovalProgress& progress) {
  fs::path name = path.filename();
  if (!name.empty() && name != "." && name != "..") (void)remove_tree_with_progress(path, progress);
  return lookup_not_found(path);
}

Result<void> sweep_trash(const fs::path& trash_dir) {
  std::set<fs::path> failed;
  while (true) {
    QV_TRY(utils::UniqueFd lock, open_lock_file(trash_dir));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return ok();  // another process is sweeping
      return utils::os_error(errno).context("Failed to lock the trash for deletion");
    }
    while (true) {
      auto entries = pending_entries(trash_dir, failed);
      if (entries.empty()) break;
      for (const auto& entry : entries) {
        fs::path name = entry.filename();
        if (name.empty() || name == "." || name == "..") {
          failed.insert(entry);
          continue;
        }
        RemovalProgress progress;
        (void)remove_tree_with_progress(entry, progress);
        if (!lookup_not_found(entry)) failed.insert(entry);
      }
    }
    lock.reset();
    if (g_unlocked_hook) g_unlocked_hook(trash_dir);
    // An entry staged between the last listing and the unlock needs another round.
    if (pending_entries(trash_dir, failed).empty()) return ok();
  }
}

bool trash_needs_sweep(const fs::path& trash_dir) {
  if (list_trash_entries(trash_dir).empty()) return false;
  auto lock = open_lock_file(trash_dir);
  if (!lock) return true;  // the child reports what is wrong
  if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  return true;  // granted; released when `lock` closes
}

}  // namespace qv::git::remove
