#pragma once
// The CI status of a branch on Gitea through `tea api --include`: its open pull request,
// else the combined status of its head commit. An answer counts only when `tea` exits 0
// and its HTTP status line (on stderr) is below 400.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache/records.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "json/table.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::commands::listing::ci_status {

struct GiteaOwner {
  std::string login;  // required
  bool operator==(const GiteaOwner&) const = default;
};
struct GiteaPrRepo {
  GiteaOwner owner;  // required
  bool operator==(const GiteaPrRepo&) const = default;
};
// A pull request's head.
struct GiteaPrBranch {
  std::string ref;  // null rejects
  std::optional<std::string> sha;
  std::optional<GiteaPrRepo> repo;
  bool operator==(const GiteaPrBranch&) const = default;
};
// One element of `repos/{owner}/{repo}/pulls`.
struct GiteaPr {
  std::optional<uint64_t> number;
  std::optional<bool> mergeable;
  std::string html_url;  // required
  GiteaPrBranch head;    // required
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<uint32_t> comments;
  bool operator==(const GiteaPr&) const = default;
};
// `repos/{owner}/{repo}/commits/{sha}/status`.
struct GiteaCombinedStatus {
  std::string state;
  uint32_t total_count = 0;
  bool operator==(const GiteaCombinedStatus&) const = default;
};

const json::Table<GiteaOwner>& json_table(json::Tag<GiteaOwner>);
const json::Table<GiteaPrRepo>& json_table(json::Tag<GiteaPrRepo>);
const json::Table<GiteaPrBranch>& json_table(json::Tag<GiteaPrBranch>);
const json::Table<GiteaPr>& json_table(json::Tag<GiteaPr>);
const json::Table<GiteaCombinedStatus>& json_table(json::Tag<GiteaCombinedStatus>);

}  // namespace qv::commands::listing::ci_status

namespace qv::commands::listing::ci_status::gitea {

std::optional<cache::PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch,
                                               std::string_view head);
std::optional<cache::PrStatus> fetch_commit_status(const git::Repository& repo, const CiBranch& branch,
                                                   std::string_view head);
// Passed, Running, Failed or Error; none without statuses or for an unknown state.
std::optional<cache::CiStatus> query_combined_status(const git::Repository& repo, std::string_view owner,
                                                     std::string_view name, std::string_view commit);
// `tea api --include <path>` in the current worktree's top directory, whatever its exit.
Result<shell_exec::Output> run_tea_api(const git::Repository& repo, const std::string& path);
// The pull request's status, its CI state from the queried commit status.
cache::PrStatus pr_status(const GiteaPr& pr, std::optional<cache::CiStatus> queried, std::string_view head);

}  // namespace qv::commands::listing::ci_status::gitea
