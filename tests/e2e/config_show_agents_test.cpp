// The agent sections of `qv config show`: presence through the test variables and PATH,
// Claude Code's plug-in and status line, Codex, the single-file plug-ins (installed, outdated,
// not installed) and the Gemini CLI extension listing.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/config/plugins/sources.hpp"
#include "support/config_show.hpp"
#include "support/fake_cli.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kClaudeBare =
    "CLAUDE CODE\n○ Plugin not installed\n↳ To install, run qv config plugins claude install\n"
    "○ Statusline not configured\n↳ To configure, run qv config plugins claude install-statusline\n";
const std::string kStatuslineOn = "○ Statusline configured\n";

// A PATH with the git the tests use and the system directories, without the fake agents.
std::string path_without_agents(qvtest::Sandbox& sb) {
  std::string path = sb.env()["PATH"], git_dir = "/usr/bin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path dir = path.substr(start, end - start);
    if (!dir.empty() && fs::exists(dir / "git")) {
      git_dir = dir.string();
      break;
    }
    start = end + 1;
  }
  return git_dir + ":/usr/bin:/bin";
}

struct AgentsSandbox : qvtest::ShowSandbox {
  AgentsSandbox() {
    for (const char* v : {"CLAUDE_CONFIG_DIR", "PI_CODING_AGENT_DIR", "OPENCODE_CONFIG_DIR", "OMP_PROFILE",
                          "PI_PROFILE", "PI_CONFIG_DIR"})
      unset_env(v);
  }
  std::string report() {
    auto r = show({}, root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST(ConfigShowAgents, AllAbsentLeavesNoSection) {
  AgentsSandbox sb;
  auto out = sb.report();
  for (const char* heading : {"CLAUDE CODE", "CODEX", "OPENCODE", "OH-MY-PI", "PI", "GEMINI CLI"})
    EXPECT_EQ(qvtest::section(out, heading), "") << heading;
  auto shell = out.find("\nSHELL INTEGRATION\n");
  auto other = out.find("\n\nOTHER\n");
  ASSERT_NE(shell, std::string::npos) << out;
  ASSERT_NE(other, std::string::npos) << out;
  EXPECT_EQ(out.find("\n\n", out.find("\n", shell + 1)), other) << out;
}

TEST(ConfigShowAgents, PresenceRule) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // none: unset
    bool on_path;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"1 without the program", "1", false, true},   {"0 with the program", "0", true, false},
      {"a word with the program", "yes", true, false}, {"empty with the program", "", true, false},
      {"unset with the program", std::nullopt, true, true}, {"unset without", std::nullopt, false, false},
      {"not UTF-8 with the program", "\xff", true, true},
  };
  for (const auto& c : cases) {
    AgentsSandbox sb;
    std::optional<qvtest::FakeCli> codex;
    if (c.on_path) codex.emplace(sb, "codex");
    if (c.variable) sb.set_env("QUORVEL_TEST_CODEX_INSTALLED", *c.variable);
    else sb.unset_env("QUORVEL_TEST_CODEX_INSTALLED");
    if (!c.on_path) sb.set_env("PATH", path_without_agents(sb));
    EXPECT_EQ(qvtest::section(sb.report(), "CODEX"),
              c.shown ? "CODEX\n○ Codex CLI available\n↳ If Quorvel is not installed in /plugins yet, run qv config "
                        "plugins codex install\n"
                      : "")
        << c.name;
  }
}

TEST(ConfigShowAgents, ClaudeCodePluginAndStatusline) {
  struct Case {
    const char* name;
    std::optional<std::string> config_dir;  // CLAUDE_CONFIG_DIR; "<home>" for the sandbox's home
    std::string settings_dir;               // where settings.json is written, below the root
    std::optional<std::string> settings;
    std::optional<std::string> listing;  // none: no `claude` on PATH
    std::string expected;
  };
  const std::string on = R"({"statusLine":{"type":"command","command":"qv list statusline --format=claude-code"}})";
  const std::string plugin_on = "CLAUDE CODE\n○ Plugin installed\n";
  const std::string statusline_off =
      "○ Statusline not configured\n↳ To configure, run qv config plugins claude install-statusline\n";
  const std::string plugin_off = "CLAUDE CODE\n○ Plugin not installed\n↳ To install, run qv config plugins claude install\n";
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, "home/.claude", std::nullopt, std::nullopt, kClaudeBare},
      {"default directory", std::nullopt, "home/.claude", on, std::nullopt, plugin_off + kStatuslineOn},
      {"~ is the home directory", "~", "home", on, std::nullopt, plugin_off + kStatuslineOn},
      {"~/dir", "~/cc", "home/cc", on, std::nullopt, plugin_off + kStatuslineOn},
      {"empty is the default", "", "home/.claude", on, std::nullopt, plugin_off + kStatuslineOn},
      {"words elsewhere", std::nullopt, "home/.claude", R"({"statusLine":{"command":"qv statusline list"}})",
       std::nullopt, kClaudeBare},
      {"a string", std::nullopt, "home/.claude", R"({"statusLine":"qv list statusline"})", std::nullopt, kClaudeBare},
      {"not JSON", std::nullopt, "home/.claude", "{", std::nullopt, kClaudeBare},
      {"plug-in listed", std::nullopt, "home/.claude", std::nullopt, R"([{"id":"quorvel@quorvel"}])",
       plugin_on + statusline_off},
      {"plug-in listing unknown", std::nullopt, "home/.claude", std::nullopt,
       R"([{"id":"quorvel@quorvel"},{"id":2}])", kClaudeBare},
  };
  for (const auto& c : cases) {
    AgentsSandbox sb;
    std::optional<qvtest::FakeCli> claude;
    if (c.listing) {
      claude.emplace(sb, "claude");
      claude->prints("plugin list --json", *c.listing);
      sb.unset_env("QUORVEL_TEST_CLAUDE_INSTALLED");
    } else {
      sb.set_env("QUORVEL_TEST_CLAUDE_INSTALLED", "1");
    }
    if (c.config_dir) sb.set_env("CLAUDE_CONFIG_DIR", *c.config_dir);
    if (c.settings) qvtest::write_file(sb.root() / c.settings_dir / "settings.json", *c.settings);
    EXPECT_EQ(qvtest::section(sb.report(), "CLAUDE CODE"), c.expected) << c.name;
  }
}

TEST(ConfigShowAgents, SingleFilePluginStates) {
  using namespace qv::commands::config;
  struct Agent {
    const char* variable;
    const char* heading;
    const char* command;
    std::string file;  // below the home directory
    std::string_view text;
  };
  const std::vector<Agent> agents = {
      {"QUORVEL_TEST_OPENCODE_INSTALLED", "OPENCODE", "opencode", ".config/opencode/plugins/quorvel.ts",
       OPENCODE_PLUGIN_SOURCE},
      {"QUORVEL_TEST_OMP_INSTALLED", "OH-MY-PI", "omp", ".omp/agent/hooks/pre/quorvel.ts", OMP_HOOK_SOURCE},
      {"QUORVEL_TEST_PI_INSTALLED", "PI", "pi", ".pi/agent/extensions/quorvel.ts", PI_EXTENSION_SOURCE},
  };
  for (const auto& a : agents) {
    AgentsSandbox sb;
    sb.set_env(a.variable, "1");
    const std::string head = std::string(a.heading) + "\n";
    const std::string cmd = std::string("qv config plugins ") + a.command + " install";
    EXPECT_EQ(qvtest::section(sb.report(), a.heading), head + "○ Plugin not installed\n↳ To install, run " + cmd + "\n");
    qvtest::write_file(sb.home() / a.file, std::string(a.text));
    EXPECT_EQ(qvtest::section(sb.report(), a.heading), head + "○ Plugin installed\n");
    qvtest::write_file(sb.home() / a.file, std::string(a.text) + "// edited\r\n");
    EXPECT_EQ(qvtest::section(sb.report(), a.heading), head + "○ Plugin outdated\n↳ To update, run " + cmd + "\n");
  }
}

TEST(ConfigShowAgents, GeminiExtensionListing) {
  struct Case {
    const char* name;
    std::optional<std::string> listing;  // none: the listing fails
    bool installed;
  };
  const std::vector<Case> cases = {
      {"listed", R"([{"name":"other"},{"name":"quorvel","version":"1"}])", true},
      {"an element without a name", R"([{"name":"quorvel"},{"id":"x"}])", false},
      {"empty", "[]", false},
      {"an object", R"({"name":"quorvel"})", false},
      {"not JSON", "quorvel", false},
      {"failing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    AgentsSandbox sb;
    qvtest::FakeCli gemini(sb, "gemini");
    sb.unset_env("QUORVEL_TEST_GEMINI_INSTALLED");
    if (c.listing) gemini.prints("extensions list -o json", *c.listing);
    else gemini.fails("extensions list -o json");
    EXPECT_EQ(qvtest::section(sb.report(), "GEMINI CLI"),
              c.installed ? "GEMINI CLI\n○ Extension installed\n"
                          : "GEMINI CLI\n○ Extension not installed\n↳ To install, run gemini extensions install "
                            "https://github.com/quorvel/qv\n")
        << c.name;
    EXPECT_EQ(gemini.take_calls(), std::vector<std::string>{"extensions list -o json"}) << c.name;
  }
}

TEST(ConfigShowAgents, SectionsInOrderEachAfterOneEmptyLine) {
  AgentsSandbox sb;
  for (const char* agent : {"CLAUDE", "CODEX", "OPENCODE", "OMP", "PI", "GEMINI"})
    sb.set_env(std::string("QUORVEL_TEST_") + agent + "_INSTALLED", "1");
  sb.set_env("PATH", path_without_agents(sb));  // no claude or gemini to ask
  auto out = sb.report();
  size_t at = out.find("\nSHELL INTEGRATION\n");
  ASSERT_NE(at, std::string::npos) << out;
  for (const char* heading : {"CLAUDE CODE", "CODEX", "OPENCODE", "OH-MY-PI", "PI", "GEMINI CLI", "OTHER"}) {
    size_t next = out.find(std::string("\n\n") + heading + "\n", at);
    EXPECT_NE(next, std::string::npos) << heading << "\n" << out;
    if (next == std::string::npos) break;
    EXPECT_NE(out.substr(next - 1, 1), "\n") << heading;  // exactly one empty line
    at = next + 1;
  }
}

}  // namespace
