/*
 * Sets up the Claude Code integration in two independent ways: the plug-in by running the `claude`
 * tool, and the status line by editing settings.json directly. The three handlers first check
 * whether they can or need to act, then show a preview and ask for confirmation, and only then
 * change anything. The settings edit reads the file, changes one key and replaces the file,
 * starting over if its content changed in between.
 */
#include "commands/config/plugins/claude.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "commands/config/show/agents.hpp"
#include "json/writer.hpp"
#include "output/stream.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/json.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/product.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::plugins {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Json = nlohmann::ordered_json;

constexpr std::string_view kProgram = "claude";
// Used both as the argument for installing and uninstalling and as the id searched for in the
// plug-in listing, so a change here affects the commands and the probe together.
constexpr std::string_view kPluginId = "quorvel@quorvel";
constexpr std::string_view kMarketplace = "quorvel";
constexpr std::string_view kSetupDocs = "https://docs.anthropic.com/en/docs/claude-code/setup";

// The preview and the actual run build their arguments from these same functions, so the command
// the user confirms is the one that is run.
Args add_marketplace_args() { return {"plugin", "marketplace", "add", std::string(utils::kMarketplaceSlug)}; }
Args install_args() { return {"plugin", "install", std::string(kPluginId)}; }
Args uninstall_args() { return {"plugin", "uninstall", std::string(kPluginId)}; }
Args remove_marketplace_args() { return {"plugin", "marketplace", "remove", std::string(kMarketplace)}; }

Result<void> run_claude(const Args& args) { return shell_exec::run_program(kProgram, args); }

Result<void> require_claude() {
  if (show::claude_cli_available()) return ok();
  return Error::msg(fmt::format("claude CLI not found. Install Claude Code first: {}", kSetupDocs));
}

// Shared by the preview and the file edit, so what is shown is what gets written.
Json statusline_value() {
  Json value = Json::object();
  value["type"] = "command";
  value["command"] = kClaudeStatuslineCommand;
  return value;
}

// The file's text, or none when there is no file.
Result<std::optional<std::string>> read_settings_text(const fs::path& path) {
  struct stat st{};
  // Only ENOENT means that there is no file. Treating another failure, such as a denied
  // permission, as "no file" would start from an empty document and lose the user's settings.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return utils::os_error(errno).context("Failed to read settings.json");
  }
  auto text = utils::read_regular_file(path);
  if (!text) return std::move(text).error().context("Failed to read settings.json");
  return std::optional<std::string>(std::move(*text));
}

// The document to write into: the file's object, or an empty one when there is no file or
// only white space in it. Numbers keep the text they were written with.
Result<Json> settings_document(const std::optional<std::string>& text) {
  // White space alone is not valid JSON, so an empty file would otherwise fail to parse.
  if (!text || utils::trim(*text).empty()) return Json::object();
  auto node = json::parse(*text);
  if (!node) return std::move(node).error().context("Failed to parse settings.json");
  // The status line is set as a key of the top-level object, so a file holding an array or a plain
  // value is reported as an error and left untouched.
  if (node->kind != json::Node::Kind::Object)
    return json::invalid_type(*node, "a map").context("Failed to parse settings.json");
  return json::to_value(*node, json::Numbers::AsWritten);
}

// settings.json with the status line set. Another program may save the file meanwhile: it is
// read again just before the rename, and a change starts the edit over once.
Result<void> write_statusline_setting(const fs::path& path) {
  // One change by another program is absorbed: the first attempt notices it and the second works
  // from the new content. A change during the second attempt as well ends in the error below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    QV_TRY(auto before, read_settings_text(path));
    QV_TRY(Json doc, settings_document(before));
    doc["statusLine"] = statusline_value();  // an existing key keeps its place
    auto text = json::write(doc, json::Layout::Pretty);
    if (!text) return std::move(text).error().context("Failed to serialize settings");
    // Set by the callback and read after the write. A successful result from write_atomic does not
    // by itself tell a finished write from one the callback called off; this flag does.
    bool changed = false;
    auto still_unchanged = [&]() -> Result<bool> {
      // A failed read returns from the lambda, not from the function, and so reaches write_atomic
      // as the callback's error.
      QV_TRY(auto now, read_settings_text(path));
      // Compares the whole text including whether there was a file, so a file created or deleted
      // meanwhile counts as a change too.
      changed = now != before;
      return !changed;
    };
    auto written = utils::write_atomic(path, *text + "\n", utils::AtLink::FollowToRegularFile, true, still_unchanged);
    if (!written) return std::move(written).error().context("Failed to write settings.json");
    if (!changed) return ok();
  }
  return Error::msg("settings.json changed while it was being written; run the command again");
}

}  // namespace

ProbeResult claude_plugin_installed() {
  return probe_listing(shell_exec::run_program_with_context(kProgram, {"plugin", "list", "--json"}), "id", kPluginId);
}

ProbeResult claude_marketplace_registered() {
  return probe_listing(shell_exec::run_program_with_context(kProgram, {"plugin", "marketplace", "list", "--json"}),
                       "name", kMarketplace);
}

Result<void> handle_claude_install(bool yes) {
  QV_TRY_VOID(require_claude());
  // Only a definite Yes ends the command early; with any other probe result the installation goes
  // ahead.
  if (claude_plugin_installed() == ProbeResult::Yes) {
    output::eprintln(styling::info_message("Plugin already installed"));
    return ok();
  }
  QV_TRY(bool go, confirmed(yes, fmt::format("Install Quorvel plugin for {}?", styling::bold("Claude Code")),
                            commands_preview({command_line(kProgram, add_marketplace_args()),
                                              command_line(kProgram, install_args())}),
                            "Install"));
  // Declining is a success, and nothing has been changed up to this point.
  if (!go) return ok();
  output::eprintln(styling::progress_message("Adding plugin from marketplace..."));
  // The marketplace has to be known before a plug-in can be installed from it. If the install step
  // then fails, the marketplace stays registered.
  QV_TRY_VOID(run_claude(add_marketplace_args()));
  output::eprintln(styling::progress_message("Installing plugin..."));
  QV_TRY_VOID(run_claude(install_args()));
  output::eprintln(styling::success_message("Plugin installed"));
  return ok();
}

Result<void> handle_claude_uninstall(bool yes) {
  QV_TRY_VOID(require_claude());
  QV_TRY(bool go, confirmed(yes, fmt::format("Uninstall Quorvel plugin from {}?", styling::bold("Claude Code")),
                            commands_preview({command_line(kProgram, uninstall_args()),
                                              command_line(kProgram, remove_marketplace_args())}),
                            "Uninstall"));
  if (!go) return ok();
  output::eprintln(styling::progress_message("Uninstalling plugin..."));
  // The failure of a removal is not returned directly: remove_forgiving gets the result together
  // with the probe for the item and decides. If it still reports an error, the marketplace is left
  // in place.
  QV_TRY_VOID(remove_forgiving(run_claude(uninstall_args()), claude_plugin_installed));
  output::eprintln(styling::progress_message("Removing Claude Code plugin marketplace..."));
  QV_TRY_VOID(remove_forgiving(run_claude(remove_marketplace_args()), claude_marketplace_registered));
  output::eprintln(styling::success_message("Plugin & marketplace removed"));
  return ok();
}

Result<void> handle_claude_install_statusline(bool yes) {
  // The `claude` tool is not required here, since this path edits the settings file itself and
  // runs no command.
  if (show::claude_statusline_configured()) {
    output::eprintln(styling::info_message("Statusline already configured"));
    return ok();
  }
  auto dir = show::claude_config_dir();
  if (!dir) return Error::msg("Could not determine Claude Code config directory");
  fs::path settings = *dir / "settings.json";

  // Holds just the key about to be set, so the user sees the change and not the rest of the
  // settings.
  Json preview = Json::object();
  preview["statusLine"] = statusline_value();
  // The preview is passed as a function, leaving it to confirmed when to print it. If the text
  // cannot be serialized, the preview is empty and the question still stands.
  QV_TRY(bool go, confirmed(yes, fmt::format("Configure statusline for {}?", styling::bold("Claude Code")), [&] {
    output::eprintln(styling::format::format_with_gutter(json::write(preview, json::Layout::Pretty).value_or("")));
  }, "Statusline setup"));
  if (!go) return ok();

  std::error_code ec;
  // Claude Code may not have created its directory yet, and the settings file cannot be written
  // without it.
  fs::create_directories(settings.parent_path(), ec);
  if (ec) return utils::os_error(ec.value()).context("Failed to create Claude Code config directory");
  QV_TRY_VOID(write_statusline_setting(settings));
  output::eprintln(styling::success_message("Statusline configured"));
  return ok();
}

}  // namespace qv::commands::config::plugins
