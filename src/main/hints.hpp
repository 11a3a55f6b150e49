#pragma once
// Hints that show a command to paste into a shell.

#include <string>
#include <string_view>

#include "output/switch_render.hpp"

namespace qv::output::handlers {

// "To change directory, run {name} switch {branch}" for the name the program was invoked as;
// the branch is quoted for the shell when it needs it.
std::string change_directory_hint(std::string_view branch);

}  // namespace qv::output::handlers
