// The plug-ins that are one file — Pi's extension, OpenCode's plug-in, oh-my-pi's hook —
// written from the embedded texts: install twice, one changed byte, the prompts, removal,
// each location rule and the Pi and oh-my-pi hints.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/config/plugins/sources.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using qv::commands::config::OMP_HOOK_SOURCE;
using qv::commands::config::OPENCODE_PLUGIN_SOURCE;
using qv::commands::config::PI_EXTENSION_SOURCE;

const std::string kMarkersHint = "↳ Activity markers (🤖/💬) will appear in qv list\n";

struct Agent {
  const char* command;  // the word after `qv config plugins`
  const char* name;     // as the prompts show it
  std::string_view text;
  std::string default_file;  // below the home directory
};

const std::vector<Agent> kAgents = {
    {"pi", "Pi", PI_EXTENSION_SOURCE, ".pi/agent/extensions/quorvel.ts"},
    {"opencode", "OpenCode", OPENCODE_PLUGIN_SOURCE, ".config/opencode/plugins/quorvel.ts"},
    {"omp", "oh-my-pi", OMP_HOOK_SOURCE, ".omp/agent/hooks/pre/quorvel.ts"},
};

struct FilesSandbox : qvtest::Sandbox {
  FilesSandbox() {
    for (const char* v : {"PI_CODING_AGENT_DIR", "OPENCODE_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR"})
      unset_env(v);
    // Pi's install looks for oh-my-pi and Pi; neither is there unless a test says so.
    set_env("QUORVEL_TEST_OMP_INSTALLED", "0");
    set_env("QUORVEL_TEST_PI_INSTALLED", "0");
    // The default OpenCode place is ~/.config, the sandbox's XDG_CONFIG_HOME.
  }
  qvtest::RunResult plugins(const std::string& agent, const std::string& action, const std::string& input = "",
                            bool yes = false) {
    std::vector<std::string> args{"config", "plugins", agent, action};
    if (yes) args.push_back("--yes");
    return qv(args, root(), input);
  }
};

TEST(ConfigPluginsFiles, InstallUpdateAndRemove) {
  for (const auto& agent : kAgents) {
    FilesSandbox sb;
    fs::path file = sb.home() / agent.default_file;
    const std::string shown = "~/" + agent.default_file;
    const std::string name = agent.name;
    const std::string install_q = "❯ Install " + name + " plugin @ " + shown + "? [y/N/?] ";

    auto declined = sb.plugins(agent.command, "install", "?\nn\n");
    EXPECT_EQ(declined.exit_code, 0) << name << declined.err;
    EXPECT_EQ(declined.err, install_q + "\n○ Would write to " + shown + "\n" + install_q + "\n○ Install cancelled\n")
        << name;
    EXPECT_FALSE(fs::exists(file)) << name;

    auto installed = sb.plugins(agent.command, "install", "y\n");
    EXPECT_EQ(installed.exit_code, 0) << name << installed.err;
    EXPECT_EQ(installed.err, install_q + "\n✓ Plugin installed @ " + shown + "\n" + kMarkersHint) << name;
    EXPECT_EQ(qvtest::read_file(file), std::string(agent.text)) << name;

    auto again = sb.plugins(agent.command, "install");
    EXPECT_EQ(again.exit_code, 0) << name;
    EXPECT_EQ(again.err, "○ Plugin already installed @ " + shown + "\n") << name;

    // One changed byte: offered as an update and replaced whole.
    std::string edited(agent.text);
    edited[edited.size() / 2] ^= 1;
    qvtest::write_file(file, edited);
    auto update = sb.plugins(agent.command, "install", "yes\n");
    EXPECT_EQ(update.err.rfind("❯ Update " + name + " plugin @ " + shown + "? [y/N/?] ", 0), 0u) << update.err;
    EXPECT_EQ(qvtest::read_file(file), std::string(agent.text)) << name;

    const std::string remove_q = "❯ Remove " + name + " plugin @ " + shown + "? [y/N/?] ";
    auto kept = sb.plugins(agent.command, "uninstall", "?\n\n");
    EXPECT_EQ(kept.err, remove_q + "\n○ Would remove " + shown + "\n" + remove_q + "\n○ Uninstall cancelled\n") << name;
    // Declined at end of input (echo n | …): the line ends, and the refusal is said.
    auto piped = sb.plugins(agent.command, "uninstall", "n");
    EXPECT_EQ(piped.err, remove_q + "\n○ Uninstall cancelled\n") << name;
    EXPECT_TRUE(fs::exists(file)) << name;
    auto removed = sb.plugins(agent.command, "uninstall", "", true);
    EXPECT_EQ(removed.exit_code, 0) << name << removed.err;
    EXPECT_EQ(removed.err, "✓ Plugin removed from " + shown + "\n") << name;
    EXPECT_FALSE(fs::exists(file)) << name;
    EXPECT_TRUE(fs::is_directory(file.parent_path())) << name;
    auto missing = sb.plugins(agent.command, "uninstall");
    EXPECT_EQ(missing.exit_code, 0) << name;
    EXPECT_EQ(missing.err, "○ Plugin not installed\n") << name;
  }
}

TEST(ConfigPluginsFiles, WhereEachFileGoes) {
  struct Case {
    const char* name;
    const char* agent;
    std::map<std::string, std::string> env;  // "<root>" and "<home>" stand for the sandbox's
    std::string file;                        // relative to the sandbox's root
  };
  const std::vector<Case> cases = {
      {"pi default", "pi", {}, "home/.pi/agent/extensions/quorvel.ts"},
      {"pi dir", "pi", {{"PI_CODING_AGENT_DIR", "<root>/pi"}}, "pi/extensions/quorvel.ts"},
      {"pi dir under ~", "pi", {{"PI_CODING_AGENT_DIR", "~/agents/pi"}}, "home/agents/pi/extensions/quorvel.ts"},
      {"pi dir empty", "pi", {{"PI_CODING_AGENT_DIR", ""}}, "home/.pi/agent/extensions/quorvel.ts"},
      {"pi dir not UTF-8", "pi", {{"PI_CODING_AGENT_DIR", "<root>/\xff"}}, "home/.pi/agent/extensions/quorvel.ts"},
      {"opencode default", "opencode", {}, "home/.config/opencode/plugins/quorvel.ts"},
      {"opencode dir", "opencode", {{"OPENCODE_CONFIG_DIR", "<root>/oc"}}, "oc/plugins/quorvel.ts"},
      {"opencode xdg", "opencode", {{"XDG_CONFIG_HOME", "<root>/xdg-home"}}, "xdg-home/opencode/plugins/quorvel.ts"},
      {"opencode relative xdg", "opencode", {{"XDG_CONFIG_HOME", "rel"}}, "home/.config/opencode/plugins/quorvel.ts"},
      {"opencode empty xdg", "opencode", {{"XDG_CONFIG_HOME", ""}}, "home/.config/opencode/plugins/quorvel.ts"},
      {"omp default", "omp", {}, "home/.omp/agent/hooks/pre/quorvel.ts"},
      {"omp agent dir", "omp", {{"PI_CODING_AGENT_DIR", "<root>/a"}}, "a/hooks/pre/quorvel.ts"},
      {"omp agent dir kept as given", "omp", {{"PI_CODING_AGENT_DIR", "~/a"}}, "~/a/hooks/pre/quorvel.ts"},
      {"omp profile ignores the agent dir",
       "omp",
       {{"PI_CODING_AGENT_DIR", "<root>/a"}, {"OMP_PROFILE", "work"}},
       "home/.omp/profiles/work/agent/hooks/pre/quorvel.ts"},
      {"omp default profile", "omp", {{"OMP_PROFILE", " default "}, {"PI_PROFILE", "x"}},
       "home/.omp/agent/hooks/pre/quorvel.ts"},
      {"omp empty profile wins", "omp", {{"OMP_PROFILE", ""}, {"PI_PROFILE", "x"}},
       "home/.omp/agent/hooks/pre/quorvel.ts"},
      {"omp pi profile", "omp", {{"PI_PROFILE", " x\t"}}, "home/.omp/profiles/x/agent/hooks/pre/quorvel.ts"},
      {"omp config dir", "omp", {{"PI_CONFIG_DIR", ".ohmy"}}, "home/.ohmy/agent/hooks/pre/quorvel.ts"},
      {"omp absolute config dir", "omp", {{"PI_CONFIG_DIR", "<root>/c"}, {"OMP_PROFILE", "p"}},
       "c/profiles/p/agent/hooks/pre/quorvel.ts"},
      {"omp empty config dir", "omp", {{"PI_CONFIG_DIR", ""}}, "home/.omp/agent/hooks/pre/quorvel.ts"},
  };
  for (const auto& c : cases) {
    FilesSandbox sb;
    for (auto [key, value] : c.env) {
      for (const auto& [mark, real] : {std::pair<std::string, std::string>{"<root>", sb.root().string()},
                                       {"<home>", sb.home().string()}})
        if (auto at = value.find(mark); at != std::string::npos) value.replace(at, mark.size(), real);
      sb.set_env(key, value);
    }
    auto r = sb.plugins(c.agent, "install", "", true);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    // "~" of an unexpanded value is a directory of that name below the working directory.
    fs::path expected = sb.root() / c.file;
    EXPECT_TRUE(fs::is_regular_file(expected)) << c.name << "\n" << r.err;
  }
}

TEST(ConfigPluginsFiles, OhMyPiAgentDirectoryNeedsNoHome) {
  FilesSandbox sb;
  sb.unset_env("HOME");
  sb.set_env("PI_CODING_AGENT_DIR", (sb.root() / "a").string());
  auto r = sb.plugins("omp", "install", "", true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(qvtest::read_file(sb.root() / "a" / "hooks" / "pre" / "quorvel.ts"), std::string(OMP_HOOK_SOURCE));
}

TEST(ConfigPluginsFiles, PiAndOhMyPiHints) {
  const std::string warning =
      "▲ oh-my-pi is on PATH and Pi is not; for the oh-my-pi hook, run qv config plugins omp install\n";
  const std::string shown = "~/.pi/agent/extensions/quorvel.ts";
  const std::string question = "❯ Install Pi plugin @ " + shown + "? [y/N/?] ";
  {
    FilesSandbox sb;
    sb.set_env("QUORVEL_TEST_OMP_INSTALLED", "1");
    auto asked = sb.plugins("pi", "install", "n\n");
    EXPECT_EQ(asked.err, warning + "\n" + question + "\n○ Install cancelled\n") << asked.err;
    auto yes = sb.plugins("pi", "install", "", true);
    EXPECT_EQ(yes.err, warning + "✓ Plugin installed @ " + shown + "\n" + kMarkersHint);
    auto current = sb.plugins("pi", "install");
    EXPECT_EQ(current.err, warning + "○ Plugin already installed @ " + shown + "\n");
    // With Pi present too, no warning.
    sb.set_env("QUORVEL_TEST_PI_INSTALLED", "1");
    EXPECT_EQ(sb.plugins("pi", "install").err, "○ Plugin already installed @ " + shown + "\n");
  }
  {
    FilesSandbox sb;
    EXPECT_EQ(sb.plugins("omp", "install", "", true).exit_code, 0);
    auto r = sb.plugins("pi", "uninstall");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "○ Plugin not installed\n↳ An oh-my-pi hook is installed; to remove it, run qv config plugins omp "
              "uninstall\n");
    // With a Pi extension there, no hint.
    EXPECT_EQ(sb.plugins("pi", "install", "", true).exit_code, 0);
    EXPECT_EQ(sb.plugins("pi", "uninstall", "", true).err, "✓ Plugin removed from " + shown + "\n");
  }
}

TEST(ConfigPluginsFiles, FailuresLeaveTheOldFile) {
  FilesSandbox sb;
  // The parent is a file: the directory cannot be created.
  qvtest::write_file(sb.root() / "blocker", "x");
  sb.set_env("OPENCODE_CONFIG_DIR", (sb.root() / "blocker").string());
  auto r = sb.plugins("opencode", "install", "", true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("✗ Failed to create directory " + qv::path::format_path_for_terminal(sb.root() / "blocker" / "plugins") + "\n", 0),
            0u)
      << r.err;
  // The file's place is a directory: the write fails and the directory stays.
  sb.set_env("OPENCODE_CONFIG_DIR", (sb.root() / "oc").string());
  fs::create_directories(sb.root() / "oc" / "plugins" / "quorvel.ts" / "inside");
  r = sb.plugins("opencode", "install", "", true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("✗ Failed to write plugin to " + qv::path::format_path_for_terminal(sb.root() / "oc" / "plugins" / "quorvel.ts"), 0),
            0u)
      << r.err;
  EXPECT_TRUE(fs::is_directory(sb.root() / "oc" / "plugins" / "quorvel.ts" / "inside"));
}

}  // namespace
