// `qv config plugins claude install | uninstall | install-statusline` against a fake `claude`
// that logs its command lines: the probes, the prompts, forgiven and unforgiven removal
// failures, and the settings.json cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_cli.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using Lines = std::vector<std::string>;

// These are command lines as the fake logs them, without the program name. The same strings select
// which calls succeed or fail and serve as the expected log, so a change to an argument in qv has
// to be matched here.
const std::string kList = "plugin list --json";
const std::string kMarketList = "plugin marketplace list --json";
const std::string kAdd = "plugin marketplace add quorvel/qv";
const std::string kInstall = "plugin install quorvel@quorvel";
const std::string kUninstall = "plugin uninstall quorvel@quorvel";
const std::string kRemoveMarket = "plugin marketplace remove quorvel";
const std::string kInstalledSteps =
    "◎ Adding plugin from marketplace...\n◎ Installing plugin...\n✓ Plugin installed\n";
// The question ends in a space and no newline, as the answer is typed on the same line.
// Expectations for a declined prompt therefore add the "\n" themselves.
const std::string kInstallQuestion = "❯ Install Quorvel plugin for Claude Code? [y/N/?] ";

// The base is constructed before the `claude` member, so the fake can be set up from `*this`.
// CLAUDE_CONFIG_DIR keeps settings.json inside the sandbox and must agree with settings(). The
// other variable is cleared because the value "0" makes qv act as if there were no claude.
struct ClaudeSandbox : qvtest::Sandbox {
  ClaudeSandbox() : claude(*this, "claude") {
    unset_env("QUORVEL_TEST_CLAUDE_INSTALLED");
    set_env("CLAUDE_CONFIG_DIR", (root() / "claude-config").string());
  }
  // With the default empty input a prompt meets the end of input at once, which counts as a
  // refusal, so a test that passes neither --yes nor an answer changes nothing.
  qvtest::RunResult plugins(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all{"config", "plugins", "claude"};
    all.insert(all.end(), args.begin(), args.end());
    return qv(all, root(), input);
  }
  fs::path settings() const { return root() / "claude-config" / "settings.json"; }
  qvtest::FakeCli claude;
};

// The listing counts only if the whole output is a JSON array in which every element has a string
// id. In `[{"id":1},{"id":"quorvel@quorvel"}]` the plug-in is present, yet the first element
// spoils the answer. Anything unreadable means "not listed", so the install is offered rather than
// refused.
TEST(ConfigPluginsClaude, InstallProbesTheListingAndAsksUnlessListed) {
  struct Case {
    const char* name;
    std::optional<std::string> listing;  // none: the listing command fails
    bool listed;
  };
  const std::vector<Case> cases = {
      {"listed", R"([{"id":"other@x"},{"id":"quorvel@quorvel","version":"1"}])", true},
      {"empty array", "[]", false},
      {"absent", R"([{"id":"other@x"}])", false},
      {"not JSON", "plugins: none", false},
      {"nothing printed", "", false},
      {"text after the value", R"([{"id":"quorvel@quorvel"}] x)", false},
      {"an element without a string id", R"([{"id":1},{"id":"quorvel@quorvel"}])", false},
      {"a bad element after the listed one", R"([{"id":"quorvel@quorvel"},{"name":"x"}])", false},
      {"an object", R"({"id":"quorvel@quorvel"})", false},
      {"a failing run", std::nullopt, false},
  };
  for (const auto& c : cases) {
    ClaudeSandbox sb;
    if (c.listing) sb.claude.prints(kList, *c.listing);
    else sb.claude.fails(kList);
    // Without --yes: a listed plug-in asks nothing; otherwise the prompt is declined.
    auto asked = sb.plugins({"install"}, "n\n");
    EXPECT_EQ(asked.exit_code, 0) << c.name << asked.err;
    EXPECT_EQ(asked.err, c.listed ? "○ Plugin already installed\n" : kInstallQuestion + "\n○ Install cancelled\n")
        << c.name;
    // take_calls also empties the log, so the check after the second run sees that run's calls
    // alone. A single probe here shows that declining runs no plug-in command.
    EXPECT_EQ(sb.claude.take_calls(), Lines{kList}) << c.name;
    auto r = sb.qv({"config", "plugins", "claude", "install", "--yes"}, sb.root());
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.listed) {
      EXPECT_EQ(r.err, "○ Plugin already installed\n") << c.name;
      EXPECT_EQ(sb.claude.take_calls(), Lines{kList}) << c.name;
    } else {
      EXPECT_EQ(r.err, kInstalledSteps) << c.name;
      EXPECT_EQ(sb.claude.take_calls(), (Lines{kList, kAdd, kInstall})) << c.name;
    }
  }
}

// An answer is trimmed and its case ignored, so " YES " agrees, while an empty line or the end of
// input declines. Declining is not an error: the exit code is 0 in every row.
TEST(ConfigPluginsClaude, PromptAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string question;
    Lines ran;  // after the probe, when the command goes ahead
  };
  const std::string uninstall_question = "❯ Uninstall Quorvel plugin from Claude Code? [y/N/?] ";
  const std::vector<Case> cases = {
      {"install y", {"install"}, "y\n", kInstallQuestion, {kAdd, kInstall}},
      {"install yes", {"install"}, " YES \n", kInstallQuestion, {kAdd, kInstall}},
      {"install empty line", {"install"}, "\n", kInstallQuestion, {}},
      {"install end of input", {"install"}, "", kInstallQuestion, {}},
      {"uninstall y", {"uninstall"}, "y\n", uninstall_question, {kUninstall, kRemoveMarket}},
      {"uninstall n", {"uninstall"}, "n\n", uninstall_question, {}},
  };
  for (const auto& c : cases) {
    ClaudeSandbox sb;
    sb.claude.prints(kList, "[]");
    auto r = sb.plugins(c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: nothing may be
    // printed before the question.
    ASSERT_EQ(r.err.rfind(c.question, 0), 0u) << c.name << r.err;
    auto calls = sb.claude.take_calls();
    // Install probes the listing before it asks, but uninstall asks straight away. The probe is
    // checked and removed here so that `ran` holds only the commands that follow consent. The
    // assertion guards front() and erase(), which are undefined on an empty vector.
    if (c.args[0] == "install") {
      ASSERT_FALSE(calls.empty()) << c.name;
      EXPECT_EQ(calls.front(), kList) << c.name;
      calls.erase(calls.begin());
    }
    EXPECT_EQ(calls, c.ran) << c.name;
    if (c.ran.empty()) {
      // The question ends its line (no terminal echoed the answer); the refusal is said.
      std::string action = c.args[0] == "install" ? "Install" : "Uninstall";
      EXPECT_EQ(r.err, c.question + "\n○ " + action + " cancelled\n") << c.name;
    }
  }
}

TEST(ConfigPluginsClaude, QuestionMarkShowsTheCommandLinesAndAsksAgain) {
  ClaudeSandbox sb;
  sb.claude.prints(kList, "[]");
  auto r = sb.plugins({"install"}, "?\ny\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto first = r.err.find(kInstallQuestion);
  auto preview = r.err.find("claude plugin marketplace add quorvel/qv");
  auto second_line = r.err.find("claude plugin install quorvel@quorvel");
  // The search starts one past the first question so that it finds the repetition and not the same
  // text again.
  auto again = r.err.find(kInstallQuestion, first + 1);
  EXPECT_EQ(first, 0u) << r.err;
  EXPECT_LT(preview, second_line) << r.err;
  EXPECT_LT(second_line, again) << r.err;
  EXPECT_NE(r.err.find(kInstalledSteps), std::string::npos) << r.err;
  // The listing is probed once although the question is asked twice, so "?" repeats the prompt
  // without starting the command over.
  EXPECT_EQ(sb.claude.take_calls(), (Lines{kList, kAdd, kInstall}));

  // For uninstall the preview must show the two commands in the order in which they would run. The
  // log stays empty, since this path has no probe before the prompt and the second answer
  // declines.
  auto un = sb.plugins({"uninstall"}, "?\nn\n");
  EXPECT_NE(un.err.find("claude plugin uninstall quorvel@quorvel"), std::string::npos) << un.err;
  EXPECT_LT(un.err.find("claude plugin uninstall quorvel@quorvel"),
            un.err.find("claude plugin marketplace remove quorvel"))
      << un.err;
  EXPECT_TRUE(sb.claude.take_calls().empty());
}

TEST(ConfigPluginsClaude, WithoutClaudeNothingRuns) {
  for (const char* action : {"install", "uninstall"}) {
    ClaudeSandbox sb;
    // The fake is still in place, but this setting makes qv report claude as missing. The check
    // comes before everything else, so even the listing probe must not appear in the log.
    sb.set_env("QUORVEL_TEST_CLAUDE_INSTALLED", "0");
    auto r = sb.plugins({action, "--yes"});
    EXPECT_EQ(r.exit_code, 1) << action;
    EXPECT_EQ(r.err.rfind("✗ claude CLI not found. Install Claude Code first: https://", 0), 0u) << r.err;
    EXPECT_TRUE(sb.claude.take_calls().empty()) << action;
  }
}

// The steps depend on each other, so a failed marketplace add ends the run before the install is
// announced or tried. The fake's own "refused: ..." text must reach the user.
TEST(ConfigPluginsClaude, InstallStopsAtTheFailingStep) {
  ClaudeSandbox sb;
  sb.claude.prints(kList, "[]");
  sb.claude.fails(kAdd);
  auto r = sb.plugins({"install", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("◎ Adding plugin from marketplace...\n✗ ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("refused: plugin marketplace add quorvel/qv"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Installing plugin"), std::string::npos) << r.err;
  EXPECT_EQ(sb.claude.take_calls(), (Lines{kList, kAdd}));
}

// A removal that works is not probed. After a failed one, qv asks the matching listing and goes on
// only if that can be read and no longer names the item. With `[{"id":null}]` the absence is not
// proven, so the run fails. A plug-in failure that is not forgiven also leaves the marketplace
// untouched. Plug-ins are matched by "id", marketplaces by "name".
TEST(ConfigPluginsClaude, UninstallForgivesOnlyWhatTheProbeSaysIsGone) {
  struct Case {
    const char* name;
    Lines failing;
    std::optional<std::string> plugin_list, market_list;  // none: the probe fails
    int exit_code;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"everything works", {}, "[]", "[]", 0, {kUninstall, kRemoveMarket}},
      {"plug-in already gone", {kUninstall}, "[]", "[]", 0, {kUninstall, kList, kRemoveMarket}},
      {"marketplace already gone",
       {kRemoveMarket},
       "[]",
       R"([{"name":"other"}])",
       0,
       {kUninstall, kRemoveMarket, kMarketList}},
      {"both gone", {kUninstall, kRemoveMarket}, "[]", "[]", 0, {kUninstall, kList, kRemoveMarket, kMarketList}},
      {"plug-in still listed", {kUninstall}, R"([{"id":"quorvel@quorvel"}])", "[]", 1, {kUninstall, kList}},
      {"plug-in probe fails", {kUninstall}, std::nullopt, "[]", 1, {kUninstall, kList}},
      {"plug-in probe unknown", {kUninstall}, R"([{"id":null}])", "[]", 1, {kUninstall, kList}},
      {"marketplace still listed",
       {kRemoveMarket},
       "[]",
       R"([{"name":"quorvel"}])",
       1,
       {kUninstall, kRemoveMarket, kMarketList}},
  };
  for (const auto& c : cases) {
    ClaudeSandbox sb;
    for (const auto& line : c.failing) sb.claude.fails(line);
    if (c.plugin_list) sb.claude.prints(kList, *c.plugin_list);
    else sb.claude.fails(kList);
    if (c.market_list) sb.claude.prints(kMarketList, *c.market_list);
    auto r = sb.plugins({"uninstall", "--yes"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << r.err;
    EXPECT_EQ(sb.claude.take_calls(), c.calls) << c.name;
    if (c.exit_code == 0) {
      // A forgiven failure must look exactly like a clean removal, so all of stderr is compared
      // and nothing of the failed command may show.
      EXPECT_EQ(r.err,
                "◎ Uninstalling plugin...\n◎ Removing Claude Code plugin marketplace...\n✓ Plugin & marketplace "
                "removed\n")
          << c.name;
    } else {
      EXPECT_NE(r.err.find("✗ "), std::string::npos) << c.name << r.err;
      EXPECT_NE(r.err.find("refused: plugin "), std::string::npos) << c.name << r.err;
      EXPECT_EQ(r.err.find("✓"), std::string::npos) << c.name << r.err;
    }
  }
}

// This is the entire file when there are no other settings to keep: two-space indentation and a
// final newline, compared byte for byte.
const std::string kStatusline =
    "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"qv list statusline --format=claude-code\"\n"
    "  }\n}\n";

// Other keys keep their values and order, and a foreign statusLine is replaced whole in its old
// position, so its "padding" disappears. The command is not matched literally: "git qv list
// statusline", with a word in front and two spaces, counts as configured. The same words as a bare
// string do not and are overwritten. Blank content is treated like an empty object, but an array,
// a number or broken JSON is an error.
TEST(ConfigPluginsClaude, StatuslineWritesSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    int exit_code;
    std::string err;
    std::optional<std::string> after;  // none: the file as it was
  };
  const std::string done = "✓ Statusline configured\n";
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 0, done, kStatusline},
      {"white space only", " \n\t\n", 0, done, kStatusline},
      {"an empty object", "{}", 0, done, kStatusline},
      {"other keys first",
       R"({"model":"opus","env":{"A":"1"},"list":[1,2.5,null]})",
       0,
       done,
       "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"A\": \"1\"\n  },\n  \"list\": [\n    1,\n    2.5,\n    null\n  ],\n"
       "  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"qv list statusline --format=claude-code\"\n"
       "  }\n}\n"},
      {"another status line keeps its place",
       R"({"a":1,"statusLine":{"type":"command","command":"starship","padding":2},"z":true})",
       0,
       done,
       "{\n  \"a\": 1,\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"qv list statusline "
       "--format=claude-code\"\n  },\n  \"z\": true\n}\n"},
      {"a status line that is a string", R"({"statusLine":"qv list statusline"})", 0, done, kStatusline},
      {"already configured", R"({"statusLine":{"command":"git qv list  statusline"}})", 0,
       "○ Statusline already configured\n", std::nullopt},
      {"an array", "[1]", 1, "✗ Failed to parse settings.json\n", std::nullopt},
      {"a bare value", "3", 1, "✗ Failed to parse settings.json\n", std::nullopt},
      {"broken JSON", "{\"a\":", 1, "✗ Failed to parse settings.json\n", std::nullopt},
  };
  for (const auto& c : cases) {
    ClaudeSandbox sb;
    if (c.before) qvtest::write_file(sb.settings(), *c.before);
    auto r = sb.plugins({"install-statusline", "--yes"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // Only the start of stderr is compared, which leaves room for details after the headline of a
    // parse failure.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << r.err;
    // Rows without an `after` expect the original bytes back, so neither an error nor "already
    // configured" may even reformat the file.
    EXPECT_EQ(qvtest::read_file(sb.settings()), c.after ? c.after : c.before) << c.name;
  }
}

TEST(ConfigPluginsClaude, StatuslinePromptAndUnreadableSettings) {
  ClaudeSandbox sb;
  // Two missing directory levels show both sides of consent: declining must not create even the
  // first, and accepting must create both before the file is written.
  sb.set_env("CLAUDE_CONFIG_DIR", (sb.root() / "deep" / "er").string());
  auto declined = sb.plugins({"install-statusline"}, "?\nn\n");
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  // The preview: the object as JSON in the gutter, six lines.
  for (const char* line : {"{", "  \"statusLine\": {", "    \"type\": \"command\",",
                           "    \"command\": \"qv list statusline --format=claude-code\"", "  }", "}"})
    EXPECT_NE(declined.err.find(std::string(" ") + line + "\n"), std::string::npos) << line << declined.err;
  EXPECT_FALSE(fs::exists(sb.root() / "deep"));
  auto accepted = sb.plugins({"install-statusline"}, "y\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(qvtest::read_file(sb.root() / "deep" / "er" / "settings.json"), kStatusline);

  // A settings file that cannot be examined is left alone (here: a link that loops).
  ClaudeSandbox looped;
  fs::create_directories(looped.settings().parent_path());
  // The link's target is its own name, so resolving it fails with a loop error rather than "not
  // found". Taking that for a missing file would lead to writing new settings over something the
  // user put there.
  fs::create_symlink("settings.json", looped.settings());
  auto r = looped.plugins({"install-statusline", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("✗ Failed to read settings.json\n", 0), 0u) << r.err;
  // is_symlink examines the link itself without following it, so it works on a loop and shows that
  // the link was not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(looped.settings()));
}

}  // namespace
