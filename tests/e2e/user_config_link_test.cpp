// A user configuration kept in a dotfiles folder, with `config.toml` a symbolic link to it:
// every setting qv writes after a question (the declined shell-integration offer, the
// commit-generation offer, the worktree-path offer of a bare repository) lands in the linked
// file, and the link stays a link.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_agent.hpp"
#include "support/pty_run.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kDotfilesText = "# kept in my dotfiles\n[list]\nfull = true\n";

// A run that answers a question and makes qv write a setting: it returns the run.
struct WritingRun {
  std::string name;
  std::function<qvtest::RunResult(qvtest::Sandbox&)> run;
  std::string written;  // the line it writes
};

qvtest::RunResult declined_shell_offer(qvtest::Sandbox& sb) {
  qvtest::fix_shell_facts(sb);
  fs::path repo = fs::canonical(sb.make_repo());
  sb.git({"worktree", "add", "-q", "-b", "feature", (repo.parent_path() / "repo.feature").string()}, repo);
  qvtest::write_file(sb.home() / ".bashrc", "export A=1\n");
  return qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "switch", "feature", "--no-hooks"}, repo, "n\n", true);
}

// `qv step commit` on a terminal with claude installed, answering its set-up offer.
qvtest::RunResult commit_offer(qvtest::Sandbox& sb, const std::string& typed) {
  qvtest::FakeAgent claude(sb, "claude", "cat >/dev/null\necho 'Change the readme'\n");
  fs::path repo = sb.make_repo();
  qvtest::write_file(repo / "README.md", "changed\n");
  return qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "step", "commit"}, repo, typed, true);
}

qvtest::RunResult accepted_worktree_path_offer(qvtest::Sandbox& sb) {
  fs::path source = sb.make_repo("source");
  fs::path bare = sb.root() / "project" / ".git";
  fs::create_directories(bare.parent_path());
  sb.git({"clone", "-q", "--bare", source.string(), bare.string()}, sb.root());
  return qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "switch", "--create", "topic", "--no-hooks"}, bare, "y\n");
}

struct LinkForm {
  std::string name;
  std::function<fs::path(const fs::path& linked, const fs::path& link)> target;  // what the link holds
};

TEST(UserConfigLink, ASettingQvWritesLandsInTheLinkedFileAndTheLinkStays) {
  const std::vector<WritingRun> runs = {
      {"declined shell-integration offer", declined_shell_offer, "skip-shell-integration-prompt = true"},
      {"declined commit-generation offer", [](qvtest::Sandbox& sb) { return commit_offer(sb, "n\n"); },
       "skip-commit-generation-prompt = true"},
      {"accepted commit-generation offer", [](qvtest::Sandbox& sb) { return commit_offer(sb, "y\n"); },
       "[commit.generation]\ncommand = "},
      {"accepted worktree-path offer", accepted_worktree_path_offer,
       "worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\""},
  };
  const std::vector<LinkForm> forms = {
      {"absolute link", [](const fs::path& linked, const fs::path&) { return linked; }},
      {"relative link",
       [](const fs::path& linked, const fs::path& link) { return fs::relative(linked, link.parent_path()); }},
  };
  for (const auto& run : runs) {
    for (const auto& form : forms) {
      SCOPED_TRACE(run.name + ", " + form.name);
      qvtest::Sandbox sb;
      sb.set_env("NO_COLOR", "1");
      fs::path link = sb.user_config_path();
      fs::path linked = sb.home() / "dotfiles" / "quorvel" / "config.toml";
      qvtest::write_file(linked, kDotfilesText);
      fs::create_directories(link.parent_path());
      const fs::path held = form.target(linked, link);
      fs::create_symlink(held, link);

      auto r = run.run(sb);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      if (!fs::is_symlink(link)) {
        ADD_FAILURE() << "the link was replaced by a file\n" << r.err;
        continue;
      }
      EXPECT_EQ(fs::read_symlink(link), held);
      std::string text = qvtest::read_file(linked).value_or("<missing>");
      EXPECT_TRUE(qvtest::contains(text, kDotfilesText)) << text;
      EXPECT_TRUE(qvtest::contains(text, run.written)) << text << "\n" << r.err;
      // No temporary file of the write was left beside the link or beside the linked file.
      for (const auto& dir : {link.parent_path(), linked.parent_path()})
        for (const auto& entry : fs::directory_iterator(dir))
          EXPECT_FALSE(qvtest::contains(entry.path().filename().string(), ".tmp")) << entry.path();
    }
  }
}

}  // namespace
