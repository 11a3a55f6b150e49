/*
 * Turns CI status values into JSON: an object for a cache entry, and schema fragments for the
 * source and review-state words. Both schemas are built from the same string-typed objects. Keys
 * come out in the order they are assigned, because ordered_json keeps insertion order.
 */
#include "commands/list/ci_status/display.hpp"

namespace qv::commands::list::ci_status {

using Json = nlohmann::ordered_json;

std::string_view display_word(cache::CiStatus status) {
  if (status == cache::CiStatus::NoCi) return "no-ci";
  return cache::ci_status_word(status);
}

Json ci_cache_entry_json(std::string_view branch, const cache::CachedCiStatus& entry) {
  Json j = Json::object();
  j["branch"] = std::string(branch);
  // An entry without a status gives null, while a stored NoCi gives "no-ci", so the two stay
  // distinct.
  j["status"] = entry.status ? Json(std::string(display_word(entry.status->ci_status))) : Json(nullptr);
  j["checked_at"] = entry.checked_at;
  j["head"] = entry.head;
  return j;
}

namespace {
// `key` is the schema keyword that limits the string: word("const", "pr") gives
// {"type":"string","const":"pr"}, while "enum" takes an array of words.
Json word(std::string_view key, Json value) {
  Json j = Json::object();
  j["type"] = "string";
  j[std::string(key)] = std::move(value);
  return j;
}
}  // namespace

Json ci_source_schema() {
  Json pr = word("const", "pr");
  pr["description"] = "Pull request or merge request";
  Json branch = word("const", "branch");
  branch["description"] = "Branch workflow/pipeline (no PR/MR)";
  Json j = Json::object();
  j["oneOf"] = Json::array({pr, branch});
  j["description"] =
      "Source of CI status (PR/MR vs branch workflow)\n\nSerialized to JSON as \"pr\" or \"branch\" for "
      "programmatic consumers.";
  return j;
}

Json review_state_schema() {
  Json pending = word("const", "pending");
  pending["description"] = "Review is required before merge (e.g. branch protection) but not given yet";
  Json j = Json::object();
  // pending has its own branch to carry a description; listing it in the enum too would make it
  // match twice, which oneOf rejects.
  j["oneOf"] = Json::array({word("enum", Json::array({"approved", "changes_requested", "draft"})), pending});
  j["description"] =
      "Review state of a PR/MR.\n\nThe vocabulary matches Claude Code's statusline `pr.review_state` field so\nthe "
      "two surfaces never disagree on names. A PR with no review signal at all\n(e.g. GitHub's `reviewDecision` is "
      "empty on repos without required\nreviewers and no reviews) carries `None` on [`PrStatus`], not `Pending`,\nso "
      "unreviewed branches keep their plain CI colors.";
  return j;
}

}  // namespace qv::commands::list::ci_status
