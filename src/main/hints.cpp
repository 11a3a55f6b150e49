#include "main/hints.hpp"

#include <fmt/format.h>

#include "main/startup.hpp"
#include "path/path.hpp"

namespace qv::output::handlers {

std::string change_directory_hint(std::string_view branch, std::string_view invoked_name) {
  return fmt::format("To change directory, run \x1b[4m{} switch {}\x1b[24m", invoked_name, path::shell_quote(branch));
}

std::string change_directory_hint(std::string_view branch) {
  return change_directory_hint(branch, main::binary_name());
}

}  // namespace qv::output::handlers
