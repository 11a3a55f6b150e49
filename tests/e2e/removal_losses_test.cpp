// Work that a removal must never lose, and the results it must report, through the built
// program in real repositories: worktrees nested in the removed one, changes hidden by index
// flags, commits only HEAD holds, submodule work, files written during the removal, an
// interrupted run, a rebase begun on a detached HEAD, very deep trees, and the summary line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <set>

#include <nlohmann/json.hpp>

#include "support/counting_git.hpp"
#include "e2e/removal_fixture.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "toml/write.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

// `<top>/d/d/…/d/leaf`, `depth` directories deep, made through directory descriptors: a shell
// that changes into each level walks the whole path every time and takes minutes.
bool make_deep_chain(const fs::path& top, int depth) {
  if (::mkdir(top.c_str(), 0755) != 0) return false;
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = leaf >= 0 && ::write(leaf, "x\n", 2) == 2;
  if (leaf >= 0) ::close(leaf);
  ::close(fd);
  return written;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class RemovalLossTest : public qvtest::RemovalFixture {
 protected:
  std::string rev(const std::string& what, const fs::path& where) { return first_line(sb.git({"rev-parse", what}, where)); }
  bool is_ancestor(const std::string& a, const std::string& b) {
    return sb.run({"git", "merge-base", "--is-ancestor", a, b}, repo).exit_code == 0;
  }
  // Names of the trash's entries (and staging places) left behind.
  std::vector<std::string> trash_contents() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(repo / ".git" / "qv" / "trash", ec); !ec && it != fs::directory_iterator(); ++it)
      if (it->path().filename() != "lock") out.push_back(it->path().filename().string());
    return out;
  }
};

TEST_F(RemovalLossTest, WorktreeNestedInsideIsNeverDeletedWithIt) {
  sb.commit_file(repo, ".gitignore", "nested/\n", "ignore nested");
  fs::path outer = add_worktree("a");
  fs::path inner = add_worktree("b", outer / "nested" / "b");
  qvtest::write_file(inner / "work.txt", "uncommitted\n");
  std::string refusal = "Cannot remove worktree @ " + qv::path::format_path_for_display(outer) + "; contains worktree @ " + qv::path::format_path_for_display(inner);
  for (std::vector<std::string> args : {std::vector<std::string>{"remove", "a"},
                                        std::vector<std::string>{"remove", "--force", "--foreground", "a"}}) {
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, refusal)) << r.err;
    EXPECT_EQ(qvtest::read_file(inner / "work.txt").value_or(""), "uncommitted\n");
  }
  // Prune passes over it without a word; the inner worktree, dirty, stays too.
  auto p = sb.qv({"step", "prune", "--min-age=0s", "--foreground"}, repo);
  EXPECT_EQ(p.exit_code, 0) << p.err;
  EXPECT_TRUE(fs::exists(outer / ".git"));
  EXPECT_EQ(qvtest::read_file(inner / "work.txt").value_or(""), "uncommitted\n");
  EXPECT_TRUE(branch_exists("a"));
  // Once the inner one is gone, the outer one goes as usual.
  fs::remove(inner / "work.txt");
  auto inner_gone = sb.qv({"remove", "--foreground", "b"}, repo);
  ASSERT_EQ(inner_gone.exit_code, 0) << inner_gone.err;
  auto outer_gone = sb.qv({"remove", "--foreground", "a"}, repo);
  EXPECT_EQ(outer_gone.exit_code, 0) << outer_gone.err;
  EXPECT_FALSE(fs::exists(outer));
}

// A worktree registered inside the removed one after the plan was made (here by its
// pre-remove hook) is found by the check right before the move, and both stay.
TEST_F(RemovalLossTest, WorktreeAddedInsideJustBeforeTheMoveKeepsBoth) {
  sb.commit_file(repo, ".gitignore", "nested/\n", "ignore nested");
  fs::path outer = add_worktree("late-outer");
  fs::path inner = outer / "nested" / "late";
  qvtest::write_file(sb.user_config_path(), "pre-remove = " + qv::toml::format_string("git worktree add -q -b late-inner " + qvtest::sh_quote(inner.string())) + "\n");
  auto r = sb.qv({"remove", "--yes", "late-outer"}, repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Cannot remove worktree @ " + qv::path::format_path_for_display(outer) + "; contains worktree @ " + qv::path::format_path_for_display(inner)))
      << r.err;
  EXPECT_TRUE(fs::exists(outer / ".git"));
  EXPECT_TRUE(fs::exists(inner / ".git"));
  EXPECT_TRUE(fs::exists(repo / ".git" / "worktrees" / "repo.late-outer"));
  EXPECT_TRUE(branch_exists("late-outer"));
  EXPECT_TRUE(trash_contents().empty()) << trash_contents().front();
}

// A repository of its own inside the worktree: its history is in no backup of the worktree.
TEST_F(RemovalLossTest, SecondRepositoryInsideIsNeverDeletedWithIt) {
  fs::path wt = add_worktree("host");
  fs::path inner = sb.make_repo("repo.host/inner");
  sb.commit_file(inner, "history.txt", "only here\n", "inner work");
  auto r = sb.qv({"remove", "--force", "--foreground", "host"}, repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Cannot remove worktree @ " + qv::path::format_path_for_display(wt) + "; contains worktree @ " + qv::path::format_path_for_display(inner)))
      << r.err;
  EXPECT_EQ(qvtest::read_file(inner / "history.txt").value_or(""), "only here\n");
  EXPECT_TRUE(fs::exists(wt / ".git"));
  EXPECT_TRUE(trash_contents().empty()) << trash_contents().front();
}

TEST_F(RemovalLossTest, ChangesHiddenByIndexFlagsRefuseAndReachTheBackup) {
  sb.commit_file(repo, "conf.yml", "original\n", "add conf");
  for (std::string flag : {"--skip-worktree", "--assume-unchanged"}) {
    SCOPED_TRACE(flag);
    std::string branch = flag.substr(2);
    fs::path wt = add_worktree(branch);
    sb.git({"update-index", flag, "conf.yml"}, wt);
    qvtest::write_file(wt / "conf.yml", "edited by hand\n");
    ASSERT_EQ(sb.git({"status", "--porcelain"}, wt), "") << "git itself sees nothing";
    auto refused = sb.qv({"remove", branch}, repo);
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, "Cannot remove worktree: " + branch + " has uncommitted changes")) << refused.err;
    EXPECT_TRUE(contains(refused.err, " M conf.yml (" + branch + ")")) << refused.err;
    EXPECT_EQ(qvtest::read_file(wt / "conf.yml").value_or(""), "edited by hand\n");

    auto forced = sb.qv({"remove", "--force", "--foreground", branch}, repo);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_FALSE(fs::exists(wt));
    EXPECT_EQ(sb.git({"show", "refs/qv-backup/" + branch + ":conf.yml"}, repo), "edited by hand\n");
  }
}

// A flagged entry is changed when git, its flags cleared, says so: a file by its content and
// its executable bit, even when its name is one that git would read otherwise on a line of its
// own or as a pathspec (quoted, a carriage return at its end, a line feed inside, a backslash,
// a pathspec's magic)
// and another file holds the index's bytes; a link by its target; a submodule by the commit it
// has checked out; a link that became a file, or a file a link, is a change of type. What git
// finds unchanged is no change: a file whose time alone changed, a blob with CRLF under
// `text=auto`, a link checked out as a file under `core.symlinks=false`. Read from the index
// file and, for a split index, from git's listing alike; `remove` and `prune` judge alike.
TEST_F(RemovalLossTest, FlaggedFilesAndLinksAreJudgedAsGitWouldWithoutTheFlag) {
  struct Case {
    const char* name;
    const char* commit;  // bash in the main worktree: what the branch holds
    const char* change;  // bash in the row's worktree: the flag, then the change behind it
    const char* line;    // in the refusal; none: nothing changed and the worktree goes
  };
  // A submodule checked out at its remote's first commit, the superproject naming the second.
  const std::string submodule_at_parent =
      "git -c protocol.file.allow=always submodule -q update --init sm && git -C sm checkout -q HEAD~1 && ";
  const std::string sub_commit =
      "git init -q ../sm-origin && git -C ../sm-origin commit -q --allow-empty -m one && "
      "git -C ../sm-origin commit -q --allow-empty -m two && "
      "git -c protocol.file.allow=always submodule -q add \"$PWD/../sm-origin\" sm";
  const std::string sub_assume = submodule_at_parent + "git update-index --assume-unchanged sm";
  const std::string sub_skip = submodule_at_parent + "git update-index --skip-worktree sm";
  std::vector<Case> cases = {
      {"a quoted name", "printf orig > '\"q\"' && printf orig > q",
       "git update-index --skip-worktree '\"q\"' && printf changed > '\"q\"'", " M \"q\" (skip-worktree)"},
      {"a carriage return at the end", "printf orig > $'a\\r' && printf orig > a",
       "git update-index --assume-unchanged $'a\\r' && printf changed > $'a\\r'", " M a\\r (assume-unchanged)"},
      {"a line feed inside", "printf orig > $'l\\nf' && printf orig > l",
       "git update-index --skip-worktree $'l\\nf' && printf changed > $'l\\nf'", " M l\\nf (skip-worktree)"},
      {"a line feed inside, unchanged", "printf orig > $'n\\nf'", "git update-index --skip-worktree $'n\\nf'",
       nullptr},
      {"a backslash beside a tab", "printf orig > 'x\\ty' && printf orig > $'x\\ty'",
       "git update-index --skip-worktree 'x\\ty' $'x\\ty' && printf changed > 'x\\ty'", " M x\\ty (skip-worktree)"},
      {"a name that reads as a pathspec's magic", "printf orig > ':!e' && printf orig > e",
       "git update-index --assume-unchanged ':!e' e && printf changed > ':!e'", " M :!e (assume-unchanged)"},
      {"a retargeted link", "ln -s tgt lnk", "git update-index --assume-unchanged lnk && ln -sfn other lnk",
       " M lnk (assume-unchanged)"},
      {"a link, unchanged", "ln -s tgt same", "git update-index --assume-unchanged same", nullptr},
      {"a link turned into a file of its target", "ln -s tgt was-link",
       "git update-index --assume-unchanged was-link && rm was-link && printf tgt > was-link",
       " T was-link (assume-unchanged)"},
      {"a file turned into a link to its like", "printf orig > was-file && printf orig > like",
       "git update-index --assume-unchanged was-file && rm was-file && ln -s like was-file",
       " T was-file (assume-unchanged)"},
      {"the executable bit set behind assume-unchanged", "printf x > m1",
       "git update-index --assume-unchanged m1 && chmod +x m1", " M m1 (assume-unchanged)"},
      {"the executable bit set behind skip-worktree", "printf x > m2",
       "git update-index --skip-worktree m2 && chmod +x m2", " M m2 (skip-worktree)"},
      {"the executable bit cleared behind assume-unchanged", "printf x > m3 && chmod +x m3",
       "git update-index --assume-unchanged m3 && chmod -x m3", " M m3 (assume-unchanged)"},
      {"the executable bit cleared behind skip-worktree", "printf x > m4 && chmod +x m4",
       "git update-index --skip-worktree m4 && chmod -x m4", " M m4 (skip-worktree)"},
      {"a submodule at another commit behind assume-unchanged", sub_commit.c_str(), sub_assume.c_str(),
       " M sm (assume-unchanged)"},
      {"a submodule at another commit behind skip-worktree", nullptr, sub_skip.c_str(), " M sm (skip-worktree)"},
      {"a file whose time alone changed", "printf orig > touched",
       "git update-index --assume-unchanged touched && touch -d 2001-01-01 touched", nullptr},
      {"a blob with CRLF under text=auto, untouched", "printf 'a\\r\\nb\\r\\n' > crlf && git add crlf && "
       "git commit -qm crlf && echo '* text=auto' > .gitattributes",
       "git update-index --assume-unchanged crlf", nullptr},
      // Last: the worktree configuration stays on for the rows after it.
      {"a link checked out as a file under core.symlinks=false", "ln -s tgt as-file",
       "git config extensions.worktreeConfig true && git config --worktree core.symlinks false && "
       "rm as-file && git checkout -- as-file && test -f as-file && git update-index --assume-unchanged as-file",
       nullptr},
  };
  // A change that git's conversion of the file (a clean filter, line endings, `ident`) takes
  // back to the index's blob, while the file's size tells git it changed: unflagged, the
  // status says ` M`, and so it does flagged. Each file has attributes of its own; those of
  // line endings, and `core.autocrlf`, are the worktree's own configuration. And a file that
  // assume-unchanged hides the deletion of.
  std::list<std::string> texts;
  auto keep = [&](std::string text) { return texts.emplace_back(std::move(text)).c_str(); };
  std::vector<Case> converted;
  for (std::string flag : {"skip-worktree", "assume-unchanged"}) {
    const std::string f = flag.substr(0, 4);
    // Attributes of this worktree alone, given after its checkout.
    auto own_attributes = [](const std::string& line) {
      return "git config extensions.worktreeConfig true && echo " + qvtest::sh_quote(line) + " > \"$(git rev-parse --git-dir)/attrs\" && "
             "git config --worktree core.attributesFile \"$(git rev-parse --absolute-git-dir)/attrs\"";
    };
    struct Conversion {
      std::string name, file, commit, change;
    };
    const Conversion conversions[] = {
        {"a line a clean filter drops", "dr-" + f,
         "git config filter.dr.clean 'sed /SECRET/d' && echo 'dr-" + f + " filter=dr' >> .gitattributes && "
         "printf 'a\\n' > dr-" + f,
         "printf 'a\\nSECRET\\n' > dr-" + f},
        {"a CRLF written to an LF blob under text=auto", "ta-" + f, "printf 'a\\nb\\n' > ta-" + f,
         own_attributes("ta-" + f + " text=auto") + " && printf 'a\\r\\nb\\r\\n' > ta-" + f},
        {"a CRLF written to an LF blob under eol=crlf", "ec-" + f, "printf 'a\\nb\\n' > ec-" + f,
         own_attributes("ec-" + f + " eol=crlf") + " && printf 'a\\r\\nb\\r\\n' > ec-" + f},
        {"a CRLF written to an LF blob under core.autocrlf=input", "ai-" + f, "printf 'a\\nb\\n' > ai-" + f,
         "git config extensions.worktreeConfig true && git config --worktree core.autocrlf input && "
         "printf 'a\\r\\nb\\r\\n' > ai-" + f},
        {"a hand-edited $Id$ under ident", "id-" + f,
         "echo 'id-" + f + " ident' >> .gitattributes && printf '$Id$\\n' > id-" + f,
         "printf '$Id: edited by hand $\\n' > id-" + f},
    };
    for (const Conversion& c : conversions)
      converted.push_back({keep(c.name + ", " + flag), keep(c.commit),
                           keep("git update-index --" + flag + " " + c.file + " && " + c.change),
                           keep(" M " + c.file + " (" + flag + ")")});
  }
  converted.push_back({"an assume-unchanged file deleted", "printf x > gone",
                       "git update-index --assume-unchanged gone && rm gone", " D gone (assume-unchanged)"});
  cases.insert(cases.end() - 1, converted.begin(), converted.end());
  enum class Via { Remove, SplitIndexRemove, Prune };
  int row = 0;
  for (const Case& c : cases) {
    if (c.commit) {
      auto committed = sb.run({"bash", "-c", std::string("set -e; ") + c.commit + " && git add -A && git commit -qm files"}, repo);
      ASSERT_EQ(committed.exit_code, 0) << c.name << ": " << committed.err;
    }
    for (Via via : {Via::Remove, Via::SplitIndexRemove, Via::Prune}) {
      const bool split = via == Via::SplitIndexRemove;
      SCOPED_TRACE(std::string(c.name) + (split ? ", a split index" : via == Via::Prune ? ", pruned" : ""));
      std::string branch = "flagged-" + std::to_string(row++);
      fs::path wt = add_worktree(branch);
      std::string change = std::string("set -e; ") + c.change + (split ? " && git update-index --split-index" : "");
      auto changed = sb.run({"bash", "-c", change}, wt);
      ASSERT_EQ(changed.exit_code, 0) << changed.err;
      ASSERT_EQ(sb.git({"status", "--porcelain"}, wt), "") << "git itself sees nothing";
      auto r = via == Via::Prune ? sb.qv({"step", "prune", "--min-age=0s", "--foreground"}, repo)
                                 : sb.qv({"remove", branch, "--yes", "--foreground"}, repo);
      if (!c.line) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(fs::exists(wt));
        continue;
      }
      if (via == Via::Prune) {  // passed over without a word
        EXPECT_EQ(r.exit_code, 0) << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.line)) << r.err;
      }
      EXPECT_TRUE(fs::exists(wt / ".git"));
      EXPECT_TRUE(branch_exists(branch));
      // Out of the way of the prunes of later rows.
      fs::remove_all(wt);
      sb.git({"worktree", "prune"}, repo);
      sb.git({"branch", "-q", "-D", branch}, repo);
    }
  }
}

// All flagged entries are judged by the one status that judges every file, run on a copy of
// the index whose flags qv clears in the file itself (no git); where the index file is one the
// reader leaves to git (a split index), the planning's status, started before git lists the
// index, is followed by two `update-index` runs and the status on the copy. In the index's order: an entry whose
// object is a tree counts as changed, and the links after it are still read right. The
// user's configuration of `git diff` changes nothing of the answer. What git cannot compare
// (an object missing, never fetched for this) is changed, as it is unflagged: nothing goes.
TEST_F(RemovalLossTest, FlaggedEntriesCostAFixedNumberOfGitProcesses) {
  auto committed = sb.run({"bash", "-c", "ln -s t1 l1 && ln -s t2 l2 && ln -s t3 l3 && git add -A && git commit -qm links"}, repo);
  ASSERT_EQ(committed.exit_code, 0) << committed.err;
  fs::path wt = add_worktree("links");
  auto changed = sb.run({"bash", "-c",
                         "set -e; git update-index --add --cacheinfo 120000,$(git rev-parse HEAD^{tree}),a-tree && "
                         "ln -s t1 a-tree && git update-index --assume-unchanged a-tree l1 l2 l3 && "
                         "git update-index --skip-worktree README.md && ln -sfn other l2 && "
                         "touch -h -d 2001-01-01 l1 l3"},
                        wt);
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  for (auto [key, value] : {std::pair{"diff.external", "false"}, {"diff.autoRefreshIndex", "false"},
                            {"color.ui", "always"}, {"diff.relative", "true"}, {"diff.noprefix", "true"},
                            {"diff.ignoreSubmodules", "all"}, {"diff.renames", "copies"}, {"core.quotePath", "true"}})
    sb.git({"config", "--global", key, value}, repo);
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  counting.take();
  auto r = sb.qv({"remove", "links", "--yes", "--foreground"}, repo);
  auto calls = counting.take();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string lines[] = {" M a-tree (assume-unchanged)", " M l2 (assume-unchanged)"};
  size_t last = 0;
  for (const std::string& line : lines) {  // in the index's order
    size_t at = r.err.find(line);
    EXPECT_TRUE(at != std::string::npos && at >= last) << line << "\n" << r.err;
    last = at == std::string::npos ? last : at;
  }
  for (std::string line : {" M l1 ", " M l3 ", "README.md"}) EXPECT_FALSE(contains(r.err, line)) << line << "\n" << r.err;
  auto count = [&](const std::string& part) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return contains(c, part); });
  };
  EXPECT_EQ(count("update-index"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count(" status --porcelain"), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count(" diff"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("cat-file") + count("hash-object"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_TRUE(fs::exists(wt / ".git"));

  // A split index: git clears the flags, one kind a run.
  sb.git({"update-index", "--split-index"}, wt);
  counting.take();
  auto split = sb.qv({"remove", "links", "--yes", "--foreground"}, repo);
  calls = counting.take();
  EXPECT_EQ(split.exit_code, 1) << split.err;
  for (const std::string& line : lines) EXPECT_TRUE(contains(split.err, line)) << line << "\n" << split.err;
  EXPECT_EQ(count("update-index --no-skip-worktree -z --stdin"), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count("update-index --no-assume-unchanged -z --stdin"), 1) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count(" status --porcelain"), 2) << qvtest::CountingGit::joined(calls);
  sb.git({"update-index", "--no-split-index"}, wt);

  // Many flagged paths, long ones: still the one status.
  auto many = sb.run({"bash", "-c",
                      "set -e; n=$(printf 'n%.0s' $(seq 1 240)); for i in $(seq 1 300); do printf x > $n$i; done && "
                      "printf x > plain && git add . && git update-index --assume-unchanged $n* && "
                      "printf y > ${n}300 && printf y > plain"},
                     wt);
  ASSERT_EQ(many.exit_code, 0) << many.err;
  counting.take();
  auto wide = sb.qv({"remove", "links", "--yes", "--foreground"}, repo);
  calls = counting.take();
  EXPECT_EQ(wide.exit_code, 1) << wide.err;
  EXPECT_TRUE(contains(wide.err, "300 (assume-unchanged)")) << wide.err;
  EXPECT_FALSE(contains(wide.err, "299 (assume-unchanged)")) << wide.err;
  EXPECT_TRUE(contains(wide.err, "AM plain\n")) << wide.err;  // the status's line alone
  EXPECT_FALSE(contains(wide.err, "plain (assume-unchanged)")) << wide.err;
  EXPECT_EQ(count("update-index"), 0) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(count(" status --porcelain"), 1) << qvtest::CountingGit::joined(calls);

  auto missing = sb.run({"bash", "-c",
                         "set -e; git update-index --add --info-only --cacheinfo 120000,$(printf '1%.0s' $(seq 1 40)),gone && "
                         "ln -s t1 gone && git update-index --assume-unchanged gone"},
                        wt);
  ASSERT_EQ(missing.exit_code, 0) << missing.err;
  auto failed = sb.qv({"remove", "links", "--yes", "--foreground"}, repo);
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_TRUE(contains(failed.err, " M gone (assume-unchanged)")) << failed.err;
  EXPECT_TRUE(fs::exists(wt / ".git"));
  EXPECT_TRUE(fs::is_symlink(wt / "gone"));
}

// However the target is named (by branch from elsewhere, as "@" or by default from a
// directory inside it), its whole worktree is checked: a flagged file at its top and an
// untracked file beside the directory the command runs in both refuse the removal.
TEST_F(RemovalLossTest, ChangesAnywhereInTheTargetRefuseHoweverItIsNamed) {
  sb.commit_file(repo, "conf.yml", "original\n", "add conf");
  sb.commit_file(repo, "sub/keep.txt", "kept\n", "add sub");
  struct Case {
    std::string branch;
    std::vector<std::string> args;
    bool from_inside;
  };
  for (const Case& c : {Case{"by-name", {"remove", "by-name"}, false}, Case{"at-sign", {"remove", "@"}, true},
                        Case{"bare", {"remove"}, true}}) {
    SCOPED_TRACE(c.branch);
    fs::path wt = add_worktree(c.branch);
    sb.git({"update-index", "--skip-worktree", "conf.yml"}, wt);
    qvtest::write_file(wt / "conf.yml", "edited by hand\n");
    fs::create_directories(wt / "notes");
    qvtest::write_file(wt / "notes" / "draft.md", "draft\n");
    auto r = sb.qv(c.args, c.from_inside ? wt / "sub" : repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, " M conf.yml (skip-worktree)")) << r.err;
    EXPECT_TRUE(contains(r.err, "?? notes/")) << r.err;
    EXPECT_EQ(qvtest::read_file(wt / "notes" / "draft.md").value_or(""), "draft\n");
    EXPECT_TRUE(branch_exists(c.branch));
  }
}

// The removal reuses the index facts planning read only while the index is unchanged: a
// pre-remove command that flags a file and edits it behind the flag is still refused, in the
// foreground and in the background.
TEST_F(RemovalLossTest, FlagSetAfterPlanningStillRefuses) {
  sb.commit_file(repo, "conf.yml", "original\n", "add conf");
  qvtest::write_file(sb.user_config_path(),
                     "[pre-remove]\nhide = \"git update-index --skip-worktree conf.yml && echo edited > conf.yml\"\n");
  for (std::string mode : {"--foreground", "--format=json"}) {
    SCOPED_TRACE(mode);
    std::string branch = mode == "--foreground" ? "late-fg" : "late-bg";
    fs::path wt = add_worktree(branch);
    auto r = sb.qv({"remove", mode, branch}, repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, " M conf.yml (skip-worktree)")) << r.err;
    EXPECT_EQ(qvtest::read_file(wt / "conf.yml").value_or(""), "edited\n");
    EXPECT_TRUE(branch_exists(branch));
  }
}

TEST_F(RemovalLossTest, CommitsOnlyHeadHoldsRefuseWithoutForceAndStayReachableWithIt) {
  // A commit made on a detached HEAD.
  fs::path detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  sb.commit_file(detached, "lost.txt", "work\n", "detached work");
  std::string lonely = rev("HEAD", detached);
  auto refused = sb.qv({"remove", detached.string()}, repo);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_TRUE(contains(refused.err, "has commits on no branch")) << refused.err;
  EXPECT_TRUE(fs::exists(detached / "lost.txt"));
  auto forced = sb.qv({"remove", "--force", "--foreground", detached.string()}, repo);
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_FALSE(fs::exists(detached));
  EXPECT_TRUE(is_ancestor(lonely, "refs/qv-backup/HEAD"));

  // An interactive rebase stopped at "edit", the commit amended.
  fs::path wt = add_worktree("r");
  sb.commit_file(wt, "one.txt", "1\n", "one");
  sb.commit_file(wt, "two.txt", "2\n", "two");
  auto stopped = sb.run({"bash", "-c", "GIT_SEQUENCE_EDITOR='sed -i 1s/^pick/edit/' git rebase -q -i HEAD~2"}, wt);
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  sb.git({"commit", "-q", "--amend", "-m", "amended one"}, wt);
  std::string amended = rev("HEAD", wt);
  auto mid_rebase = sb.qv({"remove", "r"}, repo);
  EXPECT_EQ(mid_rebase.exit_code, 1) << mid_rebase.err;
  EXPECT_TRUE(contains(mid_rebase.err, "Cannot remove r: a rebase is in progress")) << mid_rebase.err;
  EXPECT_TRUE(fs::exists(wt));
  auto forced_rebase = sb.qv({"remove", "--force", "--foreground", "r"}, repo);
  ASSERT_EQ(forced_rebase.exit_code, 0) << forced_rebase.err;
  EXPECT_TRUE(contains(forced_rebase.err, "Discarding the rebase in progress (--force)")) << forced_rebase.err;
  EXPECT_TRUE(is_ancestor(amended, "refs/qv-backup/HEAD"));
}

TEST_F(RemovalLossTest, SubmoduleWorkRefusesEvenWithForce) {
  fs::path sub = sb.make_repo("sub");
  fs::path wt = add_worktree("withsub");
  sb.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "lib"}, wt);
  sb.git({"commit", "-q", "-m", "add lib"}, wt);
  qvtest::write_file(wt / "lib" / "README.md", "edited inside the submodule\n");
  std::string discard = "git worktree remove --force " + qv::path::format_path_for_command(wt);
  for (std::vector<std::string> args : {std::vector<std::string>{"remove", "-D", "withsub"},
                                        std::vector<std::string>{"remove", "-D", "--force", "--foreground", "withsub"}}) {
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Cannot remove withsub: submodule lib has uncommitted changes")) << r.err;
    EXPECT_TRUE(contains(r.err, discard)) << r.err;
    EXPECT_EQ(qvtest::read_file(wt / "lib" / "README.md").value_or(""), "edited inside the submodule\n");
  }
  // Clean, and every commit on the submodule's remote: removed as before.
  sb.git({"checkout", "-q", "--", "README.md"}, wt / "lib");
  auto plain = sb.qv({"remove", "-D", "--foreground", "withsub"}, repo);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists("withsub"));
}

// Every repository and every file the removal deletes is judged where it stands, whatever the
// worktree's configuration points git at: each row's work refuses `remove` and keeps the
// worktree through `step prune`, while a plain `git status` in the worktree shows nothing of
// it. The branch holds a submodule `sub` (not checked out); `$ROWDIR` is a directory of the
// row's own, `$REPO` the repository, `$ORIGIN` the submodule's remote.
TEST_F(RemovalLossTest, WhatTheRemovalDeletesIsJudgedWhereItStands) {
  struct Row {
    const char* name;
    const char* setup;  // bash in the row's worktree
    const char* line;   // in the refusal of `remove`
  };
  sb.git({"config", "--global", "protocol.file.allow", "always"}, repo);
  fs::path origin = sb.make_repo("sub-origin");
  sb.commit_file(origin, "s", "s\n", "add s");
  sb.git({"submodule", "add", "-q", origin.string(), "sub"}, repo);
  sb.git({"commit", "-q", "-m", "add sub"}, repo);
  const Row rows[] = {
      {"a deinitialized submodule's commit that only its repository holds",
       "git submodule -q update --init sub && git -C sub commit -q --allow-empty -m only-here && "
       "git submodule -q deinit -f sub && test -d \"$(git rev-parse --git-dir)/modules/sub\"",
       "submodule sub has commits on no remote"},
      {"a side branch's commit in a repository cloned by hand at the gitlink, not initialized",
       "git clone -q \"$ORIGIN\" sub && git -C sub switch -q -c side && "
       "git -C sub commit -q --allow-empty -m side-only && git -C sub switch -q --detach \"$(git rev-parse HEAD:sub)\" && "
       "! git config --get-regexp '^submodule\\.'",
       "submodule sub has commits on no remote"},
      {"an edit that assume-unchanged hides inside a submodule",
       "git submodule -q update --init sub && git -C sub update-index --assume-unchanged s && echo EDIT >> sub/s && "
       "test -z \"$(git -C sub status --porcelain)\"",
       "submodule sub has uncommitted changes"},
      {"a repository under modules/ that git cannot read",
       "mkdir -p \"$(git rev-parse --git-dir)/modules/broken\" && echo garbage > \"$(git rev-parse --git-dir)/modules/broken/HEAD\"",
       "Cannot judge submodule broken @ "},
      {"a stash inside a submodule",
       "git submodule -q update --init sub && echo stashed >> sub/s && git -C sub stash -q",
       "submodule sub has commits on no remote"},
      {"an edit where core.worktree names a clean clone",
       "git clone -q \"$REPO\" \"$ROWDIR/clean\" && git config extensions.worktreeConfig true && "
       "git config --worktree core.worktree \"$ROWDIR/clean\" && echo edit >> README.md",
       " M README.md"},
      {"an untracked file where core.worktree names a clean clone",
       "git clone -q \"$REPO\" \"$ROWDIR/clean\" && git config extensions.worktreeConfig true && "
       "git config --worktree core.worktree \"$ROWDIR/clean\" && echo notes > notes.txt",
       "?? notes.txt"},
      {"an edit behind a file-system monitor hook that answers nothing changed",
       "printf '#!/bin/sh\\nprintf \"token\\\\0\"\\n' > \"$ROWDIR/hook\" && chmod +x \"$ROWDIR/hook\" && "
       "git config extensions.worktreeConfig true && git config --worktree core.fsmonitor \"$ROWDIR_WORD/hook\" && "
       "git update-index --fsmonitor && git status --porcelain && echo edit >> README.md",
       " M README.md"},
  };
  int n = 0;
  for (const Row& row : rows) {
    for (bool prune : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (prune ? ", pruned" : ""));
      std::string branch = "judged-" + std::to_string(n++);
      fs::path wt = add_worktree(branch);
      fs::path dir = sb.root() / ("row-" + branch);
      fs::create_directories(dir);
      sb.set_env("ROWDIR", dir.string());
      sb.set_env("ROWDIR_WORD", qvtest::sh_quote(dir.string()));  // the folder as one word of shell text
      sb.set_env("REPO", repo.string());
      sb.set_env("ORIGIN", origin.string());
      auto made = sb.run({"bash", "-c", std::string("set -e; ") + row.setup}, wt);
      ASSERT_EQ(made.exit_code, 0) << made.err;
      ASSERT_EQ(sb.git({"status", "--porcelain"}, wt), "") << "git itself sees nothing";
      std::string before = qvtest::read_file(wt / "README.md").value_or("");
      auto r = prune ? sb.qv({"step", "prune", "--min-age=0s", "--foreground"}, repo)
                     : sb.qv({"remove", branch, "--yes", "--foreground"}, repo);
      if (prune) {  // passed over without a word
        EXPECT_EQ(r.exit_code, 0) << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, row.line)) << r.err;
      }
      EXPECT_TRUE(fs::exists(wt / ".git"));
      EXPECT_EQ(qvtest::read_file(wt / "README.md").value_or(""), before);
      EXPECT_TRUE(branch_exists(branch));
      EXPECT_TRUE(trash_contents().empty()) << trash_contents().front();
      // Out of the way of the prunes of later rows, and no submodule initialized for them.
      fs::remove_all(wt);
      sb.git({"worktree", "prune"}, repo);
      sb.git({"branch", "-q", "-D", branch}, repo);
      sb.run({"git", "config", "--remove-section", "submodule.sub"}, repo);
    }
  }
  sb.unset_env("ROWDIR");
  sb.unset_env("REPO");
  sb.unset_env("ORIGIN");
}

// The processes of git's file-system monitor daemon whose directory is (or was) under `root`.
std::vector<pid_t> monitor_daemons_under(const fs::path& root) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = qvtest::read_file(it->path() / "cmdline").value_or("");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (!contains(cmdline, "fsmonitor--daemon")) continue;
    std::error_code link_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
    if (!link_ec && cwd.string().rfind(root.string(), 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// With git's own monitor daemon (`core.fsmonitor = true`), a removal stops the worktree's
// daemon and starts none where it judges the worktree: none is left running for it.
TEST_F(RemovalLossTest, NoMonitorDaemonOutlivesTheRemoval) {
  if (!contains(sb.run({"git", "version", "--build-options"}, repo).out, "fsmonitor--daemon"))
    GTEST_SKIP() << "this git has no file-system monitor daemon";
  fs::path wt = add_worktree("watched");
  sb.git({"config", "extensions.worktreeConfig", "true"}, repo);
  sb.git({"config", "--worktree", "core.fsmonitor", "true"}, wt);
  sb.git({"status", "--porcelain"}, wt);
  ASSERT_TRUE(qvtest::eventually([&] { return !monitor_daemons_under(sb.root()).empty(); }))
      << "the worktree's status starts its daemon";
  auto r = sb.qv({"remove", "--foreground", "watched"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(qvtest::eventually([&] { return monitor_daemons_under(sb.root()).empty(); },
                                 std::chrono::seconds(20)));
  for (pid_t pid : monitor_daemons_under(sb.root())) ::kill(pid, SIGTERM);
}

// A process keeps writing new files into a worktree while it is removed with --force:
// every file it managed to write is in the backup. A pre-remove hook starts the writer, so
// that it writes all through the removal; it stops at its first failed write. It paces itself
// (a file per millisecond or so), or a slow build of qv would have it write and back up tens of
// thousands of files.
TEST_F(RemovalLossTest, FilesWrittenDuringAForcedRemovalAreAllInTheBackup) {
  fs::path wt = add_worktree("busy");
  fs::path log = sb.root() / "written.log", pid_file = sb.root() / "writer.pid";
  std::string loop = "i=0; while [ $i -lt 100000 ]; do echo $i > " + qvtest::sh_quote(wt.string() + "/f") + "$i 2>/dev/null || break; echo $i >> " +
                     qvtest::sh_quote(log.string()) + "; i=$((i+1)); sleep 0.001; done";
  qvtest::write_file(sb.root() / "writer.sh", "(" + loop + ") </dev/null >/dev/null 2>&1 & echo $! > " +
                                                  qvtest::sh_quote(pid_file.string()) + "\n");
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nwriter = " + qv::toml::format_string("sh " + qvtest::sh_quote((sb.root() / "writer.sh").string())) + "\n");
  auto r = sb.qv({"remove", "--force", "--foreground", "busy"}, repo);
  std::string pid = first_line(qvtest::read_file(pid_file).value_or(""));
  ASSERT_FALSE(pid.empty()) << r.err;
  sb.run({"kill", pid}, sb.root());
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists("/proc/" + pid); }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(wt));
  std::set<std::string> saved;
  auto listed = sb.run({"git", "ls-tree", "-r", "--name-only", "refs/qv-backup/busy"}, repo);
  for (const auto& name : qvtest::split_lines(listed.out)) saved.insert(name);
  auto written = qvtest::split_lines(qvtest::read_file(log).value_or(""));
  size_t missing = 0;
  for (const auto& i : written) missing += saved.count("f" + i) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << written.size() << " files written";
}

// SIGINT reaching qv between children: the current target is finished, the JSON of what was
// done is printed, and the exit code is 130.
TEST_F(RemovalLossTest, InterruptedRunStillPrintsItsJson) {
  for (std::string b : {"w1", "w2", "w3"}) add_worktree(b);
  // A git that stops qv at the first branch deletion, so the signal arrives at a known point.
  fs::path mark = sb.root() / "stopped";
  std::string real = first_line(sb.run({"bash", "-c", "command -v git"}, sb.root()).out);
  fs::path bin = sb.root() / "stopping-bin";
  qvtest::write_file(bin / "git", "#!/bin/sh\nif [ \"$1 $2\" = \"update-ref -d\" ] && [ ! -e " + qvtest::sh_quote(mark.string()) +
                                      " ]; then kill -STOP $PPID; echo $PPID > " + qvtest::sh_quote(mark.string() + ".tmp") + "; mv " +
                                      qvtest::sh_quote(mark.string() + ".tmp") + " " + qvtest::sh_quote(mark.string()) + "; fi\nexec " + qvtest::sh_quote(real) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
  fs::path out = sb.root() / "out", err = sb.root() / "err", rc = sb.root() / "rc";
  sb.run({"bash", "-c",
          "(" + qvtest::sh_quote(QV_BINARY_PATH) + " remove --foreground --format=json w1 w2 w3 > " + qvtest::sh_quote(out.string()) +
              " 2> " + qvtest::sh_quote(err.string()) + "; echo $? > " + qvtest::sh_quote(rc.string()) + ") >/dev/null 2>&1 &"},
         repo);
  ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(mark); }));
  std::string pid = first_line(qvtest::read_file(mark).value_or(""));
  sb.run({"kill", "-INT", pid}, sb.root());
  sb.run({"kill", "-CONT", pid}, sb.root());
  ASSERT_TRUE(qvtest::eventually([&] { return !qvtest::read_file(rc).value_or("").empty(); }));
  EXPECT_EQ(first_line(*qvtest::read_file(rc)), "130") << qvtest::read_file(err).value_or("");
  auto doc = nlohmann::json::parse(qvtest::read_file(out).value_or(""), nullptr, false);
  ASSERT_TRUE(doc.is_array()) << qvtest::read_file(out).value_or("") << qvtest::read_file(err).value_or("");
  ASSERT_EQ(doc.size(), 1u) << doc.dump();
  EXPECT_EQ(doc[0]["branch"], "w1");
  EXPECT_EQ(doc[0]["branch_outcome"], "deleted");
  EXPECT_FALSE(fs::exists(sb.root() / "repo.w1"));
  EXPECT_TRUE(fs::exists(sb.root() / "repo.w2"));
  EXPECT_TRUE(fs::exists(sb.root() / "repo.w3"));
}

TEST_F(RemovalLossTest, RebaseBegunOnADetachedHeadNamesNoBranch) {
  sb.commit_file(repo, "second.txt", "2\n", "second");
  fs::path wt = sb.root() / "repo.det";
  sb.git({"worktree", "add", "-q", "--detach", wt.string()}, repo);
  auto stopped = sb.run({"bash", "-c", "GIT_SEQUENCE_EDITOR='sed -i 1ibreak' git rebase -q -i HEAD~1"}, wt);
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  ASSERT_EQ(first_line(qvtest::read_file(repo / ".git" / "worktrees" / "repo.det" / "rebase-merge" / "head-name")
                           .value_or("")),
            "detached HEAD");
  auto dry = sb.qv({"step", "prune", "--dry-run", "--min-age=0s", "--format=json"}, repo);
  EXPECT_FALSE(contains(dry.out, "detached HEAD")) << dry.out;
  auto r = sb.qv({"remove", "--force", "--foreground", "--format=json", wt.string()}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Removed worktree @ " + qv::path::format_path_for_display(wt) + " (detached HEAD, no branch to delete)")) << r.err;
  EXPECT_FALSE(contains(r.err, "Removed detached HEAD worktree")) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc[0]["branch"].is_null()) << r.out;
}

TEST_F(RemovalLossTest, DeepTreeIsDeletedWithFewDescriptors) {
  sb.commit_file(repo, ".gitignore", "deep/\n", "ignore deep");
  fs::path wt = add_worktree("deep");
  ASSERT_TRUE(make_deep_chain(wt / "deep", 1500));
  auto r = sb.run({"bash", "-c", "ulimit -n 1024 && exec " + qvtest::sh_quote(QV_BINARY_PATH) +
                                     " remove --foreground deep"},
                  repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(trash_contents().empty()) << trash_contents().front();
  EXPECT_TRUE(contains(r.err, "✓ Removed deep worktree & branch")) << r.err;
}

TEST_F(RemovalLossTest, ForegroundSummaryFollowsAfterOneSpaceInGrey) {
  add_worktree("fg");
  auto plain = sb.qv({"remove", "--foreground", "fg"}, repo);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(contains(plain.err, "✓ Removed fg worktree & branch (same commit as main, _) (2 files · ")) << plain.err;
  add_worktree("fg2");
  sb.unset_env("NO_COLOR");
  sb.set_env("CLICOLOR_FORCE", "1");
  auto coloured = sb.qv({"remove", "--foreground", "fg2"}, repo);
  ASSERT_EQ(coloured.exit_code, 0) << coloured.err;
  EXPECT_TRUE(contains(coloured.err, "\x1b[39m \x1b[90m(2 files · ")) << coloured.err;
  EXPECT_FALSE(contains(coloured.err, "\x1b[2m \x1b[90m")) << coloured.err;
}

// Branches without a worktree are deleted together: the git processes of a prune do not grow
// with their number, and a branch that moved after the decision stays.
TEST_F(RemovalLossTest, PrunedPlainBranchesCostNoGitProcessEach) {
  qvtest::CountingGit counting(sb, qvtest::CountingGit::For::SandboxRuns);
  auto prune_of = [&](int n) {
    for (int i = 0; i < n; ++i) sb.git({"branch", "p" + std::to_string(n) + "-" + std::to_string(i)}, repo);
    counting.take();
    auto r = sb.qv({"step", "prune", "--min-age=0s", "--format=json"}, repo);
    auto calls = counting.take();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), static_cast<size_t>(n)) << r.out;
    for (int i = 0; i < n; ++i) EXPECT_FALSE(branch_exists("p" + std::to_string(n) + "-" + std::to_string(i)));
    return calls;
  };
  prune_of(1);  // the first run records facts (the default branch) that later runs read
  auto few = prune_of(2);
  auto many = prune_of(12);
  EXPECT_EQ(many.size(), few.size()) << qvtest::CountingGit::joined(few) << "---\n"
                                     << qvtest::CountingGit::joined(many);
  size_t transactions = std::count_if(many.begin(), many.end(), [](const std::string& l) {
    return l.rfind("update-ref --stdin", 0) == 0;
  });
  EXPECT_EQ(transactions, 1u) << qvtest::CountingGit::joined(many);
}

}  // namespace
