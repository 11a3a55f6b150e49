#pragma once
// Short relative ages: the one formatter lives in utils (completion shows them too).

#include "utils/age.hpp"

namespace qv::commands::config::state {

using utils::format_age;
using utils::format_age_at;
using utils::format_signed_age;
using utils::format_signed_age_at;

}  // namespace qv::commands::config::state
