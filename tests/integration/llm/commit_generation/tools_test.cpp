// The Codex instructions file and tool detection on a real file system.

#include "llm/commit_generation/tools.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace qv::llm::commit_generation {
namespace {

namespace fs = std::filesystem;

// Checks how the Codex instructions file is created or refused, and which agent program is
// detected. The sandbox's bin directory comes first on PATH, and install() puts executable scripts
// there, so a test controls what detection finds. The system directories stay on PATH behind it.
struct ToolsFixture : ::testing::Test {
  qvtest::Sandbox sb;
  fs::path bin;
  void SetUp() override {
    bin = sb.root() / "bin";
    fs::create_directories(bin);
    sb.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    sb.enter();
  }
  void install(const std::string& name) {
    qvtest::write_file(bin / name, "#!/bin/sh\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
};

TEST_F(ToolsFixture, InstructionsFileIsCreatedOnceAndKept) {
  auto path = codex_instructions_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, sb.home() / ".codex" / "quorvel-commit-instructions.txt");
  // The value says whether this call made the file: true here, false below, where the user's own
  // text must survive.
  auto created = prepare_codex_instructions(*path);
  ASSERT_TRUE(created.ok()) << created.error().full_message();
  EXPECT_TRUE(*created);
  EXPECT_EQ(qvtest::read_file(*path), ".");
  qvtest::write_file(*path, "my own instructions\n");
  EXPECT_FALSE(prepare_codex_instructions(*path).value());
  EXPECT_EQ(qvtest::read_file(*path), "my own instructions\n");
}

TEST_F(ToolsFixture, InstructionsPathMustBeANonEmptyFile) {
  fs::path dir = sb.home() / ".codex";
  fs::create_directories(dir);
  qvtest::write_file(dir / "empty.txt", "");
  fs::create_directories(dir / "a-directory");
  qvtest::write_file(sb.root() / "elsewhere.txt", "x");
  // A link is refused even though its target is a nonempty file. The dangling one matters because
  // writing through it would create missing.txt outside the directory.
  fs::create_symlink(sb.root() / "elsewhere.txt", dir / "link.txt");
  fs::create_symlink(sb.root() / "missing.txt", dir / "dangling.txt");
  for (const char* name : {"empty.txt", "a-directory", "link.txt", "dangling.txt"}) {
    auto refused = prepare_codex_instructions(dir / name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().full_message(),
              std::string("Codex instructions file must be a nonempty file: ~/.codex/") + name);
  }
  EXPECT_FALSE(fs::exists(sb.root() / "missing.txt"));
  EXPECT_EQ(qvtest::read_file(sb.root() / "elsewhere.txt"), "x");
}

TEST_F(ToolsFixture, DetectionOrder) {
  // This needs a machine with none of the three tools in /usr/bin or /bin.
  EXPECT_FALSE(detect_tool().has_value());
  // Tools are added from least to most preferred, so each result shows the new one winning over
  // those already there.
  install("opencode");
  EXPECT_EQ(detect_tool()->executable, "opencode");
  install("codex");
  EXPECT_EQ(detect_tool()->executable, "codex");
  install("claude");
  EXPECT_EQ(detect_tool()->executable, "claude");
  EXPECT_TRUE(find_on_path("claude"));
  EXPECT_FALSE(find_on_path("no-such-tool"));
}

}  // namespace
}  // namespace qv::llm::commit_generation
