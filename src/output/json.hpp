#pragma once
// JSON results on stdout: one pretty document (two-space indent) and a line feed, written in
// one write. A closed stdout pipe is success; any other write failure stops the program with
// "failed printing to stdout: {error}" and exit code 1.
//
//   QV_TRY_VOID(output::json::print_json(output::json::to_json(switch_json)));

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace qv::output::json {

using Json = nlohmann::ordered_json;

// The document as printed (without the final line feed), or "Failed to serialize to JSON".
Result<std::string> serialize(const Json& value);
Result<void> print_json(const Json& value);

// Prints `result` when JSON was requested and a result exists, then hands back `carried`
// (the step's own success or failure); a printing failure replaces it.
inline Result<void> print_then(const std::optional<Json>& result, bool json_requested, Result<void> carried) {
  if (json_requested && result) {
    auto printed = print_json(*result);
    if (!printed) return printed;
  }
  return carried;
}

// Path text for a document; invalid UTF-8 is refused at serialisation.
std::string path_text(const std::filesystem::path& p);

// Whether the value can be written: every path in it is UTF-8.
bool writable(const Json& value);
// Leaves out of the array `members` each member that cannot be written, warning on stderr
// "Left <name> out of the JSON: path contains invalid UTF-8 characters" with `name(i)` (the
// member's original index), its path as shown on a terminal: one such path costs its own
// member, never the document.
void leave_out_unwritable(Json& members, const std::function<std::string(size_t)>& name);

struct SwitchJson {
  std::string action;  // "already_at", "existing", "created"
  std::optional<std::string> branch;
  std::filesystem::path path;
  bool created_branch = false;  // written only with "created"
  std::optional<std::string> base_branch;
  std::optional<std::string> from_remote;
};

struct MergeJson {
  std::string branch;
  std::string target;
  bool committed = false, squashed = false, rebased = false, merged = false;
  std::optional<bool> removed;  // null until the removal step decides
};

struct PushJson {
  std::string target;
  uint64_t commits = 0;
  std::string outcome;  // "fast_forwarded", "up_to_date", "merge_commit"
  std::optional<std::string> merge_sha;  // only with "merge_commit"
};

struct SquashJson {
  std::string outcome;  // "squashed", "no_commits_ahead", "already_single_commit", "no_net_changes"
  std::string commit, message, stage_mode;  // "squashed"
  std::string target;                       // "no_commits_ahead"
};

struct RelocateMove {
  std::string branch;
  std::filesystem::path from, to;
};
struct RelocateSkip {
  std::string branch;
  std::string reason;  // "locked", "uncommitted", "unmerged", "target_is_worktree", …
};
struct RelocateCommit {
  std::string branch;
  std::filesystem::path path;
  std::string commit, message, stage_mode;
};
struct RelocateJson {
  bool dry_run = false;
  std::vector<RelocateMove> entries;
  std::vector<RelocateSkip> skipped;
  std::vector<RelocateCommit> commits;
};

// `print_then` of a push's or a squash's record: printed when JSON was requested and the
// step produced one (also before its error), then `carried` handed back.
Result<void> print_push_result(const std::optional<PushJson>& result, bool json_requested, Result<void> carried);
Result<void> print_squash_result(const std::optional<SquashJson>& result, bool json_requested, Result<void> carried);

Json to_json(const SwitchJson& v);
Json to_json(const MergeJson& v);
Json to_json(const PushJson& v);
Json to_json(const SquashJson& v);
Json to_json(const RelocateJson& v);
// `qv config state hints`: the names as an array ("[]" when empty).
Json hint_list(const std::vector<std::string>& names);

}  // namespace qv::output::json
