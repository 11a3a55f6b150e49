/*
 * Builds the JSON document for a listing of project commands, computing the overall state from the
 * commands at conversion time instead of storing it.
 */
#include "output/approvals_json.hpp"

#include <algorithm>

namespace qv::output::json {

std::string ApprovalsListing::state() const {
  // Has to come before the scan: any_of over an empty list is false, so no commands at all would
  // otherwise report "approved".
  if (commands.empty()) return "no_commands";
  bool any_unapproved = std::any_of(commands.begin(), commands.end(), [](const ApprovalCommand& c) { return !c.approved; });
  return any_unapproved ? "approval_required" : "approved";
}

Json to_json(const ApprovalsListing& listing) {
  Json doc = Json::object();
  doc["state"] = listing.state();
  Json commands = Json::array();
  for (const auto& c : listing.commands) {
    Json item = Json::object();
    item["phase"] = c.phase;
    if (c.name) item["name"] = *c.name;
    item["template"] = c.template_;
    item["approved"] = c.approved;
    commands.push_back(std::move(item));
  }
  doc["commands"] = std::move(commands);
  doc["stale"] = listing.stale;
  return doc;
}

}  // namespace qv::output::json
