#pragma once
// The name the program was started under, from the first element of its argument list.

#include <string>
#include <vector>

namespace qv::cli {

// Keeps the process's argument list for the functions below (the entry point calls it once).
void record_program_args(std::vector<std::string> args);

// The file name of argv[0] (invalid UTF-8 replaced) without a trailing ".exe" in any case;
// "qv" when there is no argument list or nothing remains.
std::string binary_name();
// argv[0] as typed, with "/" between its components; "qv" without an argument list.
std::string invoked_as();
// Whether argv[0] holds a "/" or "\".
bool invoked_with_path();

// The rules above for a given argv[0] (none: no argument list).
std::string binary_name_of(const std::string* argv0);
std::string invoked_as_of(const std::string* argv0);
bool invoked_with_path_of(const std::string* argv0);

}  // namespace qv::cli
