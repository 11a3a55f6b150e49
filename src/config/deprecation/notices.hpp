#pragma once
// The texts people read about deprecated settings: one warning line per change, and the
// hint lines that say how to apply the updates. Every line ends with a newline; styles are
// SGR sequences that the output stream drops when colour is off.

#include <filesystem>
#include <string>

#include "config/deprecation/changes.hpp"

namespace qv::config::deprecation {

// The notice lines of every change of `info`, in order.
std::string print_deprecation_notices(const DeprecationInfo& info);
// After a system file's notices: `qv config update` does not touch it; edit it by hand.
std::string system_file_hint(const std::filesystem::path& path);
// After the first user or project file's notices of a process.
std::string details_hint();

}  // namespace qv::config::deprecation
