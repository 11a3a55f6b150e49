#pragma once
// The CI status of a branch on Azure DevOps through `az`: its active pull request's merge
// state, else the state of the pipeline run listed for the branch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache/records.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "json/table.hpp"

namespace qv::commands::listing::ci_status {

struct AzPrProject {
  std::string name;  // required
  bool operator==(const AzPrProject&) const = default;
};
struct AzPrRepository {
  std::string name;     // required
  AzPrProject project;  // required
  bool operator==(const AzPrRepository&) const = default;
};
struct AzCommitRef {
  std::optional<std::string> commit_id;  // key `commitId`
  bool operator==(const AzCommitRef&) const = default;
};
// One element of `az repos pr list`.
struct AzPrListEntry {
  uint32_t pull_request_id = 0;  // required
  std::optional<std::string> merge_status;
  std::optional<AzCommitRef> last_merge_source_commit;
  AzPrRepository repository;  // required
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool operator==(const AzPrListEntry&) const = default;
};
// One element of `az pipelines runs list`.
struct AzPipelineRun {
  uint32_t id = 0;  // required
  std::optional<std::string> status;
  std::optional<std::string> result;
  std::optional<std::string> source_version;
  bool operator==(const AzPipelineRun&) const = default;
};

const json::Table<AzPrProject>& json_table(json::Tag<AzPrProject>);
const json::Table<AzPrRepository>& json_table(json::Tag<AzPrRepository>);
const json::Table<AzCommitRef>& json_table(json::Tag<AzCommitRef>);
const json::Table<AzPrListEntry>& json_table(json::Tag<AzPrListEntry>);
const json::Table<AzPipelineRun>& json_table(json::Tag<AzPipelineRun>);

}  // namespace qv::commands::listing::ci_status

namespace qv::commands::listing::ci_status::azure {

inline constexpr std::string_view kLogTarget = "quorvel::commands::list::ci_status::azure";

std::optional<cache::PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch,
                                               std::string_view head);
std::optional<cache::PrStatus> fetch_pipeline_status(const git::Repository& repo, const CiBranch& branch,
                                                     std::string_view head);
cache::PrStatus pr_status(const AzPrListEntry& pr, const AzureRepoContext& context, std::string_view head);
cache::PrStatus run_status(const AzPipelineRun& run, const AzureRepoContext& context, std::string_view head);

}  // namespace qv::commands::listing::ci_status::azure
