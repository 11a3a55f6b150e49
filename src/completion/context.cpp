/*
 * Keeps the request being answered in one thread-local slot, so that completers reach its words
 * and hook type without extra parameters.
 */
#include "completion/context.hpp"

#include <algorithm>

namespace qv::completion {
namespace {
thread_local std::optional<CompletionContext> COMPLETION_CONTEXT;
}  // namespace

void set_completion_context(std::vector<std::string> words, std::optional<errors::HookType> hook_type) {
  COMPLETION_CONTEXT = CompletionContext{std::move(words), hook_type};
}

std::optional<CompletionContext> take_completion_context() {
  auto out = std::move(COMPLETION_CONTEXT);
  // Moving from an optional leaves it engaged; without the reset the slot would still pass for a
  // live context.
  COMPLETION_CONTEXT.reset();
  return out;
}

// The pointer leads into the slot and must not be kept after the context is taken.
const CompletionContext* completion_context() { return COMPLETION_CONTEXT ? &*COMPLETION_CONTEXT : nullptr; }

bool words_request_creation() {
  if (!COMPLETION_CONTEXT) return false;
  const auto& w = COMPLETION_CONTEXT->words;
  return std::any_of(w.begin(), w.end(), [](const std::string& s) { return s == "--create" || s == "-c"; });
}

}  // namespace qv::completion
