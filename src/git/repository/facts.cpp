/*
 * Answers questions about the installed git and one repository, keeping each answer in a cell so
 * that later calls reuse it. The git version lives in one process-wide cell, which a run of git,
 * an adopted run or a record on disk can fill. For the record, `recorded_git_version` comes first,
 * and its result is handed to `record_git_version` once git has told its version. The other
 * answers live in cells of the handle's `cache_`: worktree root, project identity, sparse paths
 * and short hash length. The project identity falls back on the worktree root when no remote URL
 * is found.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "git/git.hpp"
#include "git/repository/history.hpp"
#include "git/repository/remotes.hpp"
#include "shell_exec/shell.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "sync/process_cell.hpp"
#include "utils/text.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/startup_batch.hpp"
#include "git/url.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
sync::ProcessCell<GitVersion> g_git_version;
}  // namespace

namespace {
// A run that never started, a failing exit and unreadable output each end as an error, so a cell
// filled through here holds a parsed version.
Result<GitVersion> version_of(Result<GitOutput> out) {
  if (!out) return std::move(out).error().context("Failed to run git --version");
  if (!out->status.success()) return Error::msg("git --version failed");
  return parse::parse_git_version(out->stdout_bytes);
}
}  // namespace

Result<GitVersion> Repository::git_version() {
  QV_TRY(const GitVersion* v, g_git_version.get_or_try_init([] {
    return version_of(detail::run_captured(detail::GitCommand{{"--version"}, std::nullopt, {}, {}}));
  }));
  return *v;
}

namespace {

// $XDG_CACHE_HOME/quorvel/git-version (~/.cache when XDG_CACHE_HOME is not an absolute path).
std::optional<fs::path> version_record_path() {
  auto base = path::xdg_base_dir("XDG_CACHE_HOME", ".cache");
  // A relative base would make the record's place depend on the current directory.
  if (!base || !base->is_absolute()) return std::nullopt;
  return *base / "quorvel" / "git-version";
}

// The git that PATH starts, as the record names it: its path and its file's identity; none
// for anything but an ELF program (a script may start another git on each run).
std::optional<std::string> git_program_identity() {
  auto program = shell_exec::find_executable("git");
  if (!program) return std::nullopt;
  utils::UniqueFd fd(::open(program->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO never blocks
  struct stat st{};
  char magic[4] = {};
  // The checks run left to right: the file must be open and regular before its first bytes are
  // read, and a file shorter than four bytes is refused too.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::read(fd.get(), magic, 4) != 4 ||
      std::string_view(magic, 4) != "\x7f" "ELF")
    return std::nullopt;
  // Replacing or rewriting the program changes its inode, size or times, and so the identity. The
  // text is only compared for equality, so nanoseconds need no padding: 5 s and 7 ns give "5.7".
  return fmt::format("{}\t{}\t{}\t{}\t{}.{}\t{}.{}", program->string(), st.st_dev, st.st_ino, st.st_size,
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

// Uses a `git --version` run the caller already made. With the cell already filled, `out` is not
// looked at, even if it is an error, and the earlier version is returned.
Result<GitVersion> adopt_git_version(Result<GitOutput> out) {
  QV_TRY(const GitVersion* v, g_git_version.get_or_try_init([&] { return version_of(std::move(out)); }));
  return *v;
}

// Has three outcomes: an empty `program` (nothing can be recorded), a `program` alone (no matching
// record, so git must be asked), or both fields, with the process-wide cell filled as well.
RecordedGitVersion recorded_git_version() {
  RecordedGitVersion found;
  auto path = version_record_path();
  if (!path) return found;
  found.program = git_program_identity().value_or("");
  if (found.program.empty()) return found;
  auto text = utils::read_regular_file(*path, utils::Links::Follow, 4096);
  if (!text) return found;
  // Line one: the program's identity; line two: what its `--version` said.
  size_t newline = text->find('\n');
  if (newline == std::string::npos || std::string_view(*text).substr(0, newline) != found.program) return found;
  auto version = parse::parse_git_version(std::string_view(*text).substr(newline + 1));
  if (!version) return found;
  // Copied before the cell's initializer below moves the version away.
  found.version = *version;
  (void)g_git_version.get_or_init([&] { return std::move(*version); });
  return found;
}

// Writes the identity taken at lookup, not a fresh one: if git was replaced in between, the next
// lookup sees another identity and drops the record. Failures are silent, as a missing record only
// costs another git run. Line two repeats the form of git's own output so that the same parser
// reads it.
void record_git_version(const RecordedGitVersion& looked_up, const GitVersion& version) {
  auto path = version_record_path();
  if (!path || looked_up.program.empty()) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return;
  (void)utils::write_atomic(*path, looked_up.program + "\ngit version " + version.text + "\n", utils::AtLink::Replace);
}

// Tries the sources in order: a bare repository is its own root, then `core.worktree`, then the
// gitdir file, and last the parent of the common directory, so "/src/app/.git" gives "/src/app".
Result<fs::path> Repository::worktree_root() const {
  QV_TRY(const fs::path* root, cache_->worktree_root.get_or_try_init([&]() -> Result<fs::path> {
    QV_TRY(auto bare, config_value("core.bare"));
    if (bare && parse_bool(*bare)) return git_common_dir_;
    QV_TRY(auto core_worktree, config_value("core.worktree"));
    if (core_worktree) {
      // Git itself works out the setting, which may be relative. If that run fails, the search
      // goes on with the next source.
      auto out = detail::run_captured(detail::GitCommand{{"rev-parse", "--show-toplevel"}, git_common_dir_, {}, {}});
      if (out && out->status.success()) return parse::parse_terminated_path(out->stdout_bytes);
    }
    if (auto wt = worktree_root_from_gitdir_file()) return *wt;
    // The parent of "/" is "/" itself, which would pass for a worktree root.
    if (!git_common_dir_.has_relative_path()) return Error::msg("Git directory has no parent");
    return git_common_dir_.parent_path();
  }));
  return *root;
}

Result<ProjectIdentity> Repository::project_identifier() const {
  QV_TRY(const ProjectIdentity* id, cache_->project_identifier.get_or_try_init([&]() -> Result<ProjectIdentity> {
    auto remote = primary_remote(*this);
    std::optional<std::string> url;
    if (remote) url = remote_url(*this, *remote);
    if (url) {
      ProjectIdentity pid;
      if (auto parsed = url::parse_remote_url(*url)) {
        // Host, owner and repo are joined, with an SSH port kept: port 2222 gives
        // "host:2222/owner/repo", distinct from the same path without a port.
        pid.identifier = parsed->host;
        if (parsed->ssh_port) pid.identifier += ":" + std::to_string(*parsed->ssh_port);
        pid.identifier += "/" + parsed->owner + "/" + parsed->repo;
      } else {
        // Credentials in the URL would reach approvals.toml and messages.
        pid.identifier = url::project_key_fallback(*url);
      }
      if (auto alt = url::alternate_project_identifier(*url); alt && *alt != pid.identifier) pid.alternative = *alt;
      return pid;
    }
    QV_TRY(fs::path root, worktree_root());
    // A root that cannot be canonicalized is used as it stands.
    std::string text = path::canonicalize(root).value_or(root).string();
    if (!utils::is_valid_utf8(text)) return Error::msg("Repository path is not valid UTF-8");
    return ProjectIdentity{text, std::nullopt};
  }));
  return *id;
}

// None means that the worktree is not sparse or that git's listing failed; a successful listing
// without output gives an empty list instead.
std::optional<std::vector<std::string>> Repository::sparse_checkout_paths() const {
  return cache_->sparse_checkout_paths.get_or_init([&]() -> std::optional<std::vector<std::string>> {
    // git refuses to list a worktree whose configuration says it is not sparse. With
    // per-worktree configuration the snapshot is the common directory's and cannot say it for
    // this worktree: git is asked.
    auto per_worktree = config_value("extensions.worktreeConfig");
    // An unset extension counts as false, but a failed read leaves this false, so that git is
    // asked.
    bool snapshot_speaks = per_worktree && (!*per_worktree || says_false(**per_worktree));
    if (auto flag = config_value("core.sparseCheckout"); snapshot_speaks && flag && (!*flag || says_false(**flag)))
      return std::nullopt;
    auto out = run_git_bytes({"sparse-checkout", "list"});
    if (!out) return std::nullopt;
    std::string text = utils::utf8_lossy(*out);
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a newline is kept, a trailing newline adds no empty entry, and blank
    // lines stay as empty strings: "a\r\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return lines;
  });
}

// Measures the abbreviation git gives for HEAD; 7 stands in when that fails or comes back empty,
// so the result is never 0.
size_t Repository::short_hash_length() const {
  return cache_->short_hash_length.get_or_init([&]() -> size_t {
    auto out = head_short_sha(*this, "HEAD");
    if (!out) return 7;
    size_t chars = utils::code_point_count(*out);
    return chars ? chars : 7;
  });
}

}  // namespace qv::git
