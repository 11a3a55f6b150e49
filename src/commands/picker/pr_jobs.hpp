#pragma once
// The forge-backed preview jobs, counted in the orchestrator's in-flight work: a pull-request
// row's log (tab 4) and comments (tab 8), and a list row's comments once its pull request is
// known. Each checks its generation and the cache first, stores what it fetched or a line
// saying it could not, and is done.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/picker/preview_orchestrator.hpp"

namespace qv::commands::picker {

struct PrLogInputs {
  std::string head_branch;
  std::optional<std::string> head_commit;
  size_t width = 0, height = 0;
};

struct CommentsInputs {
  std::optional<std::string> version;  // the request's update time
  size_t width = 0;
};

// For a pull-request row: its key carries the number and the forge.
void precompute_pr_log(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                       const RowKey& row, PrLogInputs inputs);
void precompute_comments(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                         const RowKey& row, CommentsInputs inputs);
// For a list row whose pull request `number` is known: the forge is the repository's.
void precompute_branch_comments(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                                const RowKey& row, uint64_t number, CommentsInputs inputs);

}  // namespace qv::commands::picker
