#pragma once
// Installing the logging pipeline of a run, and the verbosity taken from the environment.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::logging {

// `QUORVEL_VERBOSE` as a verbosity: a decimal 0..255, white space around it ignored and an
// optional "+"; anything else (or an unset variable, or one that is not UTF-8) is 0.
std::uint8_t parse_verbosity(std::string_view text);
std::uint8_t verbosity_from_env();

}  // namespace qv::logging
