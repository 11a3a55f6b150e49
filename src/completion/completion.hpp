#pragma once
// Dynamic shell completion: the shell runs the program with COMPLETE set to its name, for
// its registration script (no words after "--") or for the candidates of one Tab press.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "completion/candidates.hpp"

namespace qv::completion {

// Whether a COMPLETE value asks for completion: anything but unset, empty or "0".
bool is_completion_request(const char* complete);

// The words of a completion request: the arguments after the first "--" (none without one).
std::vector<std::string> request_words(const std::vector<std::string>& args);

// The cursor variable's value: the position of the word under the cursor (decimal, an
// optional "+"); none when unset, empty or not such a number.
std::optional<size_t> cursor_from(const char* value);

// The name a registration is written for: `requested` (QUORVEL_COMPLETE_NAME) when it is a
// valid command name, else `invoked` when it is one, else "qv".
std::string registration_name(const char* requested, const std::string& invoked);

// The registration script for the shell COMPLETE names (its file stem: bash, elvish, fish,
// pwsh/powershell/powershell_ise, zsh), or none.
std::optional<std::string> registration_script(std::string_view complete, std::string_view name);

// The answer as the shell reads it: the candidates joined by `separator`, each followed by
// its help for zsh (":", value and help escaped), fish and nu (a tab).
std::string format_candidates(std::string_view shell, const std::vector<Candidate>& candidates,
                              std::string_view separator);

// Answers a completion request and reports whether this run was one (the caller then ends
// with exit code 0); false without touching anything when COMPLETE asks for none.
// `args` are the process's arguments, the program path first.
bool handle_completion(const std::vector<std::string>& args);

}  // namespace qv::completion
