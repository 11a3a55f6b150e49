#include "git/worktree_sync.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "git/repository/mod.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/file.hpp"
#include "utils/hash.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::worktree_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::worktree_sync";
constexpr std::string_view kSuffix = ".sync";
constexpr size_t kRecordLimit = 64 * 1024;

fs::path records_dir(const Repository& repo) { return repo.tool_dir() / "syncs"; }

fs::path record_path(const Repository& repo, const std::string& ref) {
  return records_dir(repo) / (fmt::format("{:016x}", utils::siphash13(ref)) + std::string(kSuffix));
}

std::string branch_of(const std::string& ref) {
  return styling::bold(utils::escape_for_display(ref.starts_with("refs/heads/") ? ref.substr(11) : ref));
}

std::string status_command(const Move& move) {
  return styling::bold("git -C " + path::format_path_for_terminal(move.worktree) + " status");
}

// ref, worktree, old and new commit, each ended by a NUL.
std::string encode(const Move& move) {
  std::string out;
  for (const std::string& field : {move.ref, move.worktree.string(), move.old_commit, move.new_commit}) {
    out += field;
    out += '\0';
  }
  return out;
}

bool object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Move> decode(std::string_view text) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 4 || !fields[0].starts_with("refs/heads/") || fields[1].empty()) return std::nullopt;
  if (!object_id(fields[2]) || !object_id(fields[3])) return std::nullopt;
  return Move{fields[0], fields[1], fields[2], fields[3]};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::os_error(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return utils::os_error(errno);
  return ok();
}

// Opens and locks the record file; none while another process holds it. A file that its
// holder removed while this one waited is opened again.
Result<std::optional<utils::UniqueFd>> lock_record(const fs::path& path, int flags) {
  for (;;) {
    utils::UniqueFd fd(::open(path.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return utils::os_error(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<utils::UniqueFd>();
      return utils::os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return utils::os_error(errno);
    if (!S_ISREG(st.st_mode)) return Error::msg("is not a regular file");
    if (st.st_nlink > 0) return std::optional<utils::UniqueFd>(std::move(fd));
  }
}

// What the record of an interrupted move asks for now. True when the record can go.
bool finish(const Repository& repo, const Move& move) {
  auto now = repo.run_git({"rev-parse", "--verify", "--quiet", "--end-of-options", move.ref});
  std::string current = now ? std::string(utils::trim(*now)) : std::string();
  if (current == move.old_commit) return true;  // killed before the ref moved, or put back
  if (current != move.new_commit) {
    output::eprintln(styling::warning_message(fmt::format(
        "{} moved on after an interrupted qv left its worktree unsynced; check {}", branch_of(move.ref),
        status_command(move))));
    return true;
  }
  std::error_code ec;
  if (!fs::is_directory(move.worktree, ec)) return true;
  WorkingTree worktree(move.worktree, repo);
  auto head = worktree.run_command({"symbolic-ref", "-q", "HEAD"});
  if (!head || utils::trim(*head) != move.ref) {
    output::eprintln(styling::warning_message(fmt::format(
        "An interrupted qv moved {} but not its worktree, which has another branch now; check {}",
        branch_of(move.ref), status_command(move))));
    return true;
  }
  if (auto updated = update_files(worktree, move.old_commit, move.new_commit); !updated) {
    output::eprintln(styling::warning_message(
        fmt::format("The {} worktree still has the files from before an interrupted qv moved {}: {}",
                    branch_of(move.ref), branch_of(move.ref),
                    utils::escape_for_display(utils::trim(updated.error().full_message())))));
    output::eprintln(styling::hint_message(fmt::format(
        "To sync it, run {}",
        styling::underline("git -C " + path::shell_quote(path::format_path_for_display(move.worktree)) +
                           " read-tree -m -u " + move.old_commit + " " + move.new_commit))));
    return false;
  }
  output::eprintln(styling::info_message(
      fmt::format("Finished syncing the {} worktree after an interrupted move of {}", branch_of(move.ref),
                  branch_of(move.ref))));
  return true;
}

}  // namespace

Result<Record> Record::begin(const Repository& repo, const Move& move) {
  fs::path path = record_path(repo, move.ref);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return utils::os_error(ec.value()).context("Failed to record the move of " + branch_of(move.ref));
  auto locked = lock_record(path, O_CREAT);
  if (!locked) return std::move(locked).error().context("Failed to record the move of " + branch_of(move.ref));
  if (!*locked) return Error::msg(fmt::format("Another qv is moving {}", branch_of(move.ref)));
  utils::UniqueFd fd = std::move(**locked);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    return Error::msg(fmt::format("An interrupted qv left the move of {} unfinished; see {}", branch_of(move.ref),
                                  status_command(move)));
  Record record(path, std::move(fd));
  if (auto written = write_all(record.fd_.get(), encode(move)); !written) {
    record.done();
    return std::move(written).error().context("Failed to record the move of " + branch_of(move.ref));
  }
  return record;
}

void Record::done() {
  if (!fd_) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

Result<void> update_files(const WorkingTree& worktree, const std::string& from, const std::string& to) {
  QV_TRY_VOID(worktree.run_command({"update-index", "-q", "--refresh"}));
  QV_TRY_VOID(worktree.run_command({"-c", "submodule.recurse=false", "read-tree", "-m", "-u", from, to}));
  return ok();
}

void finish_interrupted(const Repository& repo) {
  fs::path dir = records_dir(repo);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().native().ends_with(kSuffix)) continue;
    auto locked = lock_record(path, 0);
    if (!locked || !*locked) continue;  // gone meanwhile, or its qv is still at work
    auto text = utils::read_open_file((*locked)->get(), kRecordLimit);
    std::optional<Move> move = text ? decode(*text) : std::nullopt;
    if (!move) {
      logging::log(logging::Level::Warn, kTarget, "Dropped an unreadable sync record {}",
                   path::format_path_for_display(path));
      ::unlink(path.c_str());
      continue;
    }
    if (finish(repo, *move)) ::unlink(path.c_str());
  }
}

}  // namespace qv::git::worktree_sync
