/*
 * Turns an AppError into three texts: a plain message, the styled rendering for the terminal, and
 * a structured debug value. Each is a std::visit over the alternatives in v, so a new alternative
 * needs a branch in all three before the code compiles. A failed hook's rendering searches its
 * error chain for a child's exit and reuses that error's message in the headline.
 * HookErrorWithHint wraps a rendering and adds a line on skipping the hooks.
 */
#include "errors/report/app_error.hpp"

#include <fmt/format.h>

#include "errors/chain.hpp"
#include "errors/overloaded.hpp"
#include "errors/report/render_style.hpp"

namespace qv::errors {

// With a command name the label reads type, space, source, colon, name; without one it ends in the
// word hook. message and render_hook_failure share it, so both word the failure alike.
std::string hook_label(HookSource source, HookType hook_type, const std::optional<std::string>& command_name) {
  if (command_name) return fmt::format("{} {}:{}", display_name(hook_type), display_name(source), *command_name);
  return fmt::format("{} {} hook", display_name(hook_type), display_name(source));
}

AppError::ChildProcessExited child_process_exited(std::optional<int32_t> code, std::optional<int32_t> signal) {
  AppError::ChildProcessExited e;
  // The signal is looked at first and wins over a code. Signal 15 gives code 143 and is kept in
  // physical_signal, which is how message tells it from a plain exit with 143. With neither value
  // the code is 1.
  if (signal) {
    e.code = 128 + *signal;
    e.physical_signal = signal;
  } else {
    e.code = code.value_or(1);
  }
  return e;
}

std::string AppError::message() const {
  // Every branch has to return std::string, since std::visit needs one result type; that is why
  // the silent cases build an empty string instead of returning a literal.
  return std::visit(
      overloaded{[](const ChildProcessExited& c) {
                   return c.physical_signal ? fmt::format("killed by signal {}", *c.physical_signal)
                                            : fmt::format("exit code {}", c.code);
                 },
                 [](const HookCommandFailed& h) {
                   return hook_label(h.source, h.hook_type, h.command_name) + " failed";
                 },
                 [](const CommandNotApproved&) { return std::string(); },
                 [](const AlreadyDisplayed&) { return std::string(); },
                 [](const Interrupted& i) {
                   // Signal 2 is SIGINT, usually the user's own Ctrl-C, and gets no text; 15 is
                   // SIGTERM.
                   if (i.signal == 2) return std::string();
                   if (i.signal == 15) return std::string("Terminated");
                   return fmt::format("Killed by signal {}", i.signal);
                 }},
      v);
}

namespace {

std::string render_hook_failure(const AppError::HookCommandFailed& h) {
  std::string headline = style::bold(hook_label(h.source, h.hook_type, h.command_name)) + " failed";
  std::optional<std::string> exit_text;
  // The first child exit in the chain decides; later links are not looked at. An exit with code 3
  // makes the headline end in "failed (exit code 3)".
  for (const auto& link : chain_links(h.error)) {
    auto* app = link.as<AppError>();
    if (app && app->as<AppError::ChildProcessExited>()) {
      exit_text = app->message();
      break;
    }
  }
  std::string out = style::error_line(exit_text ? fmt::format("{} ({})", headline, *exit_text) : headline);
  // The template is shown only for an unnamed command, as the headline already identifies a named
  // one.
  if (!h.command_name && h.template_) out += "\n" + style::bash_gutter(*h.template_);
  // Without an exit status the headline gives no cause, so the text of each link follows in the
  // gutter, one below the other in chain order.
  if (!exit_text) {
    std::string texts;
    for (const auto& link : chain_links(h.error)) {
      if (!texts.empty()) texts += "\n";
      texts += link.text();
    }
    out += "\n" + style::gutter(texts);
  }
  return out;
}

}  // namespace

std::string AppError::render() const {
  return std::visit(overloaded{[this](const ChildProcessExited&) { return style::error_line(message()); },
                               [](const HookCommandFailed& h) { return render_hook_failure(h); },
                               [](const CommandNotApproved&) { return std::string(); },
                               [](const AlreadyDisplayed&) { return std::string(); },
                               [this](const Interrupted& i) {
                                 // Signal 2 adds no error line, so the result is the hint alone,
                                 // or an empty string without a hint. The newline goes in only
                                 // between two parts.
                                 std::string out;
                                 if (i.signal != 2) out = style::error_line(message());
                                 if (i.hint) {
                                   if (!out.empty()) out += "\n";
                                   out += style::hint_line(*i.hint);
                                 }
                                 return out;
                               }},
                    v);
}

// The record and field names are part of the output. The member template_ appears as "template", a
// word C++ reserves.
DebugValue AppError::debug_value() const {
  return std::visit(overloaded{[](const ChildProcessExited& c) {
                                 return DebugValue::record("ChildProcessExited", {})
                                     .field("code", debug_of(c.code))
                                     .field("physical_signal", debug_of(c.physical_signal))
                                     .field("cancellation", debug_of(c.cancellation));
                               },
                               [](const HookCommandFailed& h) {
                                 return DebugValue::record("HookCommandFailed", {})
                                     .field("hook_type", debug_of(h.hook_type))
                                     .field("source", debug_of(h.source))
                                     .field("command_name", debug_of(h.command_name))
                                     .field("template", debug_of(h.template_))
                                     .field("error", debug_of(h.error));
                               },
                               [](const CommandNotApproved&) { return DebugValue::unit("CommandNotApproved"); },
                               [](const AlreadyDisplayed& a) {
                                 return DebugValue::record("AlreadyDisplayed", {}).field("exit_code", debug_of(a.exit_code));
                               },
                               [](const Interrupted& i) {
                                 return DebugValue::record("Interrupted", {})
                                     .field("signal", debug_of(i.signal))
                                     .field("hint", debug_of(i.hint));
                               }},
                    v);
}

std::string HookErrorWithHint::render() const {
  // The inner error comes first, then the hint on its own line. An inner error that renders as
  // nothing would leave a leading newline.
  return inner.render() + "\n" +
         style::hint_line(fmt::format("To skip {} hooks, re-run with {}", display_name(hook_type), style::underline("--no-hooks")));
}

DebugValue HookErrorWithHint::debug_value() const {
  return DebugValue::record("HookErrorWithHint", {})
      .field("inner", inner.debug_value())
      .field("hook_type", debug_of(hook_type));
}

}  // namespace qv::errors
