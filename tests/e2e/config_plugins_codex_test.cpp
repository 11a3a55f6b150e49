// `qv config plugins codex install | uninstall` against a fake `codex` that logs its command
// lines: the prompt, the steps in order, and the marketplace removal forgiven only when the
// listing shows it gone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_cli.hpp"
#include "support/sandbox.hpp"

namespace {

using Lines = std::vector<std::string>;

const std::string kCodexAdd = "plugin marketplace add quorvel/qv";
const std::string kSkills = "plugin add quorvel@quorvel";
const std::string kMarkers = "plugin add quorvel-markers@quorvel";
const std::string kRemoveMarkers = "plugin remove quorvel-markers@quorvel";
const std::string kRemoveSkills = "plugin remove quorvel@quorvel";
const std::string kCodexRemoveMarket = "plugin marketplace remove quorvel";
const std::string kCodexList = "plugin marketplace list --json";
const std::string kInstalled =
    "◎ Adding Codex plugin marketplace...\n◎ Installing plugins...\n✓ Codex plugins installed\n"
    "↳ Activity markers appear in qv list once a Codex session runs\n";
const std::string kRemoved =
    "◎ Uninstalling plugins...\n◎ Removing Codex plugin marketplace...\n✓ Codex plugins & marketplace removed\n";

struct CodexSandbox : qvtest::Sandbox {
  CodexSandbox() : codex(*this, "codex") { set_env("QUORVEL_TEST_CODEX_INSTALLED", "1"); }
  qvtest::RunResult plugins(const std::string& action, const std::string& input, bool yes = false) {
    std::vector<std::string> args{"config", "plugins", "codex", action};
    if (yes) args.push_back("--yes");
    return qv(args, root(), input);
  }
  qvtest::FakeCli codex;
};

TEST(ConfigPluginsCodex, InstallRunsTheThreeStepsAfterTheAnswer) {
  struct Case {
    const char* name;
    std::string input;
    bool yes;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"--yes", "", true, true},       {"y", "y\n", false, true},          {"? then y", "?\ny\n", false, true},
      {"n", "n\n", false, false},      {"empty line", "\n", false, false},
  };
  const std::string question = "❯ Install Quorvel plugins for Codex? [y/N/?] ";
  for (const auto& c : cases) {
    CodexSandbox sb;
    auto r = sb.plugins("install", c.input, c.yes);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(sb.codex.take_calls(), c.runs ? (Lines{kCodexAdd, kSkills, kMarkers}) : Lines{}) << c.name;
    if (c.yes) {
      EXPECT_EQ(r.err, kInstalled);
    } else if (!c.runs) {
      EXPECT_EQ(r.err, question + "\n○ Install cancelled\n") << c.name;
    } else {
      ASSERT_GE(r.err.size(), kInstalled.size()) << c.name;
      EXPECT_EQ(r.err.substr(r.err.size() - kInstalled.size()), kInstalled) << c.name;
    }
    if (std::string(c.name) == "? then y") {
      for (const char* line : {"codex plugin marketplace add quorvel/qv", "codex plugin add quorvel@quorvel",
                               "codex plugin add quorvel-markers@quorvel"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
      EXPECT_NE(r.err.find(question, question.size()), std::string::npos) << r.err;
    }
  }
}

TEST(ConfigPluginsCodex, InstallStopsAtTheFirstFailureAndNeedsCodex) {
  CodexSandbox sb;
  sb.codex.fails(kSkills);
  auto r = sb.plugins("install", "", true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(sb.codex.take_calls(), (Lines{kCodexAdd, kSkills}));
  EXPECT_NE(r.err.find("refused: plugin add quorvel@quorvel"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("✓"), std::string::npos) << r.err;

  sb.set_env("QUORVEL_TEST_CODEX_INSTALLED", "yes");
  for (const char* action : {"install", "uninstall"}) {
    auto missing = sb.plugins(action, "", true);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err.rfind("✗ codex CLI not found. Install Codex first: https://", 0), 0u) << missing.err;
  }
  EXPECT_TRUE(sb.codex.take_calls().empty());
}

TEST(ConfigPluginsCodex, UninstallForgivesTheMarketplaceOnlyWhenListedAsGone) {
  struct Case {
    const char* name;
    Lines failing;
    std::optional<std::string> listing;  // none: the listing fails
    int exit_code;
    Lines calls;
  };
  const Lines all{kRemoveMarkers, kRemoveSkills, kCodexRemoveMarket};
  const Lines probed{kRemoveMarkers, kRemoveSkills, kCodexRemoveMarket, kCodexList};
  const std::vector<Case> cases = {
      {"everything works", {}, std::nullopt, 0, all},
      {"marketplace gone", {kCodexRemoveMarket}, R"({"marketplaces":[]})", 0, probed},
      {"another marketplace left", {kCodexRemoveMarket}, R"({"marketplaces":[{"name":"other","path":"/x"}]})", 0, probed},
      {"still listed", {kCodexRemoveMarket}, R"({"marketplaces":[{"name":"other"},{"name":"quorvel"}]})", 1, probed},
      {"an element without a name", {kCodexRemoveMarket}, R"({"marketplaces":[{"name":"other"},{"id":"x"}]})", 1, probed},
      {"a bare array", {kCodexRemoveMarket}, "[]", 1, probed},
      {"no marketplaces member", {kCodexRemoveMarket}, "{}", 1, probed},
      {"the listing fails", {kCodexRemoveMarket}, std::nullopt, 1, probed},
      {"markers plug-in not installed", {kRemoveMarkers}, R"({"marketplaces":[]})", 1, {kRemoveMarkers}},
      {"skills plug-in fails", {kRemoveSkills}, R"({"marketplaces":[]})", 1, {kRemoveMarkers, kRemoveSkills}},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    for (const auto& line : c.failing) sb.codex.fails(line);
    if (c.listing) sb.codex.prints(kCodexList, *c.listing);
    else sb.codex.fails(kCodexList);
    auto r = sb.plugins("uninstall", "", true);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << r.err;
    EXPECT_EQ(sb.codex.take_calls(), c.calls) << c.name;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err, kRemoved) << c.name;
    } else {
      EXPECT_NE(r.err.find("refused: plugin "), std::string::npos) << c.name << r.err;
    }
  }
  CodexSandbox declined;
  auto r = declined.plugins("uninstall", "n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "❯ Uninstall Quorvel plugins from Codex? [y/N/?] \n○ Uninstall cancelled\n");
  EXPECT_TRUE(declined.codex.take_calls().empty());
}

}  // namespace
