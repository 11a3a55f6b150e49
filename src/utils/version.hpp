#pragma once
// The program's version text.

#include <string_view>

namespace qv::utils {

// The version of this build, as `qv --version` prints it.
std::string_view program_version();

}  // namespace qv::utils
