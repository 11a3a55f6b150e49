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

std::optional<std::string> styled_message(const errors::ChainLink& link) {
  if (auto* g = link.as<GitError>()) return g->render();
  if (auto* h = link.as<app_error::HookErrorWithHint>()) return h->render();
  if (auto* a = link.as<app_error::AppError>()) return a->render();
  if (auto* t = link.as<styling::format::TemplateExpandError>()) return t->display();
  if (auto* c = link.as<errors::CommandError>()) return errors::render_command_error(*c);
  if (auto* p = link.as<config::ConfigParseError>()) return p->render_error();
  return std::nullopt;
}

std::optional<std::string> first_in_chain(const Error& error) {
  for (const auto& link : errors::chain_links(error))
    if (auto report = styled_message(link)) return report;
  return std::nullopt;
}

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

std::string apply_switch_suggestion(std::string_view command, const SwitchSuggestionCtx& ctx) {
  // Find a "--" word outside quotes: flags go before it, and no second one is added.
  size_t sep = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '\\') {
      ++i;
    } else if (!quoted && c == '-' && (i == 0 || command[i - 1] == ' ') && command.substr(i, 2) == "--" &&
               (i + 2 == command.size() || command[i + 2] == ' ')) {
      sep = i;
      break;
    }
  }
  std::string flags;
  for (const auto& f : ctx.extra_flags) flags += " " + f;
  std::string trailing;
  for (const auto& a : ctx.trailing_args) trailing += " " + style::shell_quote(a);

  if (sep == std::string_view::npos) {
    std::string out = std::string(command) + flags;
    if (!ctx.trailing_args.empty()) out += " --" + trailing;
    return out;
  }
  std::string head(command.substr(0, sep));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + flags + " " + std::string(command.substr(sep)) + trailing;
}

std::string pr_switch_suggestion(uint32_t number, std::optional<RefType> platform, const SwitchSuggestionCtx* ctx) {
  auto extend = [&](std::string c) { return ctx ? apply_switch_suggestion(c, *ctx) : c; };
  if (!platform) {
    return fmt::format("To switch to PR #{0} or MR !{0}, run {1} or {2}", number,
                       style::underline(extend(fmt::format("qv switch pr:{}", number))),
                       style::underline(extend(fmt::format("qv switch mr:{}", number))));
  }
  return fmt::format("To switch to {} {}{}, run {}", ref_label(*platform), ref_sigil(*platform), number,
                     style::underline(extend(fmt::format("qv switch {}{}", ref_prefix(*platform), number))));
}

std::string describe_unresolved_paths(size_t count) {
  return fmt::format("{} {} with unresolved conflicts", count, count == 1 ? "path" : "paths");
}

std::string failure_detail(const Error& error) {
  for (const auto& link : errors::chain_links(error)) {
    if (auto* c = link.as<errors::CommandError>()) {
      std::string output = errors::join_output(*c);
      return output.empty() ? c->message() : output;
    }
  }
  if (first_in_chain(error)) return error.message();
  return format_error_chain(error);
}

}  // namespace qv::git::error
