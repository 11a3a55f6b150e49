/*
 * Builds the part of `qv config show` that reports on coding agents, by appending text to a string
 * the caller owns. Each presence check asks a test variable first and the PATH second, and
 * render_agent_sections uses those checks to decide which sections to write. Inside a section, the
 * plug-in state comes from the plug-in code, from an agent's own listing command or, for the
 * Claude status line, from its settings file. States that are not in order are paired with the
 * command that puts them right.
 */
#include "commands/config/show/agents.hpp"

#include <fmt/format.h>

#include "commands/config/plugins/claude.hpp"
#include "commands/config/plugins/opencode.hpp"
#include "commands/config/plugins/pi.hpp"
#include "commands/config/show/files.hpp"
#include "config/loading/locations.hpp"
#include "json/reader.hpp"
#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/json.hpp"
#include "shell_exec/shell.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/product.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::show {

namespace {

namespace fs = std::filesystem;
using styling::underline;

// A set test value ends the check before the PATH lookup, so the agents installed on the machine
// cannot change the result of a test.
bool present(const std::optional<std::string>& test_value, std::string_view program) {
  if (test_value) return *test_value == "1";
  return shell_exec::find_executable(program).has_value();
}

// Splits the command on white space and looks for the two words side by side, so options before or
// after them do not matter: "qv list statusline --x" gives qv, list, statusline, --x and matches
// at index 1, while "qv list --x statusline" does not match.
bool runs_statusline(std::string_view command) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    // Trailing white space leaves start at the end of the text, and the length test below then
    // keeps an empty word out of the list.
    size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i > start) words.push_back(command.substr(start, i - start));
  }
  // Written as w + 1 < size because size - 1 would wrap around for an empty list; an empty or
  // one-word command never enters the loop.
  for (size_t w = 0; w + 1 < words.size(); ++w)
    if (words[w] == "list" && words[w + 1] == "statusline") return true;
  return false;
}

void heading(std::string& out, std::string_view label) { out += styling::cyan_label(label) + "\n"; }

void state_line(std::string& out, std::string_view message, std::optional<std::string> hint = std::nullopt) {
  // The optional string is turned into an optional view of the parameter, which lives until this
  // call returns.
  out += info_with_hint(message, hint ? std::optional<std::string_view>(*hint) : std::nullopt) + "\n";
}

void render_claude(std::string& out) {
  heading(out, "CLAUDE CODE");
  // Only a definite Yes counts as installed; every other probe result leads to the install hint.
  if (plugins::claude_plugin_installed() == plugins::ProbeResult::Yes)
    state_line(out, "Plugin installed");
  else
    state_line(out, "Plugin not installed", "To install, run " + underline("qv config plugins claude install"));
  if (claude_statusline_configured())
    state_line(out, "Statusline configured");
  else
    state_line(out, "Statusline not configured",
               "To configure, run " + underline("qv config plugins claude install-statusline"));
}

}  // namespace

bool claude_cli_available() { return present(utils::test_variables().claude_installed, "claude"); }
bool codex_cli_available() { return present(utils::test_variables().codex_installed, "codex"); }
bool opencode_cli_available() { return present(utils::test_variables().opencode_installed, "opencode"); }
bool omp_installed() { return present(utils::test_variables().omp_installed, "omp"); }
bool pi_installed() { return present(utils::test_variables().pi_installed, "pi"); }
bool gemini_cli_available() { return present(utils::test_variables().gemini_installed, "gemini"); }

// Works out the directory on each call and does not check that it exists.
std::optional<fs::path> claude_config_dir() {
  auto value = qv::config::env_text("CLAUDE_CONFIG_DIR");
  if (value && !value->empty()) {
    fs::path dir(*value);
    // Compares the whole first path component, so "~/cfg" is expanded but "~name/cfg" is returned
    // unchanged.
    if (dir.begin() == dir.end() || dir.begin()->string() != "~") return dir;
    auto home = path::home_dir();
    if (!home) return std::nullopt;
    // Rebuilds the path from the component after "~": with the home directory /home/u,
    // "~/cfg/claude" becomes /home/u/cfg/claude. A trailing slash yields an empty last component,
    // which is skipped because appending it would leave a separator at the end.
    fs::path out = *home;
    for (auto it = std::next(dir.begin()); it != dir.end(); ++it)
      if (!it->empty()) out /= *it;
    return out;
  }
  auto home = path::home_dir();
  if (!home) return std::nullopt;
  return *home / ".claude";
}

bool claude_statusline_configured() {
  auto dir = claude_config_dir();
  if (!dir) return false;
  auto text = utils::read_regular_file(*dir / "settings.json");
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc) return false;
  // Each lookup can give null, so the command is looked up only when statusLine was found, and its
  // kind is tested before its text is read.
  const json::Node* line = member(*doc, "statusLine");
  const json::Node* command = line ? member(*line, "command") : nullptr;
  return command != nullptr && command->kind == json::Node::Kind::String && runs_statusline(command->text);
}

std::string plugin_section(std::string_view label, std::string_view command, bool current, bool exists) {
  std::string out;
  heading(out, label);
  // current is tested first, so exists only matters for a file that is not current. Updating and
  // installing use the same command, and only the wording differs.
  if (current)
    state_line(out, "Plugin installed");
  else if (exists)
    state_line(out, "Plugin outdated", "To update, run " + underline(command));
  else
    state_line(out, "Plugin not installed", "To install, run " + underline(command));
  return out;
}

Result<void> render_codex(std::string& out) {
  heading(out, "CODEX");
  // The plug-in state is not probed here, which is why the hint is worded as a condition and
  // appears whenever the section does.
  state_line(out, "Codex CLI available",
             "If Quorvel is not installed in /plugins yet, run " + underline("qv config plugins codex install"));
  return ok();
}

Result<void> render_gemini_extension(std::string& out) {
  heading(out, "GEMINI CLI");
  // Asks the CLI for its extensions as JSON. The outcome is handed to probe_listing unchecked, and
  // anything but Yes is shown as not installed instead of ending the page.
  auto listing = shell_exec::run_program_with_context("gemini", {"extensions", "list", "-o", "json"});
  if (plugins::probe_listing(listing, "name", "quorvel") == plugins::ProbeResult::Yes) {
    state_line(out, "Extension installed");
  } else {
    state_line(out, "Extension not installed",
               "To install, run " + underline(fmt::format("gemini extensions install {}", utils::kRepositoryUrl)));
  }
  return ok();
}

// The empty line is added inside each condition, so an absent agent leaves no gap. The order of
// the blocks is the order on the page, and an error from a section stops the later ones while the
// text already appended stays in out.
Result<void> render_agent_sections(std::string& out) {
  if (claude_cli_available()) {
    out += "\n";
    render_claude(out);
  }
  if (codex_cli_available()) {
    out += "\n";
    QV_TRY_VOID(render_codex(out));
  }
  if (opencode_cli_available())
    out += "\n" + plugin_section("OPENCODE", "qv config plugins opencode install", plugins::opencode_plugin_current(),
                                 plugins::opencode_plugin_installed());
  if (omp_installed())
    out += "\n" + plugin_section("OH-MY-PI", "qv config plugins omp install", pi::omp_hook_is_current(),
                                 pi::omp_hook_exists());
  if (pi_installed())
    out += "\n" + plugin_section("PI", "qv config plugins pi install", pi::extension_current(),
                                 pi::extension_installed());
  if (gemini_cli_available()) {
    out += "\n";
    QV_TRY_VOID(render_gemini_extension(out));
  }
  return ok();
}

}  // namespace qv::commands::config::show
