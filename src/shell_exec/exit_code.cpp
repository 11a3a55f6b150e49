/*
 * Turns an error chain into the process exit code. An interrupt found anywhere in the chain comes
 * first, then the code of the first link that decides one, then 1. An interrupt by signal 2 thus
 * gives 130, even when an outer link carries another code.
 */
#include "shell_exec/exit_code.hpp"

#include "errors/chain.hpp"
#include "app_error/app_error.hpp"
#include "shell_exec/command_error.hpp"
#include "errors/signal_exit.hpp"

namespace qv::errors {

namespace {
bool interrupting(std::optional<int32_t> s) { return s && (*s == 2 || *s == 15); }
}  // namespace

std::optional<int32_t> interrupt_exit_signal(const Error& error) {
  auto links = chain_links(error);
  for (const auto& link : links) {
    auto* app = link.as<app_error::AppError>();
    if (!app) continue;
    std::optional<int32_t> candidate;
    if (auto* i = app->as<app_error::AppError::Interrupted>()) {
      candidate = i->signal;
    } else if (auto* c = app->as<app_error::AppError::ChildProcessExited>()) {
      // A recorded cancellation outranks the signal that physically ended the child.
      candidate = c->cancellation ? c->cancellation : c->physical_signal;
    }
    if (interrupting(candidate)) return candidate;
  }
  for (const auto& link : links) {
    if (auto* c = link.as<CommandError>()) {
      if (interrupting(c->signal)) return c->signal;
      // Only the first CommandError counts; deeper ones are not looked at. This pass runs after
      // the whole chain was searched for an AppError.
      break;
    }
  }
  return std::nullopt;
}

namespace {
std::optional<int32_t> carried_code(const Error& error) {
  for (size_t i = 0; i < error.depth(); ++i) {
    const app_error::AppError* app = error.link_as<app_error::AppError>(i);
    if (!app) {
      if (auto* hook = error.link_as<app_error::HookErrorWithHint>(i)) app = &hook->inner;
    }
    if (!app) continue;
    if (auto* c = app->as<app_error::AppError::ChildProcessExited>()) return c->code;
    // The hook's own error is a chain of its own, and its answer is final, even when it carries no
    // code.
    if (auto* h = app->as<app_error::AppError::HookCommandFailed>()) return carried_code(h->error);
    // Ends the search without a code, so exit_code_for falls through to 1.
    if (app->as<app_error::AppError::CommandNotApproved>()) return std::nullopt;
    if (auto* a = app->as<app_error::AppError::AlreadyDisplayed>()) return a->exit_code;
    if (auto* in = app->as<app_error::AppError::Interrupted>()) return errors::signal_exit_code(in->signal);
  }
  return std::nullopt;
}
}  // namespace

std::optional<int32_t> error_exit_code(const Error& error) { return carried_code(error); }

int exit_code_for(const Error& error) {
  if (auto s = interrupt_exit_signal(error)) return errors::signal_exit_code(*s);
  if (auto c = error_exit_code(error)) return *c;
  return 1;
}

}  // namespace qv::errors
