#pragma once
// The documentation texts of the commands (markdown), one constant per help page.

#include <string_view>

namespace qv::cli::docs {

extern const std::string_view kSwitch, kList, kStatusline, kRemove, kMerge;
extern const std::string_view kStep, kCommit, kSquash, kRebase, kPush, kDiff, kCopyIgnored, kEval, kForEach, kPromote,
    kPrune, kRelocate, kTether;
extern const std::string_view kHook;
extern const std::string_view kConfig;

}  // namespace qv::cli::docs
