/*
 * Turns each process-level outcome into two strings: a short plain text and the block printed when
 * it ends the run. Every alternative of the variant has its own Spec specialization, and
 * AppError::message and AppError::render reach the right one through std::visit. Colours and
 * gutters come only from the style functions and are used only on the render side. A hook failure
 * is the one case that looks beyond its own fields, walking the chain of its underlying error for
 * a child's exit.
 */
#include "app_error/app_error.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "errors/chain.hpp"
#include "app_error/render_style.hpp"
#include "errors/signal_exit.hpp"

namespace qv::app_error {

std::string hook_label(errors::HookSource source, errors::HookType hook_type, const std::optional<std::string>& command_name) {
  if (command_name) return fmt::format("{} {}:{}", display_name(hook_type), display_name(source), *command_name);
  return fmt::format("{} {} hook", display_name(hook_type), display_name(source));
}

// A signal wins even when a code is given too, and with neither the code falls back to 1. Signal
// 15, for example, gives 143. The cancellation field stays unset here.
AppError::ChildProcessExited child_process_exited(std::optional<int32_t> code, std::optional<int32_t> signal) {
  AppError::ChildProcessExited e;
  e.code = signal ? errors::signal_exit_code(*signal) : code.value_or(1);
  e.physical_signal = signal;
  return e;
}

namespace {

// Each variant has one block (kept in the order of `AppError::Variant`): its display text
// and the block printed for it as the final error.
template <class T>
struct Spec;

template <>
struct Spec<AppError::ChildProcessExited> {
  using E = AppError::ChildProcessExited;
  static std::string message(const E& c) {
    return c.physical_signal ? fmt::format("killed by signal {}", *c.physical_signal)
                             : fmt::format("exit code {}", c.code);
  }
  static std::string render(const E& c) { return style::error_line(message(c)); }
};

template <>
struct Spec<AppError::HookCommandFailed> {
  using E = AppError::HookCommandFailed;
  static std::string message(const E& h) { return hook_label(h.source, h.hook_type, h.command_name) + " failed"; }
  // The exit of the child, when the chain holds one, goes in the headline; otherwise the
  // chain's texts go below it.
  static std::string render(const E& h) {
    std::string headline = style::bold(hook_label(h.source, h.hook_type, h.command_name)) + " failed";
    std::optional<std::string> exit_text;
    // The first child exit in the chain wins. Its message, say "exit code 3", makes the headline
    // end in "(exit code 3)".
    for (const auto& link : errors::chain_links(h.error)) {
      auto* app = link.as<AppError>();
      if (app && app->as<AppError::ChildProcessExited>()) {
        exit_text = app->message();
        break;
      }
    }
    std::string out = style::error_line(exit_text ? fmt::format("{} ({})", headline, *exit_text) : headline);
    // Only an unnamed command shows its template, since its label has no name to tell it by.
    if (!h.command_name && h.template_) out += "\n" + style::bash_gutter(*h.template_);
    if (!exit_text) {
      std::string texts;
      for (const auto& link : errors::chain_links(h.error)) {
        if (!texts.empty()) texts += "\n";
        texts += link.text();
      }
      out += "\n" + style::gutter(texts);
    }
    return out;
  }
};

template <>
struct Spec<AppError::CommandNotApproved> {
  using E = AppError::CommandNotApproved;
  static std::string message(const E&) { return {}; }
  static std::string render(const E&) { return {}; }
};

template <>
struct Spec<AppError::AlreadyDisplayed> {
  using E = AppError::AlreadyDisplayed;
  static std::string message(const E&) { return {}; }
  static std::string render(const E&) { return {}; }
};

template <>
struct Spec<AppError::Interrupted> {
  using E = AppError::Interrupted;
  static std::string message(const E& i) {
    if (i.signal == 2) return std::string();
    if (i.signal == 15) return std::string("Terminated");
    return fmt::format("Killed by signal {}", i.signal);
  }
  static std::string render(const E& i) {
    std::string out;
    // Signal 2 (SIGINT) gets no error line, so its block is the hint alone, or empty without one.
    // The check below keeps that hint from starting with a blank line.
    if (i.signal != 2) out = style::error_line(message(i));
    if (i.hint) {
      if (!out.empty()) out += "\n";
      out += style::hint_line(*i.hint);
    }
    return out;
  }
};


// The visitor's decltype(e) is a const reference, and Spec is specialized on bare types, so the
// qualifiers have to go first.
template <class V>
using SpecOf = Spec<std::remove_cvref_t<V>>;

}  // namespace

std::string AppError::message() const {
  // An alternative added to the variant without a Spec of its own stops the build here, because
  // the primary template is never defined.
  return std::visit([](const auto& e) { return SpecOf<decltype(e)>::message(e); }, v);
}

std::string AppError::render() const {
  return std::visit([](const auto& e) { return SpecOf<decltype(e)>::render(e); }, v);
}

std::string HookErrorWithHint::render() const {
  return inner.render() + "\n" +
         style::hint_line(fmt::format("To skip {} hooks, re-run with {}", display_name(hook_type), style::underline("--no-hooks")));
}

}  // namespace qv::app_error
