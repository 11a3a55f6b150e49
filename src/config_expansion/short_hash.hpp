#pragma once
// The template filter's hash is the toolkit's: file names need it in a layer below
// configuration, so it is defined in utils and named here for the template layer.

#include "utils/hash.hpp"

namespace qv::config_expansion {

using utils::short_hash;
using utils::siphash13;

}  // namespace qv::config_expansion
