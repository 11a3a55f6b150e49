#include "config/loading/known_repositories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <numeric>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/loading/lock.hpp"
#include "config/loading/locations.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/backup.hpp"
#include "path/path.hpp"
#include "platform/processes.hpp"
#include "styling/message.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/hash.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvel::known_repositories";

std::string shown(const fs::path& path) { return path::format_path_for_terminal(path); }

// The absolute paths of the file in their order, each once; other lines are dropped.
std::vector<fs::path> parse_lines(std::string_view text) {
  std::vector<fs::path> out;
  for (auto line : utils::split(text, '\n')) {
    if (line.empty() || line.front() != '/') continue;
    fs::path p(std::string{line});
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

// The record as it stands without its lock; a missing file reads as empty.
Result<std::vector<fs::path>> read_unlocked(const fs::path& list) {
  auto text = utils::read_regular_file(list);
  if (text) return parse_lines(*text);
  if (utils::io_kind(text.error()) == utils::IoKind::NotFound) return std::vector<fs::path>{};
  return Error::msg("Failed to read " + shown(list) + ": " + text.error().message());
}

// The record read under its lock. One that cannot be read (too large, not a regular file,
// unreadable) is moved aside with a warning and the record starts afresh.
Result<std::vector<fs::path>> read_locked(const fs::path& list) {
  auto text = utils::read_regular_file(list);
  if (text) return parse_lines(*text);
  if (utils::io_kind(text.error()) == utils::IoKind::NotFound) return std::vector<fs::path>{};
  std::string reason = text.error().message();
  auto aside = path::move_to_backup(list);
  if (!aside)
    return Error::msg("Failed to read " + shown(list) + ": " + reason + "; failed to move it aside: " +
                      aside.error().message());
  output::eprintln(styling::warning_message(fmt::format("Cannot read the record of repositories {} ({}); moved it to {} and started a new one",
                                                        styling::bold(shown(list)), reason, styling::bold(shown(*aside)))));
  return std::vector<fs::path>{};
}

Result<void> write_lines(const fs::path& list, const std::vector<fs::path>& lines) {
  struct stat st{};
  if (::lstat(list.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Error::msg("Failed to write " + shown(list) + ": is a symbolic link");
  std::string text;
  for (const auto& line : lines) text += line.native() + "\n";
  return utils::write_atomic(list, text, utils::AtLink::Replace).context("Failed to write " + shown(list));
}

// A git directory is there: its HEAD file and its objects directory.
bool holds_git_dir(const fs::path& dir) {
  struct stat st{};
  if (::stat((dir / "HEAD").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::stat((dir / "objects").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The latest change of the files a commit, a checkout, a fetch or a staged change touches.
// The clock's zero is no "never" (libstdc++ puts it in 2174): min() is.
fs::file_time_type last_activity(const fs::path& dir) {
  auto latest = fs::file_time_type::min();
  for (const char* name : {"HEAD", "index", "logs/HEAD", "refs/heads", "packed-refs", "FETCH_HEAD"}) {
    std::error_code ec;
    auto when = fs::last_write_time(dir / name, ec);
    if (!ec && when > latest) latest = when;
  }
  return latest;
}

// The markers beside the list, one per recorded path, say "recorded" in a readlink and a
// stat: each is a link (`recorded/<hash of the path>`) whose text is the identity of the list
// (inode, size, modification time) when the path was found in it under its lock. Any change
// of the list, by qv or by hand, or its removal, leaves every marker stale: the next run of a
// stale-marked repository looks in the list again and renews its marker.
constexpr std::string_view kMarkerDir = "recorded";

std::string marker_name(const fs::path& common_dir) { return fmt::format("{:016x}", utils::siphash13(common_dir.native())); }

fs::path marker_path(const fs::path& list, const fs::path& common_dir) {
  return list.parent_path() / std::string(kMarkerDir) / marker_name(common_dir);
}

// None when the list is not there.
std::optional<std::string> list_identity(const fs::path& list) {
  struct stat st{};
  if (::stat(list.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{}-{}-{}.{:09}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Whether the path's marker names the list as it is now.
bool marked(const fs::path& list, const fs::path& common_dir) {
  auto identity = list_identity(list);
  if (!identity) return false;
  char text[128];
  ssize_t n = ::readlink(marker_path(list, common_dir).c_str(), text, sizeof text);
  return n >= 0 && std::string_view(text, static_cast<size_t>(n)) == *identity;
}

// The marker directory, opened without following a link; created when `create`.
utils::UniqueFd open_marker_dir(const fs::path& list, bool create) {
  fs::path dir = list.parent_path() / std::string(kMarkerDir);
  if (create) (void)::mkdir(dir.c_str(), 0777);
  return utils::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void remove_marker_at(int dir, const char* name) {
  struct stat st{};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) (void)::unlinkat(dir, name, 0);
}

void remove_markers(const fs::path& list, const std::vector<fs::path>& dirs) {
  if (dirs.empty()) return;
  utils::UniqueFd dir = open_marker_dir(list, false);
  if (!dir) return;
  for (const auto& d : dirs) remove_marker_at(dir.get(), marker_name(d).c_str());
}

// Every marker, whatever path it stands for.
void remove_all_markers(const fs::path& list) {
  utils::UniqueFd dir = open_marker_dir(list, false);
  if (!dir) return;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(list.parent_path() / std::string(kMarkerDir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  for (const auto& name : names) remove_marker_at(dir.get(), name.c_str());
}

// Under the list's lock, once the list holds the path.
Result<void> place_marker(const fs::path& list, const fs::path& common_dir) {
  auto identity = list_identity(list);
  if (!identity) return ok();
  utils::UniqueFd dir = open_marker_dir(list, true);
  if (!dir) return utils::os_error(errno);
  std::string name = marker_name(common_dir);
  (void)::unlinkat(dir.get(), name.c_str(), 0);
  if (::symlinkat(identity->c_str(), dir.get(), name.c_str()) != 0 && errno != EEXIST) return utils::os_error(errno);
  return ok();
}

// Quiet: a run's own recording, which gives up silently; Said: a command of the user's, which
// says that it waits and fails once the wait runs out.
enum class Wait { Quiet, Said };

// How long a run's own recording waits for another process's edit of the list.
constexpr auto kRecordingWait = std::chrono::milliseconds(250);
// How long a command of the user's waits for it then, once it has said so.
constexpr auto kCommandWait = std::chrono::seconds(5);

// " (pid N)" of the process that holds the lock file, where the system says.
std::string holder_text(const fs::path& lock_file) {
  auto holders = platform::flock_holders(lock_file.string());
  return holders.empty() ? std::string() : fmt::format(" (pid {})", holders.front());
}

// The list's lock; none when another process still held it after a quiet wait.
Result<std::optional<ConfigLock>> lock_list(const fs::path& list, Wait wait) {
  std::error_code ec;
  fs::create_directories(list.parent_path(), ec);
  if (ec) return Error::msg("Failed to create " + shown(list.parent_path()) + ": " + utils::os_error(ec.value()).message());
  fs::path lock_file = sibling_path(list, "repositories.lock");
  auto failed = [&](const Error& e) { return Error::msg("Failed to lock " + shown(list) + ": " + e.message()); };
  // Another qv's recording holds it for moments: a command says nothing of so short a wait.
  auto lock = acquire_lock_file_within(lock_file, kRecordingWait);
  if (!lock) return failed(lock.error());
  if (*lock) return std::move(*lock);
  if (wait == Wait::Quiet) {
    logging::log(logging::Level::Debug, kLogTarget, "{} is locked by another process; left alone", shown(list));
    return std::move(*lock);
  }
  output::eprintln(styling::info_message(fmt::format("Another process{} holds {}; waiting for it to let go",
                                                     holder_text(lock_file), styling::bold(shown(lock_file)))));
  lock = acquire_lock_file_within(lock_file, kCommandWait);
  if (!lock) return failed(lock.error());
  if (!*lock)
    return Error::msg(fmt::format("Another process{} still holds {} after {}s; try again once it lets go",
                                  holder_text(lock_file), styling::bold(shown(lock_file)), kCommandWait.count()));
  return std::move(*lock);
}

// Takes the list's lock, reads it, lets `change` edit the lines and writes them back when it
// reports a change; false when the lock was busy past a quiet wait.
template <class Change>
Result<bool> change_list(const fs::path& list, Wait wait, Change&& change) {
  QV_TRY(auto lock, lock_list(list, wait));
  if (!lock) return false;
  QV_TRY(auto lines, read_locked(list));
  if (change(lines)) QV_TRY_VOID(write_lines(list, lines));
  return true;
}

// Drops the lines whose directory holds no git directory, and their markers; whether any went.
bool drop_dead(const fs::path& list, std::vector<fs::path>& lines) {
  std::vector<fs::path> dead;
  std::vector<fs::path> alive;
  for (auto& line : lines) (holds_git_dir(line) ? alive : dead).push_back(std::move(line));
  lines = std::move(alive);
  remove_markers(list, dead);
  return !dead.empty();
}

// Drops the least recently active lines (and their markers) until `room` more fit the limit.
void make_room(const fs::path& list, std::vector<fs::path>& lines, size_t room) {
  if (lines.size() + room <= kKnownRepositoriesLimit) return;
  size_t excess = lines.size() + room - kKnownRepositoriesLimit;
  std::vector<fs::file_time_type> when;
  when.reserve(lines.size());
  for (const auto& line : lines) when.push_back(last_activity(line));
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Oldest first; of equal times the earlier line goes first.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return when[a] < when[b]; });
  std::vector<bool> drop(lines.size(), false);
  for (size_t i = 0; i < excess; ++i) drop[order[i]] = true;
  std::vector<fs::path> kept;
  std::vector<fs::path> dropped;
  for (size_t i = 0; i < lines.size(); ++i) (drop[i] ? dropped : kept).push_back(std::move(lines[i]));
  lines = std::move(kept);
  remove_markers(list, dropped);
}

}  // namespace

std::optional<fs::path> known_repositories_path() {
  auto base = path::xdg_base_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / "quorvel" / "repositories";
}

Result<std::vector<KnownRepository>> read_known_repositories() {
  auto list = known_repositories_path();
  if (!list) return std::vector<KnownRepository>{};
  auto lines = read_unlocked(*list);
  if (!lines) {
    // Set aside under the lock when it still cannot be read; a busy lock leaves the failure.
    auto unread = std::move(lines).error();
    auto reread = change_list(*list, Wait::Quiet, [](std::vector<fs::path>&) { return false; });
    if (!reread || !*reread) return unread;
    lines = read_unlocked(*list);
    if (!lines) return std::move(lines).error();
  }
  std::vector<fs::path> alive;
  for (auto& line : *lines)
    if (holds_git_dir(line)) alive.push_back(std::move(line));
  if (alive.size() != lines->size()) {
    auto dropped = change_list(*list, Wait::Quiet, [&](std::vector<fs::path>& now) { return drop_dead(*list, now); });
    if (!dropped) logging::log(logging::Level::Warn, kLogTarget, "{}", dropped.error().full_message());
  }
  std::vector<KnownRepository> out;
  out.reserve(alive.size());
  for (auto& dir : alive) out.push_back({std::move(dir), {}});
  for (auto& repo : out) repo.last_activity = last_activity(repo.common_dir);
  // Most recent first; of equal times the later line (the later recorded) first.
  std::reverse(out.begin(), out.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const KnownRepository& a, const KnownRepository& b) { return a.last_activity > b.last_activity; });
  return out;
}

Result<void> record_known_repository(const fs::path& common_dir) {
  auto list = known_repositories_path();
  if (!list) return ok();
  fs::path dir = path::normalize_lexically(common_dir);
  if (!dir.is_absolute() || dir.native().find('\n') != std::string::npos)
    return Error::msg("Not recorded: " + shown(dir) + " cannot be one line of " + shown(*list));
  if (marked(*list, dir)) return ok();
  // Another process editing the list for longer than the bounded wait: this run records
  // nothing, and a later one will.
  QV_TRY(auto lock, lock_list(*list, Wait::Quiet));
  if (!lock) return ok();
  QV_TRY(auto lines, read_locked(*list));
  bool changed = drop_dead(*list, lines);
  if (std::find(lines.begin(), lines.end(), dir) == lines.end()) {
    make_room(*list, lines, 1);
    lines.push_back(dir);
    changed = true;
  }
  if (changed) QV_TRY_VOID(write_lines(*list, lines));
  return place_marker(*list, dir).context("Failed to mark " + shown(dir) + " as recorded");
}

Result<bool> forget_known_repository(const fs::path& common_dir) {
  auto list = known_repositories_path();
  if (!list) return false;
  fs::path dir = path::normalize_lexically(common_dir);
  bool found = false;
  QV_TRY_VOID(change_list(*list, Wait::Said, [&](std::vector<fs::path>& lines) {
    auto at = std::find(lines.begin(), lines.end(), dir);
    if (at == lines.end()) return false;
    lines.erase(at);
    found = true;
    return true;
  }));
  remove_markers(*list, {dir});
  return found;
}

Result<size_t> clear_known_repositories() {
  auto list = known_repositories_path();
  if (!list) return size_t{0};
  size_t removed = 0;
  QV_TRY_VOID(change_list(*list, Wait::Said, [&](std::vector<fs::path>& lines) {
    removed = lines.size();
    lines.clear();
    return removed != 0;
  }));
  remove_all_markers(*list);
  return removed;
}

}  // namespace qv::config
