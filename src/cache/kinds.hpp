#pragma once
// The cache kinds beside the git results: CI status per branch, the highest pull-request
// number, branch summaries (newest kept per branch) and the picker's previews. Every helper
// takes the git common directory that holds the cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "errors/error.hpp"

namespace qv::cache {

inline constexpr std::string_view kCiStatus = "ci-status";        // never swept
inline constexpr std::string_view kPrNumber = "pr-number";        // never swept
inline constexpr std::string_view kSummary = "summary";           // one directory per branch, cap 1 each
inline constexpr std::string_view kPickerPreview = "picker-preview";
inline constexpr size_t kSummaryCap = 1;
inline constexpr size_t kPickerPreviewCap = 500;

// CI status.
std::filesystem::path ci_cache_path(const std::filesystem::path& common_dir, std::string_view branch);
// The lifetime of a stored CI status for the worktree whose root path has these bytes:
// 30 + (SipHash-1-3 of the length as 8 little-endian bytes and the bytes) mod 30 seconds.
uint64_t ci_cache_ttl_secs(std::string_view root_path);
// A stored status may stand in for a fetch: same head, younger than the lifetime (a check
// time in the future counts as age 0).
bool ci_cache_is_fresh(const CachedCiStatus& entry, std::string_view current_head, uint64_t now, uint64_t ttl);
bool ci_cache_dir_exists(const std::filesystem::path& common_dir);
std::optional<CachedCiStatus> read_ci_status(const std::filesystem::path& common_dir, std::string_view branch);
void write_ci_status(const std::filesystem::path& common_dir, const CachedCiStatus& entry);
// Every readable entry, newest check first, ties by branch in byte order.
std::vector<CachedCiStatus> list_ci_cache_entries(const std::filesystem::path& common_dir);
std::optional<uint64_t> read_max_pr_number(const std::filesystem::path& common_dir);
// Stores the number unless an equal or larger one is stored.
void record_max_pr_number(const std::filesystem::path& common_dir, uint64_t number);
Result<bool> clear_max_pr_number(const std::filesystem::path& common_dir);

// Summaries.
std::filesystem::path summary_cache_path(const std::filesystem::path& common_dir, std::string_view branch,
                                         std::string_view digest);
std::optional<CachedSummary> read_summary(const std::filesystem::path& common_dir, std::string_view branch,
                                          std::string_view digest);
// Writes the summary under its digest and keeps only the newest file of the branch.
void write_summary(const std::filesystem::path& common_dir, std::string_view digest, const CachedSummary& summary);
// One summary per branch directory (the latest `generated_at`; on equal times the one
// listed later), newest first, ties by branch in byte order.
std::vector<CachedSummary> list_summary_cache_entries(const std::filesystem::path& common_dir);
// Clears every branch directory and removes the emptied ones; the number of files removed.
Result<size_t> clear_summaries(const std::filesystem::path& common_dir);

// Picker previews, all in one directory under one cap.
std::optional<std::vector<CommentEntry>> preview_cache_read_comments(const std::filesystem::path& common_dir,
                                                                     uint64_t number, std::string_view text);
void preview_cache_write_comments(const std::filesystem::path& common_dir, uint64_t number, std::string_view text,
                                  const std::vector<CommentEntry>& comments);
void preview_cache_write_upstream_diff(const std::filesystem::path& common_dir, std::string_view a,
                                       std::string_view b, uint64_t number, const UpstreamDiffCacheEntry& entry);
std::optional<UpstreamDiffCacheEntry> preview_cache_read_upstream_diff(const std::filesystem::path& common_dir,
                                                                       std::string_view a, std::string_view b,
                                                                       uint64_t number);
// "branch-diff-<base>-<head>-<width>.json": a branch's diff against its base at a width.
std::optional<BranchDiffCacheEntry> preview_cache_read_branch_diff(const std::filesystem::path& common_dir,
                                                                   std::string_view base, std::string_view head,
                                                                   uint64_t width);
void preview_cache_write_branch_diff(const std::filesystem::path& common_dir, std::string_view base,
                                     std::string_view head, uint64_t width, const BranchDiffCacheEntry& entry);
// "log-<head>-<width>-<height>.json": the raw log of a head at a pane size, with its statistics.
std::optional<LogCacheEntry> preview_cache_read_log(const std::filesystem::path& common_dir, std::string_view head,
                                                    uint64_t width, uint64_t height);
void preview_cache_write_log(const std::filesystem::path& common_dir, std::string_view head, uint64_t width,
                             uint64_t height, const LogCacheEntry& entry);
Result<size_t> clear_preview_cache(const std::filesystem::path& common_dir);

}  // namespace qv::cache
