#pragma once
// Dynamic shell completion: the shell runs the program with COMPLETE set.

#include <string_view>

namespace qv::completion {

// Whether a COMPLETE value asks for completion: anything but unset, empty or "0".
bool is_completion_request(const char* complete);

// Serves a completion request and reports whether it did; start-up ends the run when it
// did. Completion is not available yet: a request fails plainly with exit code 1.
bool handle_completion();

}  // namespace qv::completion
