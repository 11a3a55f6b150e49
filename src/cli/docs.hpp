#pragma once
// The documentation texts (markdown) that `--help` shows after the options. The texts of the
// commands are filled in by the help system's own table; the root's block lives here.

#include <string>
#include <string_view>

namespace qv::cli {

// The documentation of the command at `path` ("" for the root, "switch", "step commit", ...);
// empty when it has none.
std::string documentation(std::string_view path);

}  // namespace qv::cli
