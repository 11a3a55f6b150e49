#pragma once
// The seven kinds of git answers kept across runs: answers about pairs of commits, which
// never change for the same ids, so they never expire; each kind is capped at 5000 entries.
//
// Keys are object ids only (40 or 64 hex digits, or `<parent>+<tree>` for a state written
// as a tree): a name that is not one never reaches a key, so moving a branch can never
// read a stale answer. Such a request is a miss and is not stored.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cache/store.hpp"
#include "errors/error.hpp"

namespace qv::cache {

inline constexpr std::string_view kMergeTreeConflicts = "merge-tree-conflicts";
inline constexpr std::string_view kMergeAddProbe = "merge-add-probe";
inline constexpr std::string_view kIsAncestor = "is-ancestor";
inline constexpr std::string_view kHasAddedChanges = "has-added-changes";
inline constexpr std::string_view kDiffStats = "diff-stats";
inline constexpr std::string_view kAheadBehind = "ahead-behind";
inline constexpr std::string_view kMergeBase = "merge-base";
// In the order they are counted and cleared.
inline constexpr std::array<std::string_view, 7> kGitResultKinds = {
    kMergeTreeConflicts, kMergeAddProbe, kIsAncestor, kHasAddedChanges, kDiffStats, kAheadBehind, kMergeBase};
inline constexpr size_t kGitResultCap = 5000;

// Would merging a branch into a target change the target's tree, and did the squash-merge
// test find the branch's diff on the target (meaningful only when it would).
struct MergeProbeResult {
  bool would_merge_add = true;
  bool is_patch_id_match = false;
  bool operator==(const MergeProbeResult&) const = default;
};

// Added and deleted line counts.
struct LineDiff {
  uint64_t added = 0;
  uint64_t deleted = 0;
  bool operator==(const LineDiff&) const = default;
};

// (ahead, behind).
using AheadBehind = std::pair<uint64_t, uint64_t>;

// 40 or 64 hexadecimal digits, either case.
bool is_object_id(std::string_view text);
// An object id, or `<id>+<id>`.
bool is_key_part(std::string_view text);
// "<a>-<b>.json" in the order given; none when a part is not a key part.
std::optional<std::string> ordered_key(std::string_view a, std::string_view b);
// The same with the bytewise smaller text first.
std::optional<std::string> unordered_key(std::string_view x, std::string_view y);

// Every accessor takes the git common directory that holds the cache.
std::optional<bool> lookup_is_ancestor(const std::filesystem::path& common_dir, std::string_view a, std::string_view b);
void store_is_ancestor(const std::filesystem::path& common_dir, std::string_view a, std::string_view b, bool value);
std::optional<bool> lookup_has_added_changes(const std::filesystem::path& common_dir, std::string_view branch,
                                             std::string_view target);
void store_has_added_changes(const std::filesystem::path& common_dir, std::string_view branch, std::string_view target,
                             bool value);
std::optional<MergeProbeResult> lookup_merge_add_probe(const std::filesystem::path& common_dir, std::string_view branch,
                                                       std::string_view target);
void store_merge_add_probe(const std::filesystem::path& common_dir, std::string_view branch, std::string_view target,
                           const MergeProbeResult& result);
std::optional<bool> lookup_merge_conflicts(const std::filesystem::path& common_dir, std::string_view x,
                                           std::string_view y);
void store_merge_conflicts(const std::filesystem::path& common_dir, std::string_view x, std::string_view y,
                           bool value);
// Absent, or the stored merge base (none: the two share no history).
std::optional<std::optional<std::string>> lookup_merge_base(const std::filesystem::path& common_dir,
                                                            std::string_view a, std::string_view b);
void store_merge_base(const std::filesystem::path& common_dir, std::string_view a, std::string_view b,
                      const std::optional<std::string>& value);
std::optional<AheadBehind> lookup_ahead_behind(const std::filesystem::path& common_dir, std::string_view base,
                                               std::string_view head);
void store_ahead_behind(const std::filesystem::path& common_dir, std::string_view base, std::string_view head,
                        AheadBehind counts);
// The JSON value of an ahead/behind entry, for a batch written with `write_many`.
Json ahead_behind_value(AheadBehind counts);
std::optional<LineDiff> lookup_diff_stats(const std::filesystem::path& common_dir, std::string_view base,
                                          std::string_view head);
void store_diff_stats(const std::filesystem::path& common_dir, std::string_view base, std::string_view head,
                      const LineDiff& value);

// The entries of all seven kinds.
size_t count_git_result_entries(const std::filesystem::path& common_dir);
// Clears the seven kinds in order; the first failure is returned and later kinds stay.
Result<size_t> clear_git_result_entries(const std::filesystem::path& common_dir);

}  // namespace qv::cache
