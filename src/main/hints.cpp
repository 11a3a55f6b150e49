/*
 * Supplies the invoked program's name to the two-argument change_directory_hint overload.
 */
#include "main/hints.hpp"

#include "main/startup.hpp"

namespace qv::output::handlers {

std::string change_directory_hint(std::string_view branch) {
  return change_directory_hint(branch, main::binary_name());
}

}  // namespace qv::output::handlers
