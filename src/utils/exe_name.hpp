#pragma once
// Program names written by Windows tools end in ".exe"; the rules that read names drop it.

#include <string_view>

namespace qv::utils {

// The name without a trailing ".exe" in any case.
std::string_view strip_exe_suffix(std::string_view name);

}  // namespace qv::utils
