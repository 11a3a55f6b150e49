#pragma once
// Fitting a change into a prompt: the diffstat keeps 200 lines; a diff over 100000 bytes
// loses its lock files and, when that is not enough, is shortened file by file.
//
//   auto fitted = llm::prepare_diff(diff, stat);   // fitted.diff, fitted.diffstat

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::llm {

inline constexpr size_t kDiffstatLineLimit = 200;
inline constexpr size_t kDiffBudget = 100000;  // bytes
inline constexpr size_t kLinesPerFile = 50;
inline constexpr size_t kLineLengthLimit = 500;  // bytes

struct PreparedDiff {
  std::string diff;
  std::string diffstat;
};

// Linear in the size of both texts; a diff within the budget is returned unchanged.
PreparedDiff prepare_diff(std::string_view diff, std::string_view diffstat);

// The path of a file chunk's header line ("diff --git a/x b/x", line ending included or
// not): what follows the first ` "b/` (less a closing quote) or else the first ` b/`;
// empty when neither is there.
std::string_view chunk_path(std::string_view header_line);
// Whether a path names a lock file of a package manager (compared case-sensitively).
bool is_lock_file(std::string_view path);

}  // namespace qv::llm
