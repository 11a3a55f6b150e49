/*
 * Hands out the build's QV_VERSION text as a string view.
 */
#include "utils/version.hpp"

namespace qv::utils {

std::string_view program_version() { return QV_VERSION; }

}  // namespace qv::utils
