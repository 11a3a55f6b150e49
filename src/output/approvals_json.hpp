#pragma once
// The document `qv config approvals list --format=json` prints: whether the project's
// commands are approved, each command, and the approvals no longer used.

#include <optional>
#include <string>
#include <vector>

#include "output/json.hpp"

namespace qv::output::json {

struct ApprovalCommand {
  std::string phase;                // "post-start", "alias", "commit-template-append"
  std::optional<std::string> name;  // left out when the command has none
  std::string template_;
  bool approved = false;
};

struct ApprovalsListing {
  std::vector<ApprovalCommand> commands;
  std::vector<std::string> stale;
  // "no_commands", "approval_required" or "approved".
  std::string state() const;
};

// Keys in the order state, commands, stale; a command's keys phase, name, template, approved.
Json to_json(const ApprovalsListing& listing);

}  // namespace qv::output::json
