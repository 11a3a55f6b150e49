// The trash sweep: deleting removed worktree directories staged in <git common dir>/qv/trash.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "git/remove.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

std::atomic<void (*)(const fs::path&)> g_unlocked_hook{nullptr};

// The staging places this process named in a warning: each is judged and named once.
std::mutex g_named_mutex;
std::set<fs::path> g_named;
[[maybe_unused]] const bool g_named_reset = utils::on_reset_for_tests([] {
  std::lock_guard lock(g_named_mutex);
  g_named.clear();
});

bool named_before(const fs::path& staged) {
  std::lock_guard lock(g_named_mutex);
  return g_named.contains(staged);
}

void warn_about(const fs::path& staged, const std::string& text) {
  {
    std::lock_guard lock(g_named_mutex);
    g_named.insert(staged);
  }
  output::eprintln(styling::warning_message(text));
}

struct Counts {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// One directory of the walk: how to recognise it when coming back up through "..", the
// subdirectories still to enter, and the first error met inside it.
struct Level {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subdirectories;
  int error = 0;
};

void note(int& first, int err) {
  if (err && err != ENOENT && !first) first = err;
}

// Unlinks every entry of the open directory `fd` that is not a directory and returns the
// names of the subdirectories. The listing uses a second descriptor, closed on return.
std::vector<std::string> clear_files(int fd, Level& level, Counts& counts) {
  std::vector<std::string> dirs;
  int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) {
    note(level.error, errno);
    return dirs;
  }
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    note(level.error, errno);
    ::close(listing);
    return dirs;
  }
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      note(level.error, errno);
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(level.error, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      dirs.emplace_back(n);
      continue;
    }
    if (::unlinkat(fd, e->d_name, 0) != 0) {
      note(level.error, errno);
      continue;
    }
    counts.files += 1;
    counts.bytes += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return dirs;
}

// Removes `name` inside the open directory `dirfd` without following links: a link or file
// is unlinked, a directory emptied depth first. The walk holds one directory open at a time
// whatever the depth (it climbs back through "..", checked against the directory it came
// from), and opens every directory with O_NOFOLLOW, so nothing swapped in meanwhile can lead
// it out of the tree. Unreadable parts make the removal of their parents fail; the rest is
// still removed.
int remove_at(int dirfd, const char* name, Counts& counts) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name, 0) != 0) return errno;
    counts.files += 1;
    counts.bytes += static_cast<uint64_t>(st.st_size);
    return 0;
  }
  utils::UniqueFd current(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current) return errno;
  if (::fstat(current.get(), &st) != 0) return errno;
  std::vector<Level> levels;
  levels.push_back(Level{name, st.st_dev, st.st_ino, {}, 0});
  levels.back().subdirectories = clear_files(current.get(), levels.back(), counts);
  while (true) {
    Level& here = levels.back();
    if (!here.subdirectories.empty()) {
      std::string child = std::move(here.subdirectories.back());
      here.subdirectories.pop_back();
      utils::UniqueFd next(::openat(current.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next || ::fstat(next.get(), &st) != 0) {
        note(here.error, errno);
        continue;
      }
      current = std::move(next);
      levels.push_back(Level{std::move(child), st.st_dev, st.st_ino, {}, 0});
      levels.back().subdirectories = clear_files(current.get(), levels.back(), counts);
      continue;
    }
    // This directory is as empty as it gets: climb to its parent and remove it there.
    Level done = std::move(levels.back());
    levels.pop_back();
    if (levels.empty()) {
      current.reset();
      if (::unlinkat(dirfd, done.name.c_str(), AT_REMOVEDIR) != 0) return done.error ? done.error : errno;
      return done.error;
    }
    utils::UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::fstat(up.get(), &st) != 0) return errno;
    // The tree was moved or changed under the walk: stop rather than go somewhere else.
    if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) return ESTALE;
    current = std::move(up);
    note(levels.back().error, done.error);
    if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0) note(levels.back().error, errno);
  }
}

// The worktree directory that the `gitdir` file of an administrative entry names.
std::optional<fs::path> registered_path(const fs::path& admin) {
  auto text = utils::read_file(admin / "gitdir");
  if (!text) return std::nullopt;
  fs::path dot_git(std::string(utils::trim(*text)));
  if (dot_git.empty()) return std::nullopt;
  if (dot_git.is_relative()) dot_git = admin / dot_git;
  return dot_git.lexically_normal().parent_path();
}

// Whether the relative `named`, written in a directory nobody knows any more, can name `entry`
// (canonical): what follows its leading ".." components is how `entry`'s path ends, with at
// least as many components before it.
bool relative_tail_names(const fs::path& named, const fs::path& entry) {
  std::vector<fs::path> tail;
  size_t up = 0;
  for (const auto& part : named.lexically_normal()) {
    if (part == ".." && tail.empty()) {
      ++up;
    } else if (part == ".." || part == "." || part.empty()) {
      return false;
    } else {
      tail.push_back(part);
    }
  }
  std::vector<fs::path> whole(entry.begin(), entry.end());
  if (tail.empty() || whole.size() < tail.size() + up + 1) return false;
  return std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

// Whether the `.git` file of a staged worktree names the administrative entry `entry`: the
// staged directory is that entry's worktree. A relative name resolves from `original`, where
// the worktree was (the directory of the file when git wrote it); once that is unknown (git
// forgot the entry) it counts when its path can end at the entry.
bool staged_worktree_of(const fs::path& staged, const fs::path& entry, const std::optional<fs::path>& original) {
  auto text = utils::read_regular_file(staged / ".git", utils::Links::Refuse, 64 * 1024);
  if (!text) return false;
  std::string_view line = utils::trim(*text);
  if (!line.starts_with("gitdir:")) return false;
  fs::path named(std::string(utils::trim(line.substr(7))));
  if (named.is_relative()) {
    if (!original) return relative_tail_names(named, entry);
    named = *original / named;
  }
  named = named.lexically_normal();
  return named.filename() == entry.filename() && path::same_path(named, entry);
}

// Whether git made the administrative entry `admin` after `stamp` (epoch seconds), told by
// its `commondir` file, which git writes once, when it makes the entry: then it is another
// worktree's, made under a name a pruned entry left free. One that cannot tell counts so.
bool made_after(const fs::path& admin, uint64_t stamp) {
  struct stat st {};
  if (::lstat((admin / "commondir").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return st.st_mtim.tv_sec < 0 || static_cast<uint64_t>(st.st_mtim.tv_sec) > stamp;
}

bool absent_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool absent_path(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

void warn_left(const fs::path& staged) {
  warn_about(staged, "An interrupted removal left a worktree @ " + path::format_path_for_terminal(staged) +
                         "; move it back by hand");
}

// Whether the directory holds nothing but its `.git` file (read as a regular file before).
bool holds_only_dot_git(int dir_fd) {
  auto names = utils::names_in(dir_fd);
  return names && std::all_of(names->begin(), names->end(), [](const std::string& n) { return n == ".git"; });
}

// A free place beside the main worktree, named after the entry, for the files of a staged
// worktree to be kept.
fs::path keeping_place(const fs::path& common, const std::string& admin) {
  fs::path beside = common.filename() == ".git" ? common.parent_path().parent_path() : common.parent_path();
  fs::path place = beside / admin;
  for (int n = 1; !absent_path(place) && n < 100; ++n)
    place = beside / (admin + "-recovered" + (n == 1 ? std::string() : "-" + std::to_string(n)));
  return place;
}

void warn_unregistered(const fs::path& staged, const fs::path& keep) {
  auto keep_them = path::ShellCommand("mv").args({"-T", "--"}).directory(staged).directory(keep).then(
      path::ShellCommand("rm").args({"-f", "--"}).path(keep / ".git"));
  auto delete_them = path::ShellCommand("rm").args({"-rf", "--"}).directory(staged);
  warn_about(staged,
             "An interrupted removal left a worktree @ " + path::format_path_for_terminal(staged) +
                 " whose git entry is gone, and its files may hold uncommitted work; to keep them as a plain folder, "
                 "run " + keep_them.text() + "; to delete them, run " + delete_them.text());
}

// The staging places in the open trash whose removal is no longer running, each with its
// lock held: the caller is the only one to act on them.
std::vector<std::pair<std::string, utils::UniqueFd>> abandoned_stagings(int trash_fd) {
  std::vector<std::pair<std::string, utils::UniqueFd>> out;
  auto names = utils::names_in(trash_fd);
  if (!names) return out;
  for (auto& name : *names) {
    if (!name.ends_with(kStagingSuffix)) continue;
    utils::UniqueFd fd(::openat(trash_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its removal is still running
    out.emplace_back(std::move(name), std::move(fd));
  }
  return out;
}

// The trash's `lock` file, opened for writing inside the open trash and created when missing.
Result<utils::UniqueFd> open_lock_file_at(int trash_fd, const fs::path& trash_dir) {
  utils::UniqueFd fd(::openat(trash_fd, "lock", O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return utils::os_error(errno).context("Failed to open " + path::format_path_for_display(trash_dir / "lock"));
  return fd;
}

// The trash entries of the open trash not in `failed`.
std::vector<std::string> pending_entries(int trash_fd, const std::set<std::string>& failed) {
  std::vector<std::string> out;
  if (auto names = utils::names_in(trash_fd))
    for (auto& n : *names)
      if (is_trash_entry_name(n) && !failed.contains(n)) out.push_back(std::move(n));
  return out;
}

}  // namespace

std::optional<utils::UniqueFd> open_trash(const fs::path& trash_dir, bool create) {
  fs::path common = trash_dir.parent_path().parent_path();
  utils::UniqueFd fd(::open(common.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int err = fd ? 0 : errno;
  for (const fs::path& part : {trash_dir.parent_path().filename(), trash_dir.filename()}) {
    if (err) break;
    // Made inside the directory opened before, so never through a link.
    if (create && ::mkdirat(fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) err = errno;
    if (err) break;
    utils::UniqueFd next(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) err = errno;
    fd = std::move(next);
  }
  if (!err) return fd;
  if (err == ELOOP || err == ENOTDIR) {
    if (!named_before(trash_dir))
      warn_about(trash_dir, "The trash @ " + path::format_path_for_terminal(trash_dir) +
                                " is no directory of the repository (it or its qv folder is a symbolic link or "
                                "another file); qv moves and deletes nothing there");
  } else if (err != ENOENT) {
    logging::log(logging::Level::Debug, "quorvel::git::remove", "Cannot open the trash @ {}: {}",
                 path::format_path_for_display(trash_dir), utils::os_error(err).full_message());
  }
  return std::nullopt;
}

std::vector<fs::path> settle_abandoned_stagings(const fs::path& trash_dir, size_t* said) {
  std::vector<fs::path> restored;
  if (said) *said = 0;
  auto trash = open_trash(trash_dir);
  if (!trash) return restored;
  fs::path common = trash_dir.parent_path().parent_path();
  for (const auto& [name, held] : abandoned_stagings(trash->get())) {
    fs::path staged = trash_dir / name;
    if (named_before(staged)) continue;
    std::string entry = name.substr(0, name.size() - kStagingSuffix.size());
    size_t dash = entry.rfind('-');
    std::string admin_name = dash == std::string::npos ? std::string() : entry.substr(0, dash);
    std::optional<uint64_t> stamp;
    if (dash != std::string::npos) stamp = utils::parse_unsigned(std::string_view(entry).substr(dash + 1));
    fs::path admin = common / "worktrees" / admin_name;
    // An entry of that name made after the place was staged belongs to another worktree: git
    // forgot the place's own as surely as when no entry is left.
    bool pruned = absent_path(admin) || !stamp || made_after(admin, *stamp);
    std::optional<fs::path> original = pruned ? std::nullopt : registered_path(admin);
    if (said) ++*said;  // unless it goes, below
    if (admin_name.empty() || !staged_worktree_of(staged, admin, original)) {
      warn_left(staged);
      continue;
    }
    if (pruned) {
      // Git pruned the worktree meanwhile, and its HEAD and index with it: nobody can tell what
      // its files hold beside their commits, so only a place that holds nothing else goes.
      if (holds_only_dot_git(held.get()) &&
          utils::rename_noreplace_at(trash->get(), name.c_str(), entry.c_str()) == 0) {
        logging::log(logging::Level::Info, "quorvel::git::remove",
                     "Deleting the worktree of an interrupted removal, whose entry git pruned and which holds "
                     "nothing but its .git file, @ {}",
                     path::format_path_for_display(staged));
        if (said) --*said;
        continue;
      }
      warn_unregistered(staged, keeping_place(common, admin_name));
      continue;
    }
    if (original && absent_path(*original) && utils::rename_noreplace(staged.c_str(), original->c_str()) == 0) {
      output::eprintln(styling::info_message("Moved the worktree of an interrupted removal back to " +
                                             path::format_path_for_terminal(*original)));
      restored.push_back(*original);
      continue;
    }
    warn_left(staged);
  }
  return restored;
}

bool holds_staging_place(const fs::path& trash_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(trash_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().native().ends_with(kStagingSuffix)) return true;
  return false;
}

void detail::set_sweep_unlocked_hook_for_tests(void (*hook)(const fs::path&)) { g_unlocked_hook.store(hook); }

bool is_trash_entry_name(const fs::path& entry) {
  std::string name = entry.filename().native();
  if (!utils::is_valid_utf8(name)) return false;
  size_t dash = name.rfind('-');
  if (dash == std::string::npos) return false;
  return utils::parse_unsigned(std::string_view(name).substr(dash + 1)).has_value();
}

Result<utils::UniqueFd> open_lock_file(const fs::path& trash_dir) {
  auto trash = open_trash(trash_dir);
  if (!trash)
    return utils::os_error(ENOENT).context("Failed to open the trash @ " + path::format_path_for_display(trash_dir));
  return open_lock_file_at(trash->get(), trash_dir);
}

std::vector<fs::path> list_trash_entries(const fs::path& trash_dir) {
  std::vector<fs::path> out;
  if (auto trash = open_trash(trash_dir))
    for (const auto& name : pending_entries(trash->get(), {})) out.push_back(trash_dir / name);
  return out;
}

Result<void> remove_tree_at(int dir_fd, const std::string& name, RemovalProgress& progress) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return utils::os_error(EINVAL);
  Counts counts;
  int err = remove_at(dir_fd, name.c_str(), counts);
  progress.files += counts.files;
  progress.bytes += counts.bytes;
  if (err) return utils::os_error(err);
  return ok();
}

bool remove_all_at(int dir_fd, const std::string& name, RemovalProgress& progress) {
  (void)remove_tree_at(dir_fd, name, progress);
  return absent_at(dir_fd, name);
}

Result<void> remove_tree_with_progress(const fs::path& path, RemovalProgress& progress) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return utils::os_error(errno);
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  utils::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return utils::os_error(errno);
  return remove_tree_at(parent_fd.get(), path.filename().native(), progress);
}

bool remove_dir_all_if_exists(const fs::path& entry, RemovalProgress& progress) {
  auto trash = open_trash(entry.parent_path());
  if (!trash) return absent_path(entry);
  return remove_all_at(trash->get(), entry.filename().native(), progress);
}

// The sweep works inside the trash it opened without following a link: nothing swapped in
// for the trash or the `qv` directory meanwhile leads it elsewhere.
Result<void> sweep_trash(const fs::path& trash_dir) {
  auto trash = open_trash(trash_dir);
  if (!trash) return ok();
  std::set<std::string> failed;
  while (true) {
    QV_TRY(utils::UniqueFd lock, open_lock_file_at(trash->get(), trash_dir));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return ok();  // another process is sweeping
      return utils::os_error(errno).context("Failed to lock the trash for deletion");
    }
    (void)settle_abandoned_stagings(trash_dir);
    while (true) {
      auto entries = pending_entries(trash->get(), failed);
      if (entries.empty()) break;
      for (const auto& name : entries) {
        RemovalProgress progress;
        auto removed = remove_tree_at(trash->get(), name, progress);
        if (absent_at(trash->get(), name)) continue;
        failed.insert(name);
        // Once per entry and sweep: the entry stays for the next sweep to try again.
        logging::log(logging::Level::Warn, "quorvel::git::remove", "Failed to delete trash entry {}: {}",
                     path::format_path_for_display(trash_dir / name),
                     removed ? std::string("it is still there") : removed.error().full_message());
      }
    }
    lock.reset();
    if (auto* hook = g_unlocked_hook.load()) hook(trash_dir);
    // An entry staged between the last listing and the unlock needs another round.
    if (pending_entries(trash->get(), failed).empty()) return ok();
  }
}

bool trash_needs_sweep(const fs::path& trash_dir) {
  auto trash = open_trash(trash_dir);
  if (!trash) return false;
  if (pending_entries(trash->get(), {}).empty() && abandoned_stagings(trash->get()).empty()) return false;
  auto lock = open_lock_file_at(trash->get(), trash_dir);
  if (!lock) return true;  // the child reports what is wrong
  if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  return true;  // granted; released when `lock` closes
}

}  // namespace qv::git::remove
