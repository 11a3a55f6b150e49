/*
 * Converts result records into ordered JSON and prints them as a single document on stdout. Each
 * to_json overload decides from the record's action or outcome, where it has one, which keys
 * appear; print_json then serialises the whole text before writing any of it, so a value that
 * cannot be serialised leaves stdout untouched. Key order in the output is the order of the
 * assignments.
 */
#include "output/json.hpp"

#include <cerrno>

#include "json/writer.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"

namespace qv::output::json {

// Does a full trial write and throws the text away, so the cost grows with the size of the value.
bool writable(const Json& value) { return qv::json::write(value, qv::json::Layout::Compact).ok(); }

void leave_out_unwritable(Json& members, const std::function<std::string(size_t)>& name) {
  Json kept = Json::array();
  // Kept members go to a second array instead of being erased in place, so i remains the original
  // index that name expects.
  for (size_t i = 0; i < members.size(); ++i) {
    if (writable(members[i])) {
      kept.push_back(std::move(members[i]));
      continue;
    }
    eprintln(styling::warning_message("Left " + styling::bold(name(i)) + " out of the JSON: " +
                                      std::string(qv::json::kInvalidPathText)));
  }
  members = std::move(kept);
}

Result<std::string> serialize(const Json& value) {
  auto text = qv::json::write(value, qv::json::Layout::Pretty);
  if (!text) return std::move(text).error().context("Failed to serialize to JSON");
  return text;
}

Result<void> print_json(const Json& value) {
  QV_TRY(std::string text, serialize(value));
  text += '\n';
  switch (write_stdout(text)) {
    case WriteStatus::Ok:
    // A reader that stops early, such as head, has closed the pipe on purpose, so this is not an
    // error.
    case WriteStatus::BrokenPipe:
      return ok();
    case WriteStatus::Failed:
      // errno still belongs to the failed write here; a call placed in between could change it.
      fatal_write_error("stdout", errno);
  }
  return ok();
}

std::string path_text(const std::filesystem::path& p) { return p.native(); }

Json to_json(const SwitchJson& v) {
  // A default Json is null and turns into an object at the first keyed assignment.
  Json j;
  j["action"] = v.action;
  if (v.branch) j["branch"] = *v.branch;
  j["path"] = path_text(v.path);
  // For "existing" or "already_at" these keys are missing altogether, even if the record's fields
  // are filled.
  if (v.action == "created") {
    j["created_branch"] = v.created_branch;
    if (v.base_branch) j["base_branch"] = *v.base_branch;
    if (v.from_remote) j["from_remote"] = *v.from_remote;
  }
  return j;
}

Json to_json(const MergeJson& v) {
  Json j;
  j["branch"] = v.branch;
  j["target"] = v.target;
  j["committed"] = v.committed;
  j["squashed"] = v.squashed;
  j["rebased"] = v.rebased;
  j["merged"] = v.merged;
  // The key is written in each case, with null for undecided, so readers can tell that from false.
  j["removed"] = v.removed ? Json(*v.removed) : Json(nullptr);
  return j;
}

Json to_json(const PushJson& v) {
  Json j;
  j["target"] = v.target;
  j["commits"] = v.commits;
  j["outcome"] = v.outcome;
  if (v.outcome == "merge_commit" && v.merge_sha) j["merge_sha"] = *v.merge_sha;
  return j;
}

Json to_json(const SquashJson& v) {
  Json j;
  j["outcome"] = v.outcome;
  // Outcomes other than the two tested here give a document with "outcome" alone.
  if (v.outcome == "squashed") {
    j["commit"] = v.commit;
    j["message"] = v.message;
    j["stage_mode"] = v.stage_mode;
  } else if (v.outcome == "no_commits_ahead") {
    j["target"] = v.target;
  }
  return j;
}

Json to_json(const RelocateJson& v) {
  Json j;
  j["dry_run"] = v.dry_run;
  // Created before the loop so that an empty list prints as [] and not as null or a missing key;
  // the same holds for the two arrays below.
  j["entries"] = Json::array();
  for (const auto& e : v.entries)
    j["entries"].push_back(Json{{"branch", e.branch}, {"from", path_text(e.from)}, {"to", path_text(e.to)}});
  j["skipped"] = Json::array();
  for (const auto& s : v.skipped) j["skipped"].push_back(Json{{"branch", s.branch}, {"reason", s.reason}});
  j["commits"] = Json::array();
  for (const auto& c : v.commits)
    j["commits"].push_back(Json{{"branch", c.branch},
                                {"path", path_text(c.path)},
                                {"commit", c.commit},
                                {"message", c.message},
                                {"stage_mode", c.stage_mode}});
  return j;
}

Result<void> print_push_result(const std::optional<PushJson>& result, bool json_requested, Result<void> carried) {
  // The record is converted even when JSON was not requested; print_then makes that decision.
  return print_then(result ? std::optional<Json>(to_json(*result)) : std::nullopt, json_requested, std::move(carried));
}

Result<void> print_squash_result(const std::optional<SquashJson>& result, bool json_requested, Result<void> carried) {
  return print_then(result ? std::optional<Json>(to_json(*result)) : std::nullopt, json_requested, std::move(carried));
}

Json hint_list(const std::vector<std::string>& names) {
  Json j = Json::array();
  for (const auto& n : names) j.push_back(n);
  return j;
}

}  // namespace qv::output::json
