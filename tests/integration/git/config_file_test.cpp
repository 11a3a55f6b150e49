// Setting and reading a value in a git config file without git: what git reads back from the
// edited text, the exact edits, the values read, the texts left to git, and git's lock.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/config_file.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
namespace config_file = qv::git::config_file;

namespace {

const config_file::Key kKey{"quorvel", "hints", "shell-integration"};

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }
  // `git config --list` of the file, one "key=value" per line, or "<error>" when git refuses it.
  std::string git_list(const std::string& text) {
    fs::path file = sb.root() / "probe.config";
    qvtest::write_file(file, text);
    auto r = sb.run({"git", "config", "--file", file.string(), "--list"}, sb.root());
    return r.ok() ? r.out : "<error>";
  }
  qvtest::Sandbox sb;
};

// Every edited text means, to git, the text before with the one key set to the new value.
TEST_F(ConfigFile, GitReadsTheEditAsTheKeySet) {
  const std::vector<std::string> texts = {
      "",
      "[core]\n\tbare = false\n",
      "[core]\n\tbare = false",  // no final newline
      "[quorvel \"hints\"]\n\tshell-integration = 3\n[core]\n\tbare = false\n",
      "[Quorvel \"hints\"]\n\tShell-Integration=7 ; seen\n",
      "[quorvel \"hints\"]\n\tworktree-path = 1\n\n# after\n[user]\n\tname = x\n",
      "[quorvel \"hints\"]\n[user]\n\tname = x\n[quorvel \"hints\"]\n\tother = 2\n# trailing comment\n",
      "[quorvel \"Hints\"]\n\tshell-integration = 9\n",  // another subsection: case counts
      "[quorvel]\n\tshell-integration = 9\n[quorvel \"hints.x\"]\n\tshell-integration = 8\n",
      "  # indented comment\n[alias]\n\tlg = \"log # not a comment\"\n\tflag\n; last\n",
      "[remote \"origin\"]\n\turl = a\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
  };
  for (const auto& text : texts) {
    std::string before = git_list(text);
    ASSERT_NE(before, "<error>") << text;
    auto edited = config_file::with_value(text, kKey, "12");
    ASSERT_TRUE(edited) << text;
    fs::path file = sb.root() / "edited.config";
    qvtest::write_file(file, *edited);
    auto got = sb.run({"git", "config", "--file", file.string(), "--get-all", "quorvel.hints.shell-integration"},
                      sb.root());
    EXPECT_EQ(got.out, "12\n") << text << "\n--- became ---\n" << *edited;
    // Everything else stays as git read it.
    std::string rest_before, rest_after;
    for (auto line : qv::utils::split(before, '\n'))
      if (!line.starts_with("quorvel.hints.shell-integration=")) rest_before.append(line).push_back('\n');
    std::string after = git_list(*edited);
    for (auto line : qv::utils::split(after, '\n'))
      if (!line.starts_with("quorvel.hints.shell-integration=")) rest_after.append(line).push_back('\n');
    EXPECT_EQ(rest_after, rest_before) << text;
  }
}

TEST_F(ConfigFile, EditsAsGitConfigWouldLeaveThem) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"", "[quorvel \"hints\"]\n\tshell-integration = 12\n"},
      {"[core]\n\tbare = false", "[core]\n\tbare = false\n[quorvel \"hints\"]\n\tshell-integration = 12\n"},
      {"[quorvel \"hints\"]\n\tshell-integration = 3 # old\n[core]\n",
       "[quorvel \"hints\"]\n\tshell-integration = 12\n[core]\n"},
      {"[quorvel \"hints\"]\n\ta = 1\n\n[core]\n", "[quorvel \"hints\"]\n\ta = 1\n\tshell-integration = 12\n\n[core]\n"},
      {"[quorvel \"hints\"]\n[core]\n[quorvel \"hints\"]\n# c\n",
       "[quorvel \"hints\"]\n[core]\n[quorvel \"hints\"]\n\tshell-integration = 12\n# c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_file::with_value(c.text, kKey, "12"), c.want) << c.text;
}

// The edit gives the very bytes `git config --file` gives, final newline or not.
TEST_F(ConfigFile, EditsGiveTheBytesOfGitsOwnEdit) {
  const std::vector<std::string> texts = {
      "",
      "[core]\n\tbare = false",
      "[quorvel \"hints\"]\n\tshell-integration = 3\n[core]\n\tbare = false",
      "[quorvel \"hints\"]\n\tshell-integration = 3\n# note\n[core]\n\tbare = false",
      "[core]\n\tbare = false\n[quorvel \"hints\"]\n\tshell-integration = 3",
      "[quorvel \"hints\"]\n\ta = 1\n[core]\n\tbare = false",
      "[core]\n\tbare = false\n[quorvel \"hints\"]\n\ta = 1",
      "[quorvel \"hints\"]\n\ta = 1\n\n# last",
      "[quorvel \"hints\"]\n\tshell-integration = 3\n[core]\n\tbare = false\n",
      "[core]\n\tbare = false\n[quorvel \"hints\"]\n\ta = 1\n",
  };
  fs::path file = sb.root() / "by-git.config";
  for (const auto& text : texts) {
    qvtest::write_file(file, text);
    auto set = sb.run({"git", "config", "--file", file.string(), "quorvel.hints.shell-integration", "12"}, sb.root());
    ASSERT_TRUE(set.ok()) << text << set.err;
    auto edited = config_file::with_value(text, kKey, "12");
    ASSERT_TRUE(edited) << text;
    EXPECT_EQ(*edited, qvtest::read_file(file).value_or("<unread>")) << text;
  }
}

// What this reading is not sure of goes to git.
TEST_F(ConfigFile, UnsureTextsAreLeftToGit) {
  const std::vector<std::string> texts = {
      "[quorvel \"hints\"]\n\tshell-integration = 1\n\tshell-integration = 2\n",  // set twice
      "[core]\n\tx = a \\\n[quorvel \"hints\"]\n",                                   // a continued value
      "[quorvel.hints]\n\tshell-integration = 1\n",                                 // the dotted form
      "[quorvel \"hi\\\"nts\"]\n",                                                  // an escape
      "[core] bare = true\n",                                                      // a key after the header
      "[core]\r\n\tbare = true\r\n",
      std::string("[core]\n\tx = a\0b\n", 16),  // a NUL inside the value, and none after it
      "bare = true\n",        // a key before any section
      "[core]\n\t=x\n",       // no name
      "[core]\n\tx y = 1\n",  // two words
      "[ core ]\n",
  };
  for (const auto& text : texts) EXPECT_EQ(config_file::with_value(text, kKey, "1"), std::nullopt) << text;
  EXPECT_EQ(config_file::with_value("", {"quorvel", "", "x"}, "1"), std::nullopt);
  EXPECT_EQ(config_file::with_value("", {"quorvel", "hints", "1x"}, "1"), std::nullopt);
  EXPECT_EQ(config_file::with_value("", kKey, "a b"), std::nullopt);
  EXPECT_EQ(config_file::with_value("", kKey, ""), std::nullopt);
}

// A value read from the text alone is the one `git config --file` reads (the last one set,
// none when unset); a text or a value this reading is not sure of is no answer.
TEST_F(ConfigFile, ReadsAValueAsGitReadsTheFile) {
  const config_file::Key key{"extensions", "", "objectformat"};
  const std::vector<std::string> sure = {
      "",
      "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n",
      "[Extensions]\n\tobjectFormat=sha256 ; a comment\n",
      "[extensions]\n\tobjectformat = sha1\n[core]\n\tbare = false\n[extensions]\n\tobjectformat = sha256  # last\n",
      "[extensions \"x\"]\n\tobjectformat = sha256\n[extension]\n\tobjectformat = sha256\n",  // other sections
      "[include]\n\tpath = elsewhere\n[alias]\n\tl = \"!qv list\"\n",  // an include is not followed
      "[extensions]\n\tobjectformat =\n",
  };
  for (const auto& text : sure) {
    fs::path file = sb.root() / "read.config";
    qvtest::write_file(file, text);
    auto by_git = sb.run({"git", "config", "--file", file.string(), "--no-includes", "--get", "extensions.objectformat"},
                         sb.root());
    auto read = config_file::read_value(file, key);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->value_or("<unset>"), by_git.ok() ? std::string(qv::utils::trim(by_git.out)) : "<unset>") << text;
  }
  const std::vector<std::string> unsure = {
      "[extensions]\n\tobjectformat = \"sha256\"\n",  // quoted
      "[extensions]\n\tobjectformat\n",              // a bare boolean
      "[extensions.x]\n",                             // the dotted form
      "[extensions] objectformat = sha256\n",          // a key after the header
      "[extensions]\r\n\tobjectformat = sha256\r\n",
  };
  for (const auto& text : unsure) EXPECT_EQ(config_file::value_in(text, key), std::nullopt) << text;
  // A link is no answer.
  fs::path target = sb.root() / "target.config", link = sb.root() / "link.config";
  qvtest::write_file(target, "[extensions]\n\tobjectformat = sha256\n");
  fs::create_symlink(target, link);
  EXPECT_EQ(config_file::read_value(link, key), std::nullopt);
}

TEST_F(ConfigFile, WritesUnderGitsLockKeepingTheMode) {
  fs::path repo = sb.make_repo();
  fs::path config = repo / ".git" / "config";
  ::chmod(config.c_str(), 0640);
  ASSERT_TRUE(config_file::set_value(config, kKey, "5").value());
  EXPECT_EQ(sb.git({"config", "--get", "quorvel.hints.shell-integration"}, repo), "5\n");
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(config.string() + ".lock"));

  // A lock another writer holds is left alone, and so is the file.
  qvtest::write_file(config.string() + ".lock", "theirs");
  std::string held = qvtest::read_file(config).value_or("<missing>");
  EXPECT_FALSE(config_file::set_value(config, kKey, "6").value());
  EXPECT_EQ(qvtest::read_file(config).value_or("<missing>"), held);
  EXPECT_EQ(qvtest::read_file(config.string() + ".lock").value_or("<missing>"), "theirs");
  fs::remove(config.string() + ".lock");

  // A text it does not read with certainty: nothing written, no lock left.
  sb.git({"config", "--add", "quorvel.hints.shell-integration", "7"}, repo);
  std::string twice = qvtest::read_file(config).value_or("<missing>");
  EXPECT_FALSE(config_file::set_value(config, kKey, "8").value());
  EXPECT_EQ(qvtest::read_file(config).value_or("<missing>"), twice);
  EXPECT_FALSE(fs::exists(config.string() + ".lock"));

  // A linked file is git's to resolve.
  fs::path target = sb.root() / "real.config";
  fs::rename(config, target);
  fs::create_symlink(target, config);
  EXPECT_FALSE(config_file::set_value(config, kKey, "9").value());
}

// The hint counter of the switch writes no git process when the file allows it, and takes the
// git route (with its answer) when another writer holds the lock.
TEST_F(ConfigFile, HintCountWithoutGitAndThroughGitUnderALock) {
  fs::path repo = sb.make_repo();
  qvtest::CountingGit git(sb);
  auto r = *qv::git::Repository::at(repo);
  ASSERT_EQ(qv::git::hint_count(r, "shell-integration"), 0u);
  git.take();
  ASSERT_TRUE(qv::git::record_hint_shown(r, "shell-integration"));
  ASSERT_TRUE(qv::git::record_hint_shown(r, "shell-integration"));
  EXPECT_EQ(git.count(), 0u);
  EXPECT_EQ(qv::git::hint_count(r, "shell-integration"), 2u);
  EXPECT_EQ(sb.git({"config", "--get", "quorvel.hints.shell-integration"}, repo), "2\n");

  fs::path lock = repo / ".git" / "config.lock";
  qvtest::write_file(lock, "");
  git.take();
  EXPECT_FALSE(qv::git::record_hint_shown(r, "shell-integration"));  // git cannot take the lock either
  EXPECT_EQ(git.count(), 1u);
  fs::remove(lock);
  EXPECT_EQ(sb.git({"config", "--get", "quorvel.hints.shell-integration"}, repo), "2\n");
}

}  // namespace
