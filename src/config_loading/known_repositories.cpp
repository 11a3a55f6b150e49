#include "config_loading/known_repositories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config_loading/lock.hpp"
#include "config_loading/locations.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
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

Result<std::vector<fs::path>> read_lines(const fs::path& list) {
  auto text = utils::read_regular_file(list);
  if (text) return parse_lines(*text);
  if (utils::io_kind(text.error()) == utils::IoKind::NotFound) return std::vector<fs::path>{};
  return Error::msg("Failed to read " + shown(list) + ": " + text.error().message());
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

// The markers beside the list, one per recorded path, say "recorded" in one stat: each is a
// link to the list (`recorded/<hash of the path>` → `../repositories`), so that it stops
// answering when the list is gone. Every edit of the list removes the markers of the paths it
// drops.
constexpr std::string_view kMarkerDir = "recorded";

std::string marker_name(const fs::path& common_dir) { return fmt::format("{:016x}", utils::siphash13(common_dir.native())); }

fs::path marker_path(const fs::path& list, const fs::path& common_dir) {
  return list.parent_path() / std::string(kMarkerDir) / marker_name(common_dir);
}

// The marker directory, opened without following a link; created when `create`.
utils::UniqueFd open_marker_dir(const fs::path& list, bool create) {
  fs::path dir = list.parent_path() / std::string(kMarkerDir);
  if (create) (void)::mkdir(dir.c_str(), 0777);
  return utils::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void remove_markers(const fs::path& list, const std::vector<fs::path>& dirs) {
  if (dirs.empty()) return;
  utils::UniqueFd dir = open_marker_dir(list, false);
  if (!dir) return;
  for (const auto& d : dirs) {
    std::string name = marker_name(d);
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      (void)::unlinkat(dir.get(), name.c_str(), 0);
  }
}

Result<void> place_marker(const fs::path& list, const fs::path& common_dir) {
  utils::UniqueFd dir = open_marker_dir(list, true);
  if (!dir) return utils::os_error(errno);
  std::string name = marker_name(common_dir);
  std::string target = "../" + list.filename().native();
  (void)::unlinkat(dir.get(), name.c_str(), 0);
  if (::symlinkat(target.c_str(), dir.get(), name.c_str()) != 0 && errno != EEXIST) return utils::os_error(errno);
  return ok();
}

// Takes the list's lock, reads it, lets `change` edit the lines and writes them back when it
// reports a change.
template <class Change>
Result<void> change_list(const fs::path& list, Change&& change) {
  std::error_code ec;
  fs::create_directories(list.parent_path(), ec);
  if (ec) return Error::msg("Failed to create " + shown(list.parent_path()) + ": " + utils::os_error(ec.value()).message());
  auto lock = acquire_lock_file(sibling_path(list, "repositories.lock"));
  if (!lock) return Error::msg("Failed to lock " + shown(list) + ": " + lock.error().message());
  QV_TRY(auto lines, read_lines(list));
  if (change(lines)) QV_TRY_VOID(write_lines(list, lines));
  return ok();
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
  QV_TRY(auto lines, read_lines(*list));
  std::vector<fs::path> alive;
  for (auto& line : lines)
    if (holds_git_dir(line)) alive.push_back(std::move(line));
  if (alive.size() != lines.size()) {
    auto dropped = change_list(*list, [&](std::vector<fs::path>& now) { return drop_dead(*list, now); });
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
  struct stat st{};
  if (::stat(marker_path(*list, dir).c_str(), &st) == 0) return ok();
  QV_TRY_VOID(change_list(*list, [&](std::vector<fs::path>& lines) {
    bool changed = drop_dead(*list, lines);
    if (std::find(lines.begin(), lines.end(), dir) != lines.end()) return changed;
    make_room(*list, lines, 1);
    lines.push_back(dir);
    return true;
  }));
  return place_marker(*list, dir).context("Failed to mark " + shown(dir) + " as recorded");
}

Result<bool> forget_known_repository(const fs::path& common_dir) {
  auto list = known_repositories_path();
  if (!list) return false;
  fs::path dir = path::normalize_lexically(common_dir);
  bool found = false;
  QV_TRY_VOID(change_list(*list, [&](std::vector<fs::path>& lines) {
    auto at = std::find(lines.begin(), lines.end(), dir);
    if (at == lines.end()) return false;
    lines.erase(at);
    found = true;
    return true;
  }));
  if (found) remove_markers(*list, {dir});
  return found;
}

Result<size_t> clear_known_repositories() {
  auto list = known_repositories_path();
  if (!list) return size_t{0};
  std::vector<fs::path> removed;
  QV_TRY_VOID(change_list(*list, [&](std::vector<fs::path>& lines) {
    removed = std::move(lines);
    lines.clear();
    return !removed.empty();
  }));
  remove_markers(*list, removed);
  return removed.size();
}

}  // namespace qv::config
