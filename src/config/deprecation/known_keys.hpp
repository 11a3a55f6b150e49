#pragma once
// The key lists the migrations and key checks compare against, derived once per process
// from the configuration records' descriptions (any thread may build first; the others wait).

#include <string>
#include <vector>

namespace qv::config::deprecation {

// The keys of `[switch.picker]`.
const std::vector<std::string>& switch_picker_keys();
// The keys of the user's `[commit.generation]`, then the project's.
const std::vector<std::string>& commit_generation_keys();

}  // namespace qv::config::deprecation
