/*
 * Adds and removes two Codex plug-ins and their marketplace by running the codex tool one step at
 * a time. Both handlers require the tool first, then ask for confirmation with a preview made from
 * the same argument lists that are run afterwards, and stop at the first failure they can't
 * excuse. Install goes marketplace, skills, markers; uninstall goes the opposite way. Nothing is
 * rolled back, so a failure midway leaves the earlier steps in effect.
 */
#include "commands/config/plugins/codex.hpp"

#include <fmt/format.h>

#include "commands/config/show/agents.hpp"
#include "output/stream.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/json.hpp"
#include "styling/message.hpp"
#include "utils/product.hpp"

namespace qv::commands::config::codex {

namespace {

using Args = std::vector<std::string>;
using plugins::ProbeResult;

constexpr std::string_view kProgram = "codex";
constexpr std::string_view kDocs = "https://developers.openai.com/codex/cli";

// Built once, on the first call, and kept for the life of the program, so the pointer that preview
// takes from the reference stays valid.
const Args& add_marketplace() {
  static const Args args{"plugin", "marketplace", "add", std::string(utils::kMarketplaceSlug)};
  return args;
}
const Args kAddSkills{"plugin", "add", "quorvel@quorvel"};
const Args kAddMarkers{"plugin", "add", "quorvel-markers@quorvel"};
const Args kRemoveMarkers{"plugin", "remove", "quorvel-markers@quorvel"};
const Args kRemoveSkills{"plugin", "remove", "quorvel@quorvel"};
const Args kRemoveMarketplace{"plugin", "marketplace", "remove", "quorvel"};

Result<void> run_codex(const Args& args) { return shell_exec::run_program(kProgram, args); }

Result<void> require_codex() {
  if (show::codex_cli_available()) return ok();
  return Error::msg(fmt::format("codex CLI not found. Install Codex first: {}", kDocs));
}

// The argument lists are read here, before the return; the callback owns only finished strings
// such as "codex plugin add quorvel@quorvel".
std::function<void()> preview(const std::vector<const Args*>& steps) {
  std::vector<std::string> lines;
  for (const Args* args : steps) lines.push_back(plugins::command_line(kProgram, *args));
  return plugins::commands_preview(std::move(lines));
}

}  // namespace

ProbeResult marketplace_registered() {
  auto listing = shell_exec::run_program_with_context(kProgram, {"plugin", "marketplace", "list", "--json"});
  // A failed run or an answer of another shape says nothing about the entry. Unknown keeps the
  // uninstall's error, whereas No would drop it.
  if (!listing || listing->kind != json::Node::Kind::Object) return ProbeResult::Unknown;
  const json::Node* marketplaces = nullptr;
  // The loop goes on after a match, so of a repeated key the last one counts.
  for (const auto& m : listing->members)
    if (m.first == "marketplaces") marketplaces = &m.second;
  if (marketplaces == nullptr) return ProbeResult::Unknown;
  return plugins::probe_listing(*marketplaces, "name", "quorvel");
}

Result<void> handle_codex_install(bool yes) {
  QV_TRY_VOID(require_codex());
  QV_TRY(bool go, plugins::confirmed(yes, fmt::format("Install Quorvel plugins for {}?", styling::bold("Codex")),
                                     preview({&add_marketplace(), &kAddSkills, &kAddMarkers}), "Install"));
  // A refusal ends in success: confirmed has already reported it and nothing was run.
  if (!go) return ok();
  output::eprintln(styling::progress_message("Adding Codex plugin marketplace..."));
  // The "@quorvel" in the plug-in names refers to this marketplace, so it has to be registered
  // before they are added.
  QV_TRY_VOID(run_codex(add_marketplace()));
  output::eprintln(styling::progress_message("Installing plugins..."));
  QV_TRY_VOID(run_codex(kAddSkills));
  QV_TRY_VOID(run_codex(kAddMarkers));
  output::eprintln(styling::success_message("Codex plugins installed"));
  output::eprintln(styling::hint_message(
      fmt::format("Activity markers appear in {} once a Codex session runs", styling::underline("qv list"))));
  return ok();
}

Result<void> handle_codex_uninstall(bool yes) {
  QV_TRY_VOID(require_codex());
  QV_TRY(bool go, plugins::confirmed(yes, fmt::format("Uninstall Quorvel plugins from {}?", styling::bold("Codex")),
                                     preview({&kRemoveMarkers, &kRemoveSkills, &kRemoveMarketplace}), "Uninstall"));
  if (!go) return ok();
  output::eprintln(styling::progress_message("Uninstalling plugins..."));
  QV_TRY_VOID(run_codex(kRemoveMarkers));
  QV_TRY_VOID(run_codex(kRemoveSkills));
  output::eprintln(styling::progress_message("Removing Codex plugin marketplace..."));
  // Only this last step is forgiven, and the listing is fetched only if it failed. A failed
  // plug-in removal above has already ended the command.
  QV_TRY_VOID(plugins::remove_forgiving(run_codex(kRemoveMarketplace), marketplace_registered));
  output::eprintln(styling::success_message("Codex plugins & marketplace removed"));
  return ok();
}

}  // namespace qv::commands::config::codex
