// Recorded verdicts on staging places whose git entry is gone, and the fingerprint they hold.

#include "git/staging_verdict.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "git/remove.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/hash.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVerdictHead = "qv staging verdict: kept ";
// Deeper trees get no fingerprint (each level of the walk holds a descriptor open).
constexpr size_t kFingerprintDepth = 128;

// The entries' metadata, hashed a block at a time, each block's hash keying the next.
class MetadataHash {
 public:
  // The depth tells an entry inside a directory from one beside it, and the length before the name
  // keeps name bytes from running into the numbers around them. Numbers go in as the machine's own
  // bytes, so fingerprints compare only between machines of one byte order.
  void add(size_t depth, std::string_view name, const struct stat& st) {
    auto number = [&](uint64_t n) { block_.append(reinterpret_cast<const char*>(&n), sizeof n); };
    number(depth);
    number(name.size());
    block_.append(name);
    // The change time moves even when an edit puts the old size and modification time back.
    for (uint64_t n : {static_cast<uint64_t>(st.st_mode), static_cast<uint64_t>(st.st_dev),
                       static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_nlink),
                       static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                       static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ctim.tv_sec),
                       static_cast<uint64_t>(st.st_ctim.tv_nsec)})
      number(n);
    ++entries_;
    if (block_.size() >= 64 * 1024) flush();
  }
  // To be called once: a second call would hash an empty block over the result and give another
  // text. Three entries and a hash of 0x1f read "3:000000000000001f".
  std::string finish() {
    flush();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = std::to_string(entries_) + ":";
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(hash_ >> shift) & 0xf];
    return text;
  }

 private:
  void flush() {
    hash_ = utils::siphash13(block_, hash_, entries_);
    block_.clear();
  }
  std::string block_;
  unsigned long long hash_ = 0;
  uint64_t entries_ = 0;
};

// The names in the open directory, sorted; none when it cannot be read to its end.
std::optional<std::vector<std::string>> sorted_names(int dir_fd) {
  auto names = utils::names_in(dir_fd);
  // Directory order is up to the file system; sorting makes an unchanged tree hash the same each
  // time.
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// For trash/x this is x's name with the suffix, in trash: beside the place, so that writing the
// record leaves the place's own times alone.
fs::path verdict_path(const fs::path& staged) {
  return staged.parent_path() / (staged.filename().native() + std::string(kKeptSuffix));
}

std::optional<std::string> read_record(const fs::path& record) {
  auto text = utils::read_regular_file(record, utils::Links::Refuse, 4096);
  if (!text || !text->starts_with(kVerdictHead)) return std::nullopt;
  return *text;
}

// Only a file that reads as a record is removed.
void remove_record(const fs::path& record) {
  if (read_record(record)) (void)::unlink(record.c_str());
}

}  // namespace

// Walks depth first with a stack of open directories in place of recursion, each entry hashed
// before what it holds. Children are reached through their parent's descriptor, and any failure
// gives up the whole fingerprint, since a partial one could match a changed tree.
std::optional<std::string> tree_fingerprint(int dir_fd) {
  struct Level {
    utils::UniqueFd fd;
    std::vector<std::string> names;
    size_t next = 0;
  };
  MetadataHash hash;
  struct stat st {};
  std::vector<Level> levels;
  // Opened anew through ".", not duplicated: a duplicate would share its read position with the
  // caller's descriptor.
  levels.push_back(Level{utils::UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}, 0});
  if (!levels.back().fd || ::fstat(levels.back().fd.get(), &st) != 0) return std::nullopt;
  hash.add(0, ".", st);
  auto names = sorted_names(levels.back().fd.get());
  if (!names) return std::nullopt;
  levels.back().names = std::move(*names);
  while (!levels.empty()) {
    Level& here = levels.back();
    if (here.next == here.names.size()) {
      levels.pop_back();
      continue;
    }
    // The position moves on before any descent, so the walk resumes at the next name. The
    // push_back below may move the levels, after which neither `here` nor `name` may be used.
    const std::string& name = here.names[here.next++];
    if (::fstatat(here.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    hash.add(levels.size(), name, st);
    if (!S_ISDIR(st.st_mode)) continue;
    if (levels.size() >= kFingerprintDepth) return std::nullopt;
    // If a link has taken the directory's place since the fstatat, the open fails instead of
    // leading the walk out of the tree.
    utils::UniqueFd child(::openat(here.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return std::nullopt;
    auto child_names = sorted_names(child.get());
    if (!child_names) return std::nullopt;
    levels.push_back(Level{std::move(child), std::move(*child_names), 0});
  }
  return hash.finish();
}

bool recorded_as_kept(const fs::path& staged, std::string_view fingerprint) {
  auto text = read_record(verdict_path(staged));
  // The whole text must match, final newline included, so a record cut short counts as none.
  return text && *text == std::string(kVerdictHead) + std::string(fingerprint) + "\n";
}

void record_kept(const fs::path& staged, std::string_view fingerprint) {
  (void)utils::write_atomic(verdict_path(staged), std::string(kVerdictHead) + std::string(fingerprint) + "\n",
                            utils::AtLink::Replace);
}

void forget_verdict(const fs::path& staged) { remove_record(verdict_path(staged)); }

void forget_orphaned_verdicts(const fs::path& trash_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(trash_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!name.ends_with(std::string(kStagingSuffix) + std::string(kKeptSuffix))) continue;
    fs::path staged = trash_dir / name.substr(0, name.size() - kKeptSuffix.size());
    struct stat st {};
    // Only a place known to be absent loses its record; another lstat error keeps it, and a
    // dangling link still counts as present.
    if (::lstat(staged.c_str(), &st) != 0 && errno == ENOENT) remove_record(it->path());
  }
}

}  // namespace qv::git::remove
