#pragma once
// What a commit stages first; the configuration values "all", "tracked" and "none".

#include <cstdint>

namespace qv::config {

enum class StageMode : uint8_t { All, Tracked, None };

}  // namespace qv::config
