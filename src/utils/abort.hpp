#pragma once
// Stopping the program on a broken invariant.

#include <string_view>

namespace qv::utils {

// Prints the message and a line feed to stderr and aborts.
[[noreturn]] void abort_with(std::string_view message);

}  // namespace qv::utils
