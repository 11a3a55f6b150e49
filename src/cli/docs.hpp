#pragma once
// The documentation texts (markdown) that `--help` shows after the options, rendered for the
// terminal by the help display. The command pages are in cli/docs/.

#include <string>
#include <string_view>

namespace qv::cli {

// The documentation of the command at `path` ("" for the root, "switch", "step commit", ...);
// empty when it has none.
std::string documentation(std::string_view path);

}  // namespace qv::cli
