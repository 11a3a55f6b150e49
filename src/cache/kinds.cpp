/*
 * Maps each cache kind to its files under the common directory and moves records between those
 * files and their structs. Reads and writes of a kind build the path with the same helper, so an
 * entry is found again only when every part of its name matches. CI statuses and the highest
 * pull-request number are written without a cap, a summary write is followed by a sweep of its
 * branch directory, and preview writes pass one shared cap. Writers return nothing, so a caller
 * cannot learn from them whether the entry was stored.
 */
#include "cache/kinds.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "path/path.hpp"
#include "utils/hash.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMaxPrFile = "max.json";

fs::path summary_branch_dir(const fs::path& common_dir, std::string_view branch) {
  return cache_dir(common_dir, kSummary) / path::sanitize_for_filename(branch);
}

// The leading word of each preview key keeps the four sorts of preview apart in their shared
// directory. The text is sanitized because it becomes part of a file name.
std::string comments_key(uint64_t number, std::string_view text) {
  return "comments-" + std::to_string(number) + "-" + path::sanitize_for_filename(text) + ".json";
}

// The ids go into the name as given, so they must already be fit for a file name. Their order
// counts: swapping `a` and `b` names another entry.
std::string upstream_diff_key(std::string_view a, std::string_view b, uint64_t number) {
  return "upstream-diff-" + std::string(a) + "-" + std::string(b) + "-" + std::to_string(number) + ".json";
}

std::string branch_diff_key(std::string_view base, std::string_view head, uint64_t width) {
  return "branch-diff-" + std::string(base) + "-" + std::string(head) + "-" + std::to_string(width) + ".json";
}

std::string log_key(std::string_view head, uint64_t width, uint64_t height) {
  return "log-" + std::string(head) + "-" + std::to_string(width) + "-" + std::to_string(height) + ".json";
}

}  // namespace

fs::path ci_cache_path(const fs::path& common_dir, std::string_view branch) {
  return cache_dir(common_dir, kCiStatus) / (path::sanitize_for_filename(branch) + ".json");
}

// The result lies between 30 and 59 and is the same on every call for the same path; a hash with
// remainder 12 gives 42. Different worktrees thus tend to have different lifetimes.
uint64_t ci_cache_ttl_secs(std::string_view root_path) {
  std::string message;
  message.reserve(8 + root_path.size());
  uint64_t n = root_path.size();
  // Shifting out the lowest byte first gives the same bytes on any machine: a 4-byte path starts
  // with 04 and seven zero bytes. Changing this layout would change the lifetimes.
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  message.append(root_path);
  return 30 + utils::siphash13(message) % 30;
}

bool ci_cache_is_fresh(const CachedCiStatus& entry, std::string_view current_head, uint64_t now, uint64_t ttl) {
  if (entry.head != current_head) return false;
  // The values are unsigned, so subtracting a later check time would wrap to a huge age. With a
  // lifetime of 40 and now = 100, a check at 61 has age 39 and is fresh, while one at 60 has age
  // 40 and is not.
  uint64_t age = now > entry.checked_at ? now - entry.checked_at : 0;
  return age < ttl;
}

bool ci_cache_dir_exists(const fs::path& common_dir) {
  std::error_code ec;
  // The `error_code` overload makes a missing or unreadable directory count as false and does not
  // throw.
  return fs::is_directory(cache_dir(common_dir, kCiStatus), ec);
}

std::optional<CachedCiStatus> read_ci_status(const fs::path& common_dir, std::string_view branch) {
  return read_record_at<CachedCiStatus>(ci_cache_path(common_dir, branch), decode_cached_ci_status);
}

void write_ci_status(const fs::path& common_dir, const CachedCiStatus& entry) {
  // The path comes from the entry's own branch, so file name and content cannot name different
  // branches.
  write_json_at(ci_cache_path(common_dir, entry.branch), encode(entry));
}

std::vector<CachedCiStatus> list_ci_cache_entries(const fs::path& common_dir) {
  std::vector<CachedCiStatus> out;
  std::error_code ec;
  // A missing directory sets `ec`, the loop is skipped and the list is empty. An error while
  // advancing ends the loop and keeps what was read so far.
  fs::directory_iterator it(cache_dir(common_dir, kCiStatus), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!has_json_extension(it->path().filename().string())) continue;
    if (auto e = read_record_at<CachedCiStatus>(it->path(), decode_cached_ci_status)) out.push_back(std::move(*e));
  }
  // Directory order is unspecified, so the sort is what makes the result repeatable. `checked_at`
  // is compared with `>` to put the newest first.
  std::stable_sort(out.begin(), out.end(), [](const CachedCiStatus& a, const CachedCiStatus& b) {
    if (a.checked_at != b.checked_at) return a.checked_at > b.checked_at;
    return a.branch < b.branch;
  });
  return out;
}

std::optional<uint64_t> read_max_pr_number(const fs::path& common_dir) {
  auto v = read_record_at<MaxPrNumber>(cache_dir(common_dir, kPrNumber) / std::string(kMaxPrFile), decode_max_pr_number);
  if (!v) return std::nullopt;
  return v->number;
}

void record_max_pr_number(const fs::path& common_dir, uint64_t number) {
  // With 120 stored, 118 and 120 write nothing and 121 replaces it. A missing or unreadable record
  // counts as nothing stored, so any number is then written.
  if (auto stored = read_max_pr_number(common_dir); stored && *stored >= number) return;
  write_json_at(cache_dir(common_dir, kPrNumber) / std::string(kMaxPrFile), encode(MaxPrNumber{number}));
}

// Once the file is gone, `record_max_pr_number` accepts any number again, including a smaller one.
Result<bool> clear_max_pr_number(const fs::path& common_dir) {
  return remove_entry(cache_dir(common_dir, kPrNumber) / std::string(kMaxPrFile));
}

// The branch picks the directory and the digest the file, so a summary made for another digest is
// a miss even when the branch has one stored.
fs::path summary_cache_path(const fs::path& common_dir, std::string_view branch, std::string_view digest) {
  return summary_branch_dir(common_dir, branch) / (std::string(digest) + ".json");
}

std::optional<CachedSummary> read_summary(const fs::path& common_dir, std::string_view branch, std::string_view digest) {
  return read_record_at<CachedSummary>(summary_cache_path(common_dir, branch, digest), decode_cached_summary);
}

void write_summary(const fs::path& common_dir, std::string_view digest, const CachedSummary& summary) {
  write_json_at(summary_cache_path(common_dir, summary.branch, digest), encode(summary));
  // The sweep must follow the write so that the new file is counted; sweeping first could leave
  // the old and the new one side by side.
  sweep(summary_branch_dir(common_dir, summary.branch), kSummaryCap);
}

std::vector<CachedSummary> list_summary_cache_entries(const fs::path& common_dir) {
  std::vector<CachedSummary> out;
  std::error_code ec;
  fs::directory_iterator it(cache_dir(common_dir, kSummary), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // `is_directory` follows links, so the second test is needed to keep linked directories out.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    std::optional<CachedSummary> newest;
    std::error_code inner_ec;
    fs::directory_iterator files(it->path(), inner_ec);
    for (; !inner_ec && files != end; files.increment(inner_ec)) {
      std::string name = files->path().filename().string();
      if (!utils::is_valid_utf8(name) || !name.ends_with(".json")) continue;
      auto s = read_record_at<CachedSummary>(files->path(), decode_cached_summary);
      // `>=` lets a later listed file win a tie: times 10, 20, 20 end with the second 20.
      // Unreadable files are passed over, and a directory with no readable summary adds nothing to
      // the list.
      if (s && (!newest || s->generated_at >= newest->generated_at)) newest = std::move(s);
    }
    if (newest) out.push_back(std::move(*newest));
  }
  std::stable_sort(out.begin(), out.end(), [](const CachedSummary& a, const CachedSummary& b) {
    if (a.generated_at != b.generated_at) return a.generated_at > b.generated_at;
    return a.branch < b.branch;
  });
  return out;
}

Result<size_t> clear_summaries(const fs::path& common_dir) {
  fs::path root = cache_dir(common_dir, kSummary);
  std::error_code ec;
  for (const fs::path& at : {common_dir / "qv", common_dir / "qv" / "cache", root})
    if (fs::is_symlink(at, ec)) return size_t{0};  // a linked cache is nobody's to clear
  fs::directory_iterator it(root, ec), end;
  if (ec) {
    // Missing, or a folder on the way is a file: no cache there.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return size_t{0};
    // Other errors, such as denied access, are reported, so that a cache that could not be read is
    // not taken for an empty one.
    return utils::os_error(ec.value()).context("failed to read " + root.string());
  }
  // The directories are gathered before any is removed, because whether a running iteration
  // notices removals is unspecified.
  std::vector<fs::path> dirs;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) dirs.push_back(it->path());
  }
  size_t removed = 0;
  for (const auto& d : dirs) {
    // The first failure ends the call and the count is lost, but directories already handled stay
    // cleared.
    QV_TRY(size_t n, clear_entries(d));
    removed += n;
    std::error_code rm_ec;
    fs::remove(d, rm_ec);  // only when empty: anything else the user put there stays
  }
  return removed;
}

std::optional<std::vector<CommentEntry>> preview_cache_read_comments(const fs::path& common_dir, uint64_t number,
                                                                     std::string_view text) {
  return read_record<std::vector<CommentEntry>>(common_dir, kPickerPreview, comments_key(number, text), decode_comments);
}

void preview_cache_write_comments(const fs::path& common_dir, uint64_t number, std::string_view text,
                                  const std::vector<CommentEntry>& comments) {
  // Every preview write passes the same directory and cap, so comments, diffs and logs all count
  // toward the same 500 entries.
  write_json(common_dir, kPickerPreview, comments_key(number, text), encode(comments), kPickerPreviewCap);
}

void preview_cache_write_upstream_diff(const fs::path& common_dir, std::string_view a, std::string_view b,
                                       uint64_t number, const UpstreamDiffCacheEntry& entry) {
  write_json(common_dir, kPickerPreview, upstream_diff_key(a, b, number), encode(entry), kPickerPreviewCap);
}

std::optional<UpstreamDiffCacheEntry> preview_cache_read_upstream_diff(const fs::path& common_dir, std::string_view a,
                                                                       std::string_view b, uint64_t number) {
  return read_record<UpstreamDiffCacheEntry>(common_dir, kPickerPreview, upstream_diff_key(a, b, number),
                                              decode_upstream_diff_cache_entry);
}

// The width is part of the key, so a diff stored for width 80 is not returned for width 120.
std::optional<BranchDiffCacheEntry> preview_cache_read_branch_diff(const fs::path& common_dir, std::string_view base,
                                                                   std::string_view head, uint64_t width) {
  return read_record<BranchDiffCacheEntry>(common_dir, kPickerPreview, branch_diff_key(base, head, width),
                                           decode_branch_diff_cache_entry);
}

void preview_cache_write_branch_diff(const fs::path& common_dir, std::string_view base, std::string_view head,
                                     uint64_t width, const BranchDiffCacheEntry& entry) {
  write_json(common_dir, kPickerPreview, branch_diff_key(base, head, width), encode(entry), kPickerPreviewCap);
}

// Both pane sizes must match: 80 by 24 and 24 by 80 are separate entries for the same head.
std::optional<LogCacheEntry> preview_cache_read_log(const fs::path& common_dir, std::string_view head, uint64_t width,
                                                    uint64_t height) {
  return read_record<LogCacheEntry>(common_dir, kPickerPreview, log_key(head, width, height), decode_log_cache_entry);
}

void preview_cache_write_log(const fs::path& common_dir, std::string_view head, uint64_t width, uint64_t height,
                             const LogCacheEntry& entry) {
  write_json(common_dir, kPickerPreview, log_key(head, width, height), encode(entry), kPickerPreviewCap);
}

// Covers all four sorts of preview at once, since they share one directory.
Result<size_t> clear_preview_cache(const fs::path& common_dir) {
  return clear_entries(cache_dir(common_dir, kPickerPreview));
}

}  // namespace qv::cache
