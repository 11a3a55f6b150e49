/*
 * Defines the two process-wide cells, once each, so that all users share them.
 */
#include "config/loading/overrides.hpp"

namespace qv::config {

sync::ProcessCell<std::filesystem::path> CONFIG_PATH_OVERRIDE;
sync::ProcessCell<std::vector<std::string>> CONFIG_SET_OVERRIDES;

}  // namespace qv::config
