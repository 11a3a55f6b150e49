// The first-commit offer to configure an installed agent tool, answered on a pseudo-terminal:
// accepted, declined, previewed, without a tool, for Codex with its instructions file, and
// never asked when stdin or stderr is not a terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_run.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kQuestion = "❯ Configure claude for commit messages? [y/N/?] ";
const std::string kClaudeCommand =
    "MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku --tools='' --safe-mode "
    "--setting-sources='user' --system-prompt=''";
const std::string kClaudeLine = "command = \"" + kClaudeCommand + "\"";
const std::string kExistingConfig =
    "# my settings\nworktree-path = \"../{{ branch }}\"  # keep\n\n[list]\nfull = true\n";

class GenerationOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    bin = sb.root() / "bin";
    fs::create_directories(bin);
    sb.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    dir = sb.make_repo();
  }
  void install(const std::string& tool) {
    qvtest::write_file(bin / tool, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  qvtest::RunResult offer(const std::string& typed, bool stderr_on_terminal = true) {
    return qvtest::run_on_terminal(sb, {QV_OFFER_PROBE_PATH}, dir, typed, stderr_on_terminal);
  }
  std::string user_config() { return qvtest::read_file(sb.user_config_path()).value_or("<missing>"); }
  // The user file without one line: what it was before that line was written.
  std::string without_line(const std::string& line) {
    std::string text = user_config();
    auto at = text.find(line + "\n");
    if (at == std::string::npos) return "<no such line: " + line + ">\n" + text;
    return text.erase(at, line.size() + 1);
  }
  qvtest::Sandbox sb;
  fs::path bin, dir;
};

TEST_F(GenerationOffer, AcceptedCommandIsSavedAndServesTheSameRun) {
  install("claude");
  install("codex");
  qvtest::write_file(sb.user_config_path(), kExistingConfig);
  auto r = offer("?\ny\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "saved=true\ncommand=" + kClaudeCommand + "\n");
  EXPECT_EQ(r.err, kQuestion + "○ Would add to ~/.config/quorvel/config.toml:\n  [commit.generation]\n  " + kClaudeLine +
                       "\n" + kQuestion + "✓ Added to user config:\n  [commit.generation]\n  " + kClaudeLine +
                       "\n↳ View config: qv config show\n\n");
  std::string text = user_config();
  EXPECT_TRUE(text.starts_with(kExistingConfig)) << text;
  EXPECT_NE(text.find("[commit.generation]\n" + kClaudeLine + "\n"), std::string::npos) << text;
  // Configured now: no second question.
  auto again = offer("y\n");
  EXPECT_EQ(again.out, "saved=false\ncommand=" + kClaudeCommand + "\n");
  EXPECT_EQ(again.err, "");
}

TEST_F(GenerationOffer, DeclinedOnceIsRememberedAndTheFileKeepsEveryOtherByte) {
  install("claude");
  qvtest::write_file(sb.user_config_path(), kExistingConfig);
  auto r = offer("n\n");
  EXPECT_EQ(r.out, "saved=false\ncommand=<none>\n");
  EXPECT_EQ(r.err, kQuestion);
  EXPECT_EQ(without_line("skip-commit-generation-prompt = true"), kExistingConfig);
  auto again = offer("y\n");
  EXPECT_EQ(again.out, "saved=false\ncommand=<none>\n");
  EXPECT_EQ(again.err, "");
}

TEST_F(GenerationOffer, WithoutAToolNothingIsAskedAndTheSkipFlagIsWritten) {
  auto r = offer("y\n");
  EXPECT_EQ(r.out, "saved=false\ncommand=<none>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(user_config(), "skip-commit-generation-prompt = true\n");
}

TEST_F(GenerationOffer, ABlankOrProjectOnlyCommandStillGetsTheOffer) {
  install("opencode");
  for (const std::string config : {"[commit.generation]\ncommand = \"  \"\n",
                                   "[projects.\"example.com/a/b\".commit.generation]\ncommand = \"llm\"\n"}) {
    qvtest::write_file(sb.user_config_path(), config);
    auto r = offer("\n");
    EXPECT_EQ(r.err, "❯ Configure opencode for commit messages? [y/N/?] ") << config;
    EXPECT_EQ(without_line("skip-commit-generation-prompt = true"), config);
  }
  qvtest::write_file(sb.user_config_path(), "[commit.generation]\ncommand = \"llm\"\n");
  auto configured = offer("y\n");
  EXPECT_EQ(configured.out, "saved=false\ncommand=llm\n");
  EXPECT_EQ(configured.err, "");
}

TEST_F(GenerationOffer, CodexGetsItsInstructionsFile) {
  install("codex");
  auto r = offer("?\ny\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("saved=true\ncommand=codex exec -m gpt-6-luna"), std::string::npos) << r.out;
  const std::string question = "❯ Configure codex for commit messages? [y/N/?] ";
  EXPECT_NE(r.err.find(question + "○ Would add to ~/.config/quorvel/config.toml:\n  [commit.generation]\n  command = "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n○ Uses ~/.codex/quorvel-commit-instructions.txt; creates a one-character file there if "
                       "absent\n" + question + "✓ Created Codex instructions: ~/.codex/quorvel-commit-instructions.txt\n"
                       "✓ Added to user config:\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("↳ Keep ~/.codex/quorvel-commit-instructions.txt; the saved Codex command requires it\n"
                       "↳ View config: qv config show\n\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(qvtest::read_file(sb.home() / ".codex" / "quorvel-commit-instructions.txt"), ".");
  EXPECT_NE(user_config().find("[commit.generation]\ncommand = "), std::string::npos);
}

TEST_F(GenerationOffer, CodexWithAnEmptyInstructionsFileSavesNothing) {
  install("codex");
  qvtest::write_file(sb.home() / ".codex" / "quorvel-commit-instructions.txt", "");
  auto r = offer("y\n");
  EXPECT_EQ(r.out, "saved=false\ncommand=<none>\n");
  EXPECT_EQ(r.err, "❯ Configure codex for commit messages? [y/N/?] ↳ Codex setup failed: Codex instructions file must "
                   "be a nonempty file: ~/.codex/quorvel-commit-instructions.txt\n");
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
  // An existing file with content is kept as it is, and no "Created" line appears.
  qvtest::write_file(sb.home() / ".codex" / "quorvel-commit-instructions.txt", "mine");
  auto kept = offer("y\n");
  EXPECT_NE(kept.out.find("saved=true"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.err.find("Created Codex instructions"), std::string::npos) << kept.err;
  EXPECT_EQ(qvtest::read_file(sb.home() / ".codex" / "quorvel-commit-instructions.txt"), "mine");
}

TEST_F(GenerationOffer, NothingHappensWithoutATerminal) {
  install("claude");
  // An answer, and more answers than a pipe holds: nothing reads them, and the probe has ended
  // (its stdin closed) before the last of them could be written.
  for (const std::string& typed : {std::string("y\n"), std::string(1 << 20, 'y')}) {
    auto piped = sb.run({QV_OFFER_PROBE_PATH}, dir, typed);
    EXPECT_EQ(piped.out, "saved=false\ncommand=<none>\n") << typed.size();
    EXPECT_EQ(piped.err, "") << typed.size();
  }
  auto stderr_piped = offer("y\n", false);
  EXPECT_EQ(stderr_piped.out, "saved=false\ncommand=<none>\n");
  EXPECT_EQ(stderr_piped.err, "");
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
}

}  // namespace
