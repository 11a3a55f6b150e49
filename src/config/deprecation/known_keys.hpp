#pragma once
// The known-key lists of the key checks: the record's keys followed by the two older hook
// names ("pre-create", "post-create"), which count as known everywhere since the deprecation
// pass renames them without a notice. Built once per process on first use.

#include <string>
#include <string_view>
#include <vector>

namespace qv::config::deprecation {

// The top-level keys of a user or system file.
const std::vector<std::string>& user_config_keys();
// The top-level keys of a project file.
const std::vector<std::string>& project_config_keys();
// The keys of one `[projects."<id>"]` entry.
const std::vector<std::string>& project_override_keys();

bool has_key(const std::vector<std::string>& keys, std::string_view key);

}  // namespace qv::config::deprecation
