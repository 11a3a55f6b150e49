#pragma once
// The global options' process-wide cells, as start-up and dispatch name them; they live with
// configuration loading so that completion, which runs before start-up, stores them too.

#include "config/loading/global_options.hpp"

namespace qv::main {

using config::apply_global_options;
using config::CONFIG_PATH_OVERRIDE;
using config::CONFIG_SET_OVERRIDES;
using config::DIRECTORY_OVERRIDE;
using config::suppress_config_warnings;

}  // namespace qv::main
