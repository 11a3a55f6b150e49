#pragma once
// The records of the list output: the schema-2 envelope with its items, and the schema-1
// row objects. Each schema-2 type has one member table (name, whether always written,
// schema, description, writer) that gives both its JSON form and its definition in the JSON
// Schema document; the builders from list rows live with the list command.
//
//   Json doc = list_json::to_json(envelope);      // printed with output::json::print_json
//   Json schema = list_json::envelope_schema();   // `qv list --print-schema`
//   Json all = list_json::to_json(all_repos);     // `qv list --all-repos --format=json`

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/records.hpp"
#include "config/records/repo_info.hpp"
#include "list_json/tristate.hpp"

namespace qv::list_json {

using Json = nlohmann::ordered_json;
using config::GitRepoInfo;
using TextMap = std::map<std::string, std::string>;  // written in byte order of the keys

// Line-diff statistics; both schemas.
struct JsonDiff {
  uint64_t added = 0;
  uint64_t deleted = 0;
  bool operator==(const JsonDiff&) const = default;
};

// Wire values; each list stands in the order of its words.
enum class JsonMainState { IsMain, WouldConflict, Empty, SameCommit, Integrated, Orphan, Diverged, Ahead, Behind };
enum class JsonOperation { Merge, Rebase, CherryPick, Revert, Bisect };
enum class JsonIntegrationReason { SameCommit, Ancestor, NoAddedChanges, TreesMatch, MergeAddsNothing, PatchIdMatch };
enum class JsonCheckStatus { Passed, Running, Failed };

// Which gated fact families the run requested.
struct Collected {
  bool ci = false;
  bool summary = false;
  bool operator==(const Collected&) const = default;
};

struct JsonRepo {
  std::optional<std::string> default_branch;
  std::optional<GitRepoInfo> forge;
};

struct JsonHead {
  std::string sha;
  std::string short_sha;
  std::optional<std::string> subject;       // null when not loaded
  std::optional<std::string> committed_at;  // RFC 3339 UTC; null when not loaded
};

struct JsonDisplay {
  std::optional<JsonMainState> state;
  std::optional<std::string> symbols;
  std::optional<std::string> statusline;
  TextMap columns;
};

struct JsonReason {
  std::optional<std::string> reason;  // null when git records none
};

struct JsonChanges {
  bool staged = false, modified = false, untracked = false, renamed = false, deleted = false;
  std::optional<bool> conflicted;  // null while unresolved
  std::optional<JsonDiff> diff;    // null while unresolved
};

struct JsonWorktreeV2 {
  std::string path;  // the path's bytes: a path that is no UTF-8 fails the document
  bool main = false, current = false, previous = false, detached = false;
  std::optional<JsonReason> locked;
  std::optional<JsonReason> prunable;
  bool branch_mismatch = false, duplicate_branch = false;
  Tri<JsonOperation> operation;
  std::optional<JsonChanges> changes;  // null while unresolved
};

struct JsonIntegration {
  JsonIntegrationReason reason = JsonIntegrationReason::SameCommit;
};

struct JsonDefaultBranch {
  std::optional<uint64_t> ahead, behind;
  std::optional<JsonDiff> diff;
  std::optional<bool> orphan;
  Tri<JsonIntegration> integration;
  std::optional<bool> merge_conflicts;
};

struct JsonUpstream {
  std::string remote;
  std::optional<std::string> branch;  // always written; null when only the remote is known
  uint64_t ahead = 0, behind = 0;
};

struct JsonPr {
  std::optional<uint64_t> number;
  std::optional<std::string> url;
  std::optional<cache::ReviewState> review;  // left out when none
  std::optional<bool> mergeable;             // false or null
  std::optional<GitRepoInfo> repo;           // left out when none
};

struct JsonChecks {
  std::optional<JsonCheckStatus> status;  // null when a conflicts report masks it
  cache::CiSource source = cache::CiSource::Branch;
  bool stale = false;
};

struct JsonDevServer {
  std::string url;
  std::optional<bool> listening;  // null while unresolved
};

struct JsonItemV2 {
  std::optional<std::string> branch;  // null for a detached worktree
  std::optional<std::string> remote;  // left out when none
  std::optional<JsonHead> head;       // null for an unborn branch
  std::optional<JsonWorktreeV2> worktree;
  Tri<JsonDefaultBranch> default_branch;
  Tri<JsonUpstream> upstream;
  Tri<JsonPr> pr;
  Tri<JsonChecks> checks;
  std::optional<JsonDevServer> dev_server;
  Tri<std::string> summary;
  Tri<std::string> marker;
  TextMap vars;
  JsonDisplay display;
};

struct JsonEnvelope {
  uint32_t schema = 2;
  JsonRepo repo;
  Collected collected;
  std::vector<JsonItemV2> items;
};

// One repository of `qv list --all-repos --format=json`: where it is and its list's items.
struct JsonRepositoryItems {
  std::string path;
  std::vector<JsonItemV2> items;
  std::optional<std::string> error;  // --watch: why it can no longer be read (its items then empty)
};

// The document of `qv list --all-repos --format=json`: one member per repository.
struct JsonAllRepos {
  uint32_t schema = 2;
  std::vector<JsonRepositoryItems> repositories;
};

// The line `qv list --watch --format=json` writes for a repository it can no longer read
// (deleted or moved): where it was and why.
struct JsonUnreadable {
  uint32_t schema = 2;
  std::string path;
  std::string error;
};

// The wire words, shared by both schemas.
std::string_view wire_word(JsonMainState state);
std::string_view wire_word(JsonOperation operation);

// The schema-2 document.
Json to_json(const JsonEnvelope& envelope);
Json to_json(const JsonAllRepos& document);
Json to_json(const JsonUnreadable& line);
// The JSON Schema document of schema 2 (the envelope of one repository, or the document of
// every recorded one), every object's keys sorted by their bytes.
Json envelope_schema();

// The schema fragments of the CI enumerations.
Json ci_source_schema();
Json review_state_schema();

// Schema 1: one object per row, nothing ever null but `branch`.
struct JsonCommit {
  std::string sha, short_sha, message;
  int64_t timestamp = 0;
};
struct JsonWorkingTree {
  bool staged = false, modified = false, untracked = false, renamed = false, deleted = false;
  std::optional<JsonDiff> diff;
};
struct JsonMain {
  uint64_t ahead = 0, behind = 0;
  std::optional<JsonDiff> diff;
};
struct JsonRemote {
  std::string name, branch;
  uint64_t ahead = 0, behind = 0;
};
struct JsonWorktree {
  std::optional<std::string> state, reason;
  bool detached = false;
};
struct JsonCi {
  std::string status;  // "passed", "running", "failed", "conflicts", "no-ci", "error"
  cache::CiSource source = cache::CiSource::Branch;
  std::optional<uint64_t> number;
  bool stale = false;
  std::optional<std::string> url;
  std::optional<GitRepoInfo> repo;
  std::optional<cache::ReviewState> review_state;
};
struct JsonItem {
  std::optional<std::string> branch;
  std::optional<std::string> path;  // the path's bytes
  std::string kind;                 // "worktree" or "branch"
  JsonCommit commit;
  std::optional<JsonWorkingTree> working_tree;
  std::optional<std::string> main_state, integration_reason, operation_state;
  std::optional<JsonMain> main;
  std::optional<JsonRemote> remote;
  std::optional<JsonWorktree> worktree;
  bool is_main = false, is_current = false, is_previous = false;
  std::optional<JsonCi> ci;
  std::optional<GitRepoInfo> repo;  // also gives `repo_url`
  std::optional<std::string> url;
  std::optional<bool> url_active;
  std::optional<std::string> summary, statusline, symbols, marker;
  TextMap vars, columns;
};

Json to_json(const JsonCi& ci);
Json to_json(const JsonItem& item);
Json to_json(const std::vector<JsonItem>& items);

}  // namespace qv::list_json
