#pragma once
// The words of the completion request being answered, for the value completers. One per
// thread; set and taken by the request, only read while the engine runs.

#include <optional>
#include <string>
#include <vector>

#include "errors/hook_kinds.hpp"

namespace qv::completion {

struct CompletionContext {
  std::vector<std::string> words;          // every word after "--", also those after the cursor
  std::optional<errors::HookType> hook_type;  // named by `hook <type>` before the cursor
};

// Stores a copy, replacing any earlier context of the thread.
void set_completion_context(std::vector<std::string> words, std::optional<errors::HookType> hook_type);
// Removes the thread's context and gives it back.
std::optional<CompletionContext> take_completion_context();
// The thread's context, or null outside a request.
const CompletionContext* completion_context();
// Whether the request's words hold "--create" or "-c" (a new branch name is being typed).
bool words_request_creation();

}  // namespace qv::completion
