// Temporary index copies: creation, the git commands run against them, and the sweep of
// copies that killed processes left behind.

#include "git/repository/temp_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <unordered_set>

#include "git/index_file.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "shell_exec/control.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/owner_lock.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::temp_index";
// Age in seconds, by modification time, from which a leftover counts as stale.
constexpr int64_t kStaleAfterSecs = 3600;

// Limits the sweep of the system temp directory to one per process; sweeps of a git directory do
// not consult it.
std::atomic<bool> g_system_temp_swept{false};
[[maybe_unused]] const bool g_reset_registered =
    utils::on_reset_for_tests([] { g_system_temp_swept.store(false); });

// "quorvel-temp-index-XXXXXX" in `parent`, mode 0700, retried with new letters on a clash.
Result<fs::path> make_temp_index_dir(const fs::path& parent) {
  // `mkdir` both tests and claims the name in one step, so two processes cannot get the same
  // directory. Only a name clash is retried; another error, such as a full disk, returns at once,
  // and 100 clashes end in `EEXIST`.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = parent / (std::string(kTempIndexPrefix) + utils::random_suffix());
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return utils::os_error(errno);
  }
  return utils::os_error(EEXIST);
}

// Copies the whole of `from` into the new file `to`, with the original's modification time:
// git trusts the cached stat data of entries older than the index file itself, so a copy
// stamped "now" would hide an edit of the same size made in the same timestamp tick as the
// last index write (a racily clean entry) from a snapshot or a backup.
Result<void> copy_index(int from, const fs::path& to) {
  // `O_EXCL` refuses a file or link already at `to`, so the copy never overwrites anything.
  utils::UniqueFd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return utils::os_error(errno).context("Failed to create temporary index");
  std::array<char, 65536> buf{};
  while (true) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::os_error(errno).context("Failed to copy index file");
    if (n == 0) break;
    if (int err = utils::write_all(out.get(), std::string_view(buf.data(), static_cast<size_t>(n))))
      return utils::os_error(err).context("Failed to copy index file");
  }
  struct stat st {};
  if (::fstat(from, &st) != 0) return utils::os_error(errno).context("Failed to copy index file");
  // The times are set after the last write, since a later write would move the modification time
  // forward again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return utils::os_error(errno).context("Failed to copy index file");
  return ok();
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// `temp_dir_` is exchanged for an empty path because the destructor takes a non-empty one as its
// own to delete. A plain move leaves the source's value unspecified, so the moved-from object
// could otherwise remove the directory now held by the new one.
TempIndex::TempIndex(TempIndex&& o) noexcept
    : index_path_(std::move(o.index_path_)),
      temp_dir_(std::exchange(o.temp_dir_, {})),
      owner_(std::move(o.owner_)),
      root_(std::move(o.root_)),
      git_dir_(std::move(o.git_dir_)),
      label_(std::move(o.label_)),
      scratch_(std::move(o.scratch_)),
      exclusions_(std::move(o.exclusions_)),
      work_(std::move(o.work_)) {}

TempIndex::~TempIndex() {
  if (!temp_dir_.empty()) remove_quietly(temp_dir_);
  owner_.reset();  // the lock ends only after the directory is gone
  // Deregistered last, so the registration covers the directory for as long as it can exist.
  if (work_) work_->remove_temporary(temp_dir_);
}

Result<TempIndex> WorkingTree::create_temp_index() const {
  QV_TRY(fs::path git_dir, this->git_dir());
  QV_TRY(TempIndex t, create_temp_index(git_dir, root()));
  // With `git_dir_` empty, `git_cmd` sets neither `GIT_DIR` nor `GIT_WORK_TREE` and leaves
  // fsmonitor as configured; git then discovers the repository from `root_`.
  t.git_dir_.clear();  // git finds what it found
  return t;
}

// Builds the copy in a fixed order: make the directory, hand it to `t`, register it with the
// current abandonable work, lock it, then copy the index. An error at a later step returns through
// the destructor of `t`, so no half-made copy is left to the caller.
Result<TempIndex> WorkingTree::create_temp_index(const fs::path& git_dir, const fs::path& top) const {
  fs::path real_index = git_dir / "index";
  TempIndex t;
  t.root_ = top;
  t.git_dir_ = git_dir;
  t.label_ = working_tree::dir_label(path_);

  fs::path system_tmp = utils::system_temp_dir();
  // `exchange` returns the old value, so of several threads arriving together just one sweeps.
  if (!g_system_temp_swept.exchange(true)) working_tree::sweep_stale_temp_indexes(system_tmp);
  Result<fs::path> dir = make_temp_index_dir(system_tmp);
  if (!dir) {
    // The first error's text is saved before `dir` is overwritten, so that a failure in the git
    // directory too can report both causes.
    std::string first = dir.error().full_message();
    working_tree::sweep_stale_temp_indexes(git_dir);
    dir = make_temp_index_dir(git_dir);
    if (!dir)
      return std::move(dir).error().context(
          "Failed to create temporary index in the system temp directory or Git directory; system temp error: " +
          first);
  }
  // From here on, every way out removes the directory (the destructor).
  t.temp_dir_ = *dir;
  t.index_path_ = t.temp_dir_ / "index";
  if (auto work = shell_exec::AbandonableWork::current()) {
    // A refused registration means the work was already cancelled; returning here lets the
    // destructor delete the directory at once.
    if (!work->add_temporary(t.temp_dir_)) return shell_exec::cancelled_error();
    t.work_ = std::move(work);
  }

  // The held lock is what tells another process's sweep that this directory is in use, however old
  // it has become.
  auto owner = utils::hold_directory_as_owner(t.temp_dir_);
  if (!owner) return std::move(owner).error().context("Failed to lock temporary index owner");
  t.owner_ = std::move(*owner);

  utils::UniqueFd in(::open(real_index.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    // A repository without an index yet is no error: `index_path_` then names no file, and git
    // treats that as an empty index.
    if (errno != ENOENT) return utils::os_error(errno).context("Failed to open index file");
  } else {
    QV_TRY_VOID(copy_index(in.get(), t.index_path_));
  }

  // With a scratch database present, objects written through this index, such as those of `add`
  // and `write-tree`, go there instead of into the repository.
  t.scratch_ = repo_->scratch();
  QV_TRY(t.exclusions_, scratch_excludes());
  return t;
}

// The common base of the git runs on this copy. `GIT_INDEX_FILE` points git at the copy, which
// keeps the worktree's real index unchanged. A known `git_dir_` is passed explicitly together with
// its worktree, and fsmonitor is switched off for that run.
shell_exec::Cmd TempIndex::git_cmd(const std::vector<std::string>& args) const {
  shell_exec::Cmd cmd("git");
  if (!git_dir_.empty()) cmd.args({"-c", "core.fsmonitor=false"});
  cmd.args(args).current_dir(root_).context(label_).scrub_git_env().env("GIT_INDEX_FILE", index_path_.string());
  if (!git_dir_.empty()) cmd.env("GIT_DIR", git_dir_.string()).env("GIT_WORK_TREE", root_.string());
  if (scratch_)
    for (const auto& [name, value] : scratch_->env()) cmd.env(name, value);
  return cmd;
}

Result<std::string> TempIndex::run_git(const std::vector<std::string>& args) const {
  QV_TRY(auto out, working_tree::run_git_checked(git_cmd(args), args));
  return utils::utf8_lossy(out.stdout_bytes);
}

Result<std::string> TempIndex::write_tree() const {
  QV_TRY(std::string out, run_git({"write-tree"}));
  return std::string(utils::trim(out));
}

// Keeps temporary index directories out of an `add` when their parent lies inside the worktree.
// With root `/w` and parent `/w/tmp` the relative path is `tmp`, giving patterns that begin with
// `tmp/` and `kTempIndexPrefix`. With parent `/tmp` it is `../tmp`, so no such pattern is needed.
Result<void> TempIndex::exclude_pathspecs(std::vector<std::string>& args) const {
  fs::path parent = temp_dir_.parent_path();
  if (parent.empty() || parent == temp_dir_) return Error::msg("Temporary index has no parent directory");
  // Both sides are canonicalized because `lexically_relative` compares text only; a symlinked temp
  // directory could otherwise seem to lie outside the root.
  fs::path canon_parent = path::canonicalize_lenient(parent);
  fs::path canon_root = path::canonicalize_lenient(root_);
  fs::path rel = canon_parent.lexically_relative(canon_root);
  if (!rel.empty() && *rel.begin() != "..") {
    std::string prefix;
    for (const auto& part : rel) {
      // A parent equal to the root gives ".", which leaves `prefix` empty and puts the pattern at
      // the top level.
      if (part == ".") continue;
      if (!prefix.empty()) prefix += '/';
      prefix += working_tree::escape_glob(part.native());
    }
    std::string base = prefix.empty() ? std::string(kTempIndexPrefix) : prefix + "/" + std::string(kTempIndexPrefix);
    // In glob mode `*` does not cross a "/", so the first pattern covers the directory entry
    // itself and the second what is below it. The prefix also covers copies made by other
    // processes.
    args.push_back(":(top,exclude,glob)" + base + "*");
    args.push_back(":(top,exclude,glob)" + base + "*/**");
  }
  // These apply wherever the temporary directory lies.
  args.insert(args.end(), exclusions_.begin(), exclusions_.end());
  return ok();
}

Result<void> TempIndex::stage_changes(config::StageMode mode, const std::vector<std::string>& leave_out) const {
  std::vector<std::string> args;
  switch (mode) {
    case config::StageMode::All:
      args = {"add", "-A", "--", "."};
      QV_TRY_VOID(exclude_pathspecs(args));
      // `literal` makes characters such as `*` in a path stand for themselves, so only that path
      // is left out.
      for (const auto& p : leave_out) args.push_back(":(top,exclude,literal)" + p);
      break;
    case config::StageMode::Tracked: args = {"add", "-u"}; break;
    // The copy stays as it was taken, holding just what was already staged.
    case config::StageMode::None: return ok();
  }
  QV_TRY(auto out, run_git(args));
  (void)out;
  return ok();
}

namespace {

// The flags of `paths` cleared in the index file `file`, its times kept (see `copy_index`);
// false, the file untouched, where the reader declines it.
Result<bool> clear_flags_in_file(const fs::path& file, const std::vector<std::string>& paths, size_t id_size) {
  // Links and non-regular files are declined with false, as is a short read below, which sends
  // `clear_flags` to its git fallback. Once writing has begun, a failure is an error instead,
  // since the file may be partly changed.
  utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
  // The set holds views into `paths`, which must stay unchanged while it is used.
  const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
  auto cleared = index_file::with_flags_cleared(bytes, id_size,
                                                [&](const index_file::Entry& e) { return wanted.contains(e.path); });
  if (!cleared) return false;
  // Written in place from offset 0 without truncating, so this relies on the new bytes being as
  // long as the old; a shorter result would leave old bytes at the end.
  if (::pwrite(fd.get(), cleared->data(), cleared->size(), 0) != static_cast<ssize_t>(cleared->size()))
    return utils::os_error(errno).context("Failed to write temporary index");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd.get(), times) != 0) return utils::os_error(errno).context("Failed to write temporary index");
  return true;
}

}  // namespace

// Edits the index file directly when the object id size is given, which saves two git processes;
// without a size, or when that edit is declined, `git update-index` does the work.
Result<void> TempIndex::clear_flags(const std::vector<std::string>& paths, std::optional<size_t> id_size) const {
  if (paths.empty()) return ok();
  if (id_size) {
    QV_TRY(bool cleared, clear_flags_in_file(index_path_, paths, *id_size));
    if (cleared) return ok();
  }
  std::string input;
  // Each path ends in a NUL to match `-z`, so names with spaces or newlines survive: "a" and "b c"
  // become "a", NUL, "b c", NUL.
  for (const auto& p : paths) input += p + '\0';
  // One flag per run: git applies only the first of the two to each path.
  for (std::string_view flag : {"--no-skip-worktree", "--no-assume-unchanged"}) {
    const std::vector<std::string> args{"update-index", std::string(flag), "-z", "--stdin"};
    shell_exec::Cmd cmd = git_cmd(args);
    cmd.stdin_bytes(input);
    QV_TRY(auto out, working_tree::run_git_checked(cmd, args));
    (void)out;
  }
  return ok();
}

Result<void> TempIndex::add_intent_to_add(std::string_view nul_separated_paths) const {
  const std::vector<std::string> args{"add", "--intent-to-add", "--sparse", "--pathspec-from-file=-",
                                      "--pathspec-file-nul"};
  shell_exec::Cmd cmd = git_cmd(args);
  // Git rejects literal pathspecs combined with the glob or icase settings, so inherited ones are
  // removed before literal mode is set. The paths then match exactly, even with `*` or `[` in
  // them.
  cmd.env_remove("GIT_GLOB_PATHSPECS").env_remove("GIT_ICASE_PATHSPECS").env("GIT_LITERAL_PATHSPECS", "1");
  cmd.stdin_bytes(std::string(nul_separated_paths));
  QV_TRY(auto out, working_tree::run_git_checked(cmd, args));
  (void)out;
  return ok();
}

Result<void> TempIndex::stream_diff(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"diff"};
  all.insert(all.end(), args.begin(), args.end());
  return git_cmd(all).stream();
}

// `add -u` takes in changes and deletions of tracked files but no untracked ones. The tree id is
// read before `index` is destroyed, and the tree outlives the temporary directory because it is
// stored as an object.
Result<std::string> WorkingTree::snapshot_tree() const {
  QV_TRY(TempIndex index, create_temp_index());
  QV_TRY(auto added, index.run_git({"add", "-u", "--sparse"}));
  (void)added;
  return index.write_tree();
}

// Intent-to-add entries make untracked files appear in a diff as new without storing their
// contents. The returned object owns the directory, so it must live until the diffs run on it have
// finished.
Result<TempIndex> WorkingTree::diff_including_untracked() const {
  QV_TRY(TempIndex index, create_temp_index());
  std::vector<std::string> args{"add", "--intent-to-add", "--sparse", "--", "."};
  QV_TRY_VOID(index.exclude_pathspecs(args));
  QV_TRY(auto added, index.run_git(args));
  (void)added;
  return index;
}

Result<TempIndex> WorkingTree::staged_copy(config::StageMode mode) const {
  std::vector<std::string> nested;
  if (mode == config::StageMode::All) {
    // Nested worktrees matter only in `All` mode, where `add -A` on "." would otherwise reach into
    // them.
    QV_TRY(nested, nested_worktrees());
  }
  QV_TRY(TempIndex index, create_temp_index());
  QV_TRY_VOID(index.stage_changes(mode, nested));
  return index;
}

Result<bool> WorkingTree::has_changes_to_commit(config::StageMode mode) const {
  // Nothing would be staged in this mode, so the real index can be asked without making a copy.
  if (mode == config::StageMode::None) return has_staged_changes();
  QV_TRY(TempIndex index, staged_copy(mode));
  return working_tree::index_differs_from_head(*this,
                                               [&](const std::vector<std::string>& args) { return index.git_cmd(args); });
}

}  // namespace qv::git

namespace qv::git::working_tree {

namespace fs = std::filesystem;

// Puts a backslash before each glob character, so `a[1]*` becomes `a\[1\]\*` and matches just that
// name inside a `glob` pathspec.
std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

namespace {

void log_stale_failure(const fs::path& path, const std::string& error) {
  logging::log(logging::Level::Debug, kTarget, "Failed to remove stale temporary index {}: {}", path.string(), error);
}

// Removes one stale directory whose owner lock can be taken; the reason it stays otherwise.
std::optional<std::string> remove_if_unowned(const fs::path& dir) {
  // `owner` stays in scope through the removal, so the lock is held until the attempt to delete
  // the directory is over.
  auto owner = utils::take_abandoned_directory(dir);
  if (!owner) {
    auto* io = owner.error().find<utils::IoError>();
    // `EWOULDBLOCK` means that another holder has the lock, which gets a plainer message than the
    // raw system error.
    if (io && io->os_error == EWOULDBLOCK) return std::string("temporary index is in use by another process");
    return owner.error().full_message();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return utils::os_error(ec.value()).full_message();
  return std::nullopt;
}

}  // namespace

// Best effort: an unreadable directory ends the sweep quietly, and an entry that cannot be removed
// is logged at debug level and skipped.
void sweep_stale_temp_indexes(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string name = entry.filename().native();
    if (!utils::is_valid_utf8(name) || !name.starts_with(kTempIndexPrefix)) continue;
    struct stat st {};
    // `lstat` looks at the entry itself, so a symlink with a matching name is unlinked and its
    // target is not touched.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    int64_t age = now - static_cast<int64_t>(st.st_mtim.tv_sec);
    // An age of 3599 seconds keeps the entry and 3600 makes it a candidate; a future time gives a
    // negative age.
    if (age < kStaleAfterSecs) continue;  // also a time in the future
    // Age alone does not condemn a directory, since a long-running process may still use it; its
    // lock decides. Other entries have no owner lock and go by age only.
    if (S_ISDIR(st.st_mode)) {
      if (auto why = remove_if_unowned(entry)) log_stale_failure(entry, *why);
    } else if (::unlink(entry.c_str()) != 0) {
      log_stale_failure(entry, utils::os_error(errno).full_message());
    }
  }
}

}  // namespace qv::git::working_tree
