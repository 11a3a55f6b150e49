#pragma once
// The approvals file `approvals.toml`: per project identifier (or `*` pattern), the project
// command templates the user approved. Unlike the configuration files it refuses every key it
// does not know ("unknown field `x`, expected `projects`").
//
//   [projects."github.com/o/r"]
//   approved-commands = [
//       "npm ci",
//   ]

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/describe/read.hpp"

namespace qv::config {

struct ApprovedProject {
  std::vector<std::string> approved_commands;  // as written, in file order, repeats kept
  bool operator==(const ApprovedProject&) const = default;
};

struct Approvals {
  std::map<std::string, ApprovedProject> projects;  // ordered by identifier bytes

  static ReadResult<Approvals> from_text(std::string_view text);
  static ReadResult<Approvals> deserialize(const toml::Document& doc);
  bool operator==(const Approvals&) const = default;
};

}  // namespace qv::config

namespace qv::config::describe {
template <> const RecordDesc& record_of<ApprovedProject>();
template <> const RecordDesc& record_of<Approvals>();
}  // namespace qv::config::describe
