#pragma once
// The pull-request and merge-request rows of `qv switch --prs`: the open requests the forge's
// tool lists, but those whose head branch the list already shows, each one row sent to the
// finder in one batch, its log and comments tabs fetched ahead. Failures become warnings
// printed after the picker closes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/skeleton_slot.hpp"
#include "errors/error.hpp"
#include "finder/finder.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::picker {

// One open pull request (GitHub) or merge request (GitLab).
struct PrRow {
  std::string title;
  std::string head_branch;
  std::string author;
  std::string body;
  std::optional<std::string> head_commit;
  std::optional<std::string> url;
  cache::PrStatus status;
  std::optional<std::string> updated_at;
  uint32_t number = 0;
  bool draft = false;
  bool gitlab = false;
  bool operator==(const PrRow&) const = default;
};

// `gh pr list --json …` and `glab mr list --output json`, in the tool's order.
Result<std::vector<PrRow>> read_github_listing(std::string_view output);
Result<std::vector<PrRow>> read_gitlab_listing(std::string_view output);

// The record the row's pr tab shows: the status with the row's facts filled in.
cache::PrStatus row_record(const PrRow& row);

// The row's line: in the list's columns (gutter, branch, CI, then the number) when the
// skeleton is known, else the number and the branch.
std::string render_pr_line(const PrRow& row, const std::optional<Skeleton>& skeleton, std::optional<size_t> row_width);

// The header's line while the requests are being listed.
std::string pending_placeholder(const git::Repository& repo);

// One listing run, for the "picker-prs" thread.
struct PrListing {
  std::shared_ptr<PickerContext> context;
  git::Repository repository;
  finder::ItemChannel::Sender rows;
  std::shared_ptr<SkeletonSlot> skeleton;
  std::shared_ptr<std::atomic<bool>> pending;
  uint64_t generation = 0;
};

void list_pull_requests(PrListing listing);

// The finder's rows for the requests, their forge tabs scheduled.
finder::Batch build_pr_rows(std::vector<PrRow> rows, const PickerContext& context, uint64_t generation,
                            const std::optional<Skeleton>& skeleton);

}  // namespace qv::commands::picker
