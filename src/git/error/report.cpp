// Reports over whole error chains, and the small text helpers the GitError messages share.

#include <fmt/format.h>

#include "config/parse_error.hpp"
#include "errors/chain.hpp"
#include "shell_exec/command_error_report.hpp"
#include "app_error/app_error.hpp"
#include "styling/format.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"

namespace qv::git::error {

namespace style = app_error::style;

// Tries the known types one after another and returns the first match's own rendering, or nullopt
// when the link is none of them. A new error type with a styled form needs a line here to be found
// by first_in_chain.
std::optional<std::string> styled_message(const errors::ChainLink& link) {
  if (auto* g = link.as<GitError>()) return g->render();
  if (auto* h = link.as<app_error::HookErrorWithHint>()) return h->render();
  if (auto* a = link.as<app_error::AppError>()) return a->render();
  if (auto* t = link.as<styling::format::TemplateExpandError>()) return t->display();
  if (auto* c = link.as<errors::CommandError>()) return errors::render_command_error(*c);
  if (auto* p = link.as<config::ConfigParseError>()) return p->render_error();
  return std::nullopt;
}

// Stops at the first link that has a styled form, so later links are not rendered.
std::optional<std::string> first_in_chain(const Error& error) {
  for (const auto& link : errors::chain_links(error))
    if (auto report = styled_message(link)) return report;
  return std::nullopt;
}

// Joins the links' texts in chain order, so links a, b and c give a: b: c.
std::string format_error_chain(const Error& error) {
  std::string out;
  bool first = true;
  for (const auto& link : errors::chain_links(error)) {
    if (!first) out += ": ";
    first = false;
    out += link.text();
  }
  return out;
}

// Changes the command in place: the extra flags go before the separator and the trailing arguments
// after it.
void apply_switch_suggestion(path::ShellCommand& command, const SwitchSuggestionCtx& ctx) {
  command.flags_before_separator(ctx.extra_flags).after_separator(ctx.trailing_args);
}

// With number 42 and no platform it offers both forms, pr:42 and mr:42; with a platform, only that
// one. A null ctx adds nothing to the command.
std::string pr_switch_suggestion(uint32_t number, std::optional<RefType> platform, const SwitchSuggestionCtx* ctx) {
  auto extend = [&](std::string_view ref) {
    path::ShellCommand c = path::ShellCommand::qv().arg("switch").literal(fmt::format("{}{}", ref, number));
    if (ctx) apply_switch_suggestion(c, *ctx);
    return c;
  };
  if (!platform) {
    return fmt::format("To switch to PR #{0} or MR !{0}, run {1} or {2}", number,
                       style::underline(extend("pr:")), style::underline(extend("mr:")));
  }
  return fmt::format("To switch to {} {}{}, run {}", ref_label(*platform), ref_sigil(*platform), number,
                     style::underline(extend(ref_prefix(*platform))));
}

// Only a count of 1 takes the singular, so 0 gives 0 paths.
std::string describe_unresolved_paths(size_t count) {
  return fmt::format("{} {} with unresolved conflicts", count, count == 1 ? "path" : "paths");
}

// The first CommandError in the chain decides, even when its output is empty; its message then
// stands in.
std::string failure_detail(const Error& error) {
  for (const auto& link : errors::chain_links(error)) {
    if (auto* c = link.as<errors::CommandError>()) {
      std::string output = errors::join_output(*c);
      return output.empty() ? c->message() : output;
    }
  }
  // The styled report serves only as a test here; its text is dropped and the plain message
  // returned.
  if (first_in_chain(error)) return error.message();
  return format_error_chain(error);
}

}  // namespace qv::git::error
