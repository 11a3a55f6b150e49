/*
 * Judges an entry in an agent tool's JSON listing and provides the confirmation, preview and
 * forgiving removal that plug-in commands build on. The probe has three answers because
 * remove_forgiving excuses a failed step only on a definite No; doubt keeps the error.
 */
#include "commands/config/plugins/probe.hpp"

#include <fmt/format.h>

#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::plugins {

ProbeResult probe_listing(const std::optional<json::Node>& listing, std::string_view member,
                          std::string_view expected) {
  using Kind = json::Node::Kind;
  if (!listing || listing->kind != Kind::Array) return ProbeResult::Unknown;
  bool found = false;
  // A match doesn't end the loop, because a malformed element further on still makes the whole
  // listing Unknown: a matching object followed by the number 3 is Unknown, not Yes.
  for (const auto& item : listing->items) {
    if (item.kind != Kind::Object) return ProbeResult::Unknown;
    const json::Node* value = json::member(item, member);  // of a key given twice, the later one
    if (value == nullptr || value->kind != Kind::String) return ProbeResult::Unknown;
    if (value->text == expected) found = true;
  }
  return found ? ProbeResult::Yes : ProbeResult::No;
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) out += " " + a;
  return out;
}

Result<bool> confirmed(bool yes, std::string_view question, const std::function<void()>& preview,
                       std::string_view action) {
  if (yes) return true;
  QV_TRY(auto answer, output::prompt::confirm(question, preview));
  // Whatever isn't an acceptance is a refusal. It is reported here, so callers can return without
  // a message of their own.
  if (answer == output::prompt::Answer::Accepted) return true;
  output::eprintln(styling::info_message(fmt::format("{} cancelled", action)));
  return false;
}

std::function<void()> commands_preview(std::vector<std::string> lines) {
  // The callback owns the lines, so it can run after the caller's vector is gone.
  return [lines = std::move(lines)] {
    output::eprintln(styling::format::format_bash_with_gutter(utils::join(lines, "\n")));
  };
}

// The step has already run when it is passed in; the probe is called only if it failed, so a
// success costs no further query.
Result<void> remove_forgiving(Result<void> step, const std::function<ProbeResult()>& gone) {
  if (step) return step;
  if (gone() == ProbeResult::No) return ok();
  return step;
}

}  // namespace qv::commands::config::plugins
