#pragma once
// What `qv config show` prints for a file with deprecated settings (its notices, how to apply
// them and the proposed diff), and the diff `qv config update` shows before it rewrites a
// file. Text only: no file of the user's is touched.

#include <string>
#include <string_view>

#include "config/deprecation/changes.hpp"

namespace qv::config::deprecation {

// The notices, the apply hint, and (when the file can be updated from here) the diff
// between `current_text` and its migrated text.
std::string print_update_hint(const DeprecationInfo& info, std::string_view current_text);
// `git diff --no-index` of the two texts, run on two files in a private temporary directory
// (mode 0700) as `<label>/current` and `<label>/migrated`; empty when they do not differ. A
// failure is shown in the text ("Could not render the proposed diff"), never returned.
std::string show_migration_diff(std::string_view current_text, std::string_view migrated_text, std::string_view label);

}  // namespace qv::config::deprecation
