#pragma once
// Hints that show a command to paste into a shell.

#include <string>
#include <string_view>

namespace qv::output::handlers {

// "To change directory, run {name} switch {branch}", the command underlined; {name} is the
// name the program was invoked as and the branch is quoted for the shell when it needs it.
std::string change_directory_hint(std::string_view branch);
std::string change_directory_hint(std::string_view branch, std::string_view invoked_name);

}  // namespace qv::output::handlers
