#pragma once
// What the commit commands stage first. The words in TOML and on the command line are
// "all", "tracked" and "none", in this order.

#include <cstdint>

namespace qv::config {

enum class StageMode : uint8_t { All, Tracked, None };

}  // namespace qv::config
