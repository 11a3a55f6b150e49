/*
 * Ends the process; stderr is flushed first because abort need not do it.
 */
#include "utils/abort.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv::utils {

void abort_with(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv::utils
