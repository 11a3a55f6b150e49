#pragma once
// The `args` variable (`kArgsKey`) of an alias or a hook run by hand: the forwarded tokens.

#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::config_expansion {

// The forwarded tokens as a compact JSON array of strings.
Result<std::string> encode_forwarded_args(const std::vector<std::string>& args);

}  // namespace qv::config_expansion
