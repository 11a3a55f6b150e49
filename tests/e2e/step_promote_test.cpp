// `qv step promote` on real repositories: the branch exchange both ways with the gitignored
// files of each side going along, every refusal before anything changes, the staging
// directory a failed run leaves, and a move across file systems.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/shell_quote.hpp"

namespace {

using qvtest::contains;
using qvtest::read_file;
using qvtest::write_file;
namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

// Runs the promote command in a sandbox where `repo` has main checked out and `wt` has feature,
// then judges it by exit code, message text, JSON and what git and the disk show afterwards. The
// fixture commits the ignore rules and adds the linked worktree; the tests plant ignored files on
// either side, so that a wrong move shows as a wrong file content. A derived fixture puts a
// refusing `git` in front of the real one to reach the failure paths. Where several cases share
// one repository, each must return it to the starting state before the next begins.
class StepPromote : public qvtest::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    // The ignore rules go in before the worktree is added, so that the feature branch starts with
    // them. Without them on both branches, the planted build/ and *.env files would be untracked
    // changes, and promote refuses those.
    sb.commit_file(repo, ".gitignore", "build/\n*.env\n", "ignore build output");
    wt = add_worktree("feature");
  }
  // On a detached HEAD git prints nothing here and still succeeds, so the result is an empty
  // string and a comparison with a branch name fails plainly.
  std::string branch_of(const fs::path& where) { return trimmed(git({"branch", "--show-current"}, where)); }
  // Both worktrees still have their own branch.
  void expect_unchanged() {
    EXPECT_EQ(branch_of(repo), "main");
    EXPECT_EQ(branch_of(wt), "feature");
    // The staging directory is checked along with the branches because one left behind makes the
    // next promote refuse, as the "leftover staging" case below shows.
    EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "staging" / "promote"));
  }
  fs::path wt;
};

// Out to the main worktree and back: each side's ignored files travel with its branch, the
// first run warns about the mismatch and the second one restores.
TEST_F(StepPromote, BothWaysTheIgnoredFilesFollowTheirBranch) {
  // Both sides have build/out.o with different contents, so the exchange has to keep two files of
  // the same path apart. The count of 4 below comes from build/ and main.env here plus build/ and
  // feature.env there: an ignored directory counts once, however many files it holds, so deep/x.o
  // adds nothing.
  write_file(repo / "build" / "out.o", "main build\n");
  write_file(repo / "main.env", "MAIN=1\n");
  write_file(wt / "build" / "out.o", "feature build\n");
  write_file(wt / "build" / "deep" / "x.o", "feature deep\n");
  write_file(wt / "feature.env", "FEATURE=1\n");

  auto out = sb.qv({"step", "promote", "--format=json"}, wt);  // from the linked worktree: "@"
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(json(out), Json({{"outcome", "promoted"},
                             {"target", "feature"},
                             {"main_branch", "main"},
                             {"swapped", 4},
                             {"mismatch", true}}));
  // The whole of stderr is compared, which fixes the order of the lines and rules out extra ones:
  // the warning and its hint come before the two lines of success.
  EXPECT_EQ(out.err,
            "▲ Promoting creates mismatched worktree state (shown as ⚐ in qv list)\n"
            "↳ To restore canonical locations, run qv step promote main\n"
            "✓ Promoted: main worktree now has feature; " + qv::path::format_path_for_terminal(wt) + " now has main\n"
            "✓ Swapped 4 gitignored paths\n");
  EXPECT_EQ(branch_of(repo), "feature");
  EXPECT_EQ(branch_of(wt), "main");
  EXPECT_EQ(read_file(repo / "build" / "out.o"), "feature build\n");
  EXPECT_EQ(read_file(repo / "build" / "deep" / "x.o"), "feature deep\n");
  EXPECT_EQ(read_file(repo / "feature.env"), "FEATURE=1\n");
  // The file has to be gone from its old side, which tells a move from a copy. main.env has no
  // counterpart in feature's files, so nothing would have covered it.
  EXPECT_FALSE(fs::exists(repo / "main.env"));
  EXPECT_EQ(read_file(wt / "build" / "out.o"), "main build\n");
  EXPECT_EQ(read_file(wt / "main.env"), "MAIN=1\n");
  EXPECT_FALSE(fs::exists(wt / "feature.env"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "staging" / "promote"));
  // An empty status on both sides shows that the index and tracked files match the branch now
  // checked out, and that the files which moved are still ignored in their new place.
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(status(wt), "");

  auto back = sb.qv({"step", "promote"}, repo);  // from the main worktree: the default branch
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out, "");
  EXPECT_EQ(back.err, "○ Restoring main worktree\n"
                      "✓ Promoted: main worktree now has main; " + qv::path::format_path_for_terminal(wt) + " now has feature\n"
                      "✓ Swapped 4 gitignored paths\n");
  expect_unchanged();
  EXPECT_EQ(read_file(repo / "build" / "out.o"), "main build\n");
  EXPECT_EQ(read_file(repo / "main.env"), "MAIN=1\n");
  EXPECT_EQ(read_file(wt / "build" / "deep" / "x.o"), "feature deep\n");
  EXPECT_EQ(read_file(wt / "feature.env"), "FEATURE=1\n");
  EXPECT_FALSE(fs::exists(wt / "main.env"));

  // This run just sets up the swapped state again, so that the next one can show what a restoring
  // run reports as JSON: the same promote with `mismatch` false.
  auto json_back = sb.qv({"step", "promote", "feature", "--format=json"}, repo);
  ASSERT_EQ(json_back.exit_code, 0) << json_back.err;
  auto restore = sb.qv({"step", "promote", "main", "--format=json"}, repo);
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(json(restore)["mismatch"], false);
}

// How many ignored paths moved decides the last line: none, one, more.
TEST_F(StepPromote, TheSwappedCountAndItsLine) {
  struct Case {
    std::vector<fs::path> files;
    int swapped;
    std::string line;
  };
  // The cases refer to `wt` and `repo`, so the table is built inside the test, after SetUp has set
  // them.
  for (const Case& c : {Case{{}, 0, ""}, Case{{wt / "only.env"}, 1, "✓ Swapped 1 gitignored path\n"},
                        Case{{wt / "a.env", repo / "b.env"}, 2, "✓ Swapped 2 gitignored paths\n"}}) {
    for (const auto& f : c.files) write_file(f, "x\n");
    auto r = sb.qv({"step", "promote", "feature", "--format=json"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json(r)["swapped"], c.swapped) << r.out;
    // With no files `line` is empty and this check passes whatever follows "now has main". The
    // next check covers that case by refusing the word "Swapped" altogether.
    EXPECT_TRUE(contains(r.err, "now has main\n" + c.line)) << r.err;
    EXPECT_FALSE(c.swapped == 0 && contains(r.err, "Swapped")) << r.err;
    EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "staging" / "promote"));
    // Promoting main brings the planted files back to the paths in `c.files`: wt/a.env went to
    // `repo` and returns to `wt`. The removal after it therefore finds them there, and the next
    // case starts its count from zero.
    ASSERT_EQ(sb.qv({"step", "promote", "main"}, repo).exit_code, 0);
    for (const auto& f : c.files) fs::remove(f);
  }
}

// Asking for the branch that the main worktree already has is a success with nothing to do. It is
// asked for by name and as "^", and both end at main; the JSON then names the branch and has no
// swap count.
TEST_F(StepPromote, TheMainWorktreesOwnBranchIsAlreadyThere) {
  auto text = sb.qv({"step", "promote", "main"}, wt);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "○ Branch main is already in main worktree\n");
  EXPECT_EQ(text.out, "");
  auto doc = sb.qv({"step", "promote", "^", "--format=json"}, wt);
  ASSERT_EQ(doc.exit_code, 0) << doc.err;
  EXPECT_EQ(json(doc), Json({{"outcome", "already_in_main"}, {"branch", "main"}}));
  expect_unchanged();
}

// Every refusal comes before any change: branches, ignored files and the staging directory
// stay as they were.
TEST_F(StepPromote, RefusalsChangeNothing) {
  write_file(repo / "main.env", "MAIN=1\n");
  write_file(wt / "feature.env", "FEATURE=1\n");
  fs::path staging = repo / ".git" / "qv" / "staging" / "promote";
  // These are just paths at this point. The worktrees are made by the `arrange` of the cases that
  // need them and removed by their `undo`.
  fs::path twin = at("twin"), loose = at("loose");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // All cases run one after another in the same repository, so `undo` has to take away whatever
    // `arrange` put in the way. Anything it left could make a later case refuse for the wrong
    // reason.
    std::function<void()> arrange, undo;
    std::string expected;
  };
  std::vector<Case> cases{
      {"unknown name", {"nope"}, [] {}, [] {}, "nope"},
      {"branch without a worktree",
       {"lonely"},
       [&] { git({"branch", "lonely"}, repo); },
       [&] { git({"branch", "-D", "lonely"}, repo); },
       "lonely"},
      {"detached target",
       {loose.string()},
       [&] { git({"worktree", "add", "-q", "--detach", loose.string()}, repo); },
       [&] { git({"worktree", "remove", loose.string()}, repo); },
       "detached"},
      {"detached main",
       {"feature"},
       [&] { git({"switch", "-q", "--detach"}, repo); },
       [&] { git({"switch", "-q", "main"}, repo); },
       "detached"},
      {"promoted branch checked out twice",
       {"feature"},
       [&] { git({"worktree", "add", "-q", "-f", twin.string(), "feature"}, repo); },
       [&] { git({"worktree", "remove", twin.string()}, repo); },
       "✗ Cannot promote: feature is checked out in 2 worktrees\n  " + qv::path::format_path_for_terminal(wt) + "\n  " + qv::path::format_path_for_terminal(twin) + "\n"},
      {"main branch checked out twice",
       {"feature"},
       [&] { git({"worktree", "add", "-q", "-f", twin.string(), "main"}, repo); },
       [&] { git({"worktree", "remove", twin.string()}, repo); },
       "✗ Cannot promote: main is checked out in 2 worktrees\n  " + qv::path::format_path_for_terminal(repo) + "\n  " + qv::path::format_path_for_terminal(twin) + "\n"},
      {"leftover staging",
       {"feature"},
       [&] { fs::create_directories(staging); },
       [&] { fs::remove(staging); },
       "✗ Found leftover staging directory from an interrupted promote\n  Files may need manual recovery from: " +
           qv::path::format_path_for_terminal(staging) + "\n  Remove it to retry: rm -rf " + qv::path::format_path_for_terminal(staging) + "\n"},
      {"changes in main",
       {"feature"},
       [&] { write_file(repo / "README.md", "edited\n"); },
       [&] { git({"checkout", "--", "README.md"}, repo); },
       "uncommitted changes"},
      {"changes in the target",
       {"feature"},
       [&] { write_file(wt / "new.txt", "new\n"); },
       [&] { fs::remove(wt / "new.txt"); },
       "uncommitted changes"},
      {"a stale index lock in the target",
       {"feature"},
       [&] { write_file(repo / ".git" / "worktrees" / "repo.feature" / "index.lock", ""); },
       [&] { fs::remove(repo / ".git" / "worktrees" / "repo.feature" / "index.lock"); },
       "✗ Cannot promote: the worktree @ " + qv::path::format_path_for_terminal(wt) + " is locked\n"},
      {"a stale HEAD lock in main",
       {"feature"},
       [&] { write_file(repo / ".git" / "HEAD.lock", ""); },
       [&] { fs::remove(repo / ".git" / "HEAD.lock"); },
       "✗ Cannot promote: the worktree @ " + qv::path::format_path_for_terminal(repo) + " is locked\n"},
      {"a skip-worktree edit the switch would overwrite",
       {"feature"},
       [&] {
         // The commit makes README.md differ between the two branches, so switching this worktree
         // to main has to rewrite the file. The flag set next hides the edit from `git status`, so
         // a check for uncommitted changes does not see it, while the switch itself would still
         // refuse to overwrite it.
         sb.commit_file(wt, "README.md", "feature\n", "feature readme");
         git({"update-index", "--skip-worktree", "README.md"}, wt);
         write_file(wt / "README.md", "edited behind the flag\n");
       },
       [&] {
         // The flag has to come off first, since `git checkout -- <path>` passes over entries that
         // carry it and the edit would stay. The commit on feature remains for the case that
         // follows; `expect_unchanged` looks at branch names and not at commits.
         git({"update-index", "--no-skip-worktree", "README.md"}, wt);
         git({"checkout", "--", "README.md"}, wt);
       },
       "✗ Cannot promote: git would refuse to switch the worktree @ " + qv::path::format_path_for_terminal(wt) + " to main\n"},
      {"an operation in progress in the target",
       {"feature"},
       [&] { write_file(repo / ".git" / "worktrees" / "repo.feature" / "MERGE_HEAD", rev("HEAD", wt) + "\n"); },
       [&] { fs::remove(repo / ".git" / "worktrees" / "repo.feature" / "MERGE_HEAD"); },
       "✗ Cannot promote: a git operation is already in progress in the feature worktree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::vector<std::string> args{"step", "promote"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.qv(args, wt);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.expected)) << r.err;
    // A refusal must not come together with the success line, which a run that failed after the
    // exchange could print.
    EXPECT_FALSE(contains(r.err, "Promoted")) << r.err;
    EXPECT_EQ(r.out, "");
    // The undo comes before the checks because some arrangements break them by themselves: with
    // main detached `branch_of(repo)` is empty, and the planted staging directory is one that
    // `expect_unchanged` wants absent.
    c.undo();
    expect_unchanged();
    EXPECT_EQ(read_file(repo / "main.env"), "MAIN=1\n");
    EXPECT_EQ(read_file(wt / "feature.env"), "FEATURE=1\n");
  }
}

// A step that fails after the checks (a git that refuses the last switch): what was done is
// put back, latest first; when putting back fails too, the error names the staging directory
// and the commands that restore both worktrees, and running them does.
class StepPromoteFailing : public StepPromote {
 protected:
  // `git switch --end-of-options main` fails: the first time only, or every time.
  void refuse_switching_to_main(bool always) {
    // The real git is looked up before PATH changes. Looked up afterwards, it would be the
    // wrapper, which would then exec itself without end.
    std::string real = sb.run({"bash", "-c", "command -v git"}, sb.root()).out;
    real = real.substr(0, real.find('\n'));
    fs::path bin = sb.root() / "refusing-bin", mark = sb.root() / "refused";
    // The wrapper compares the first three arguments, so a git call with options in front of
    // `switch` goes through to the real one. Without `always`, the mark file limits it to one
    // refusal: the first match creates the file, and the second finds it and passes. Putting the
    // main worktree back on main needs this same command, so `always` breaks the way back as well
    // as the way out.
    write_file(bin / "git", "#!/bin/sh\nif [ \"$1 $2 $3\" = 'switch --end-of-options main' ]" +
                                std::string(always ? "" : " && [ ! -e " + qvtest::sh_quote(mark.string()) + " ]") + "; then touch " +
                                qvtest::sh_quote(mark.string()) + "; echo 'fatal: planted refusal' >&2; exit 128; fi\nexec " + qvtest::sh_quote(real) +
                                " \"$@\"\n");
    // The file needs its execute bit, or the PATH search would skip it and find the real git, and
    // nothing would be refused.
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_before = sb.env()["PATH"];
    sb.set_env("PATH", bin.string() + ":" + path_before);
  }
  // Each side gets an ignored file of its own, so that a failed run has files to put back as well
  // as branches.
  void SetUp() override {
    StepPromote::SetUp();
    write_file(repo / "main.env", "MAIN=1\n");
    write_file(wt / "feature.env", "FEATURE=1\n");
  }
  // Branches, ignored files and the index of both worktrees as before the promote.
  void expect_everything_back() {
    expect_unchanged();
    EXPECT_EQ(read_file(repo / "main.env"), "MAIN=1\n");
    EXPECT_EQ(read_file(wt / "feature.env"), "FEATURE=1\n");
    // Ignored files do not show in this output, so any text here means that the index or a tracked
    // file differs from the branch, or that something untracked was left.
    EXPECT_EQ(status(repo), "");
    EXPECT_EQ(status(wt), "");
  }
  std::string path_before;
};

TEST_F(StepPromoteFailing, AFailedSwitchIsPutBack) {
  refuse_switching_to_main(false);
  auto r = sb.qv({"step", "promote", "feature"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "✗ Promote failed; both worktrees were put back as they were\n")) << r.err;
  // The step that fails is the linked worktree's switch to main, the first command the wrapper
  // matches. The error has to name that step and carry git's own message too.
  EXPECT_TRUE(contains(r.err, "branch exchange failed at: switch target")) << r.err;
  EXPECT_TRUE(contains(r.err, "planted refusal")) << r.err;
  EXPECT_FALSE(contains(r.err, "Promoted")) << r.err;
  expect_everything_back();
}

TEST_F(StepPromoteFailing, WhenPuttingBackFailsTooTheErrorSaysHowToRestore) {
  refuse_switching_to_main(true);
  auto r = sb.qv({"step", "promote", "feature"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  fs::path staging = repo / ".git" / "qv" / "staging" / "promote";
  EXPECT_TRUE(contains(r.err, "✗ Promote failed, and its changes could not all be put back\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Ignored files not yet put back are in: " + qv::path::format_path_for_terminal(staging))) << r.err;
  std::vector<std::string> commands;
  // Each command is taken from its first word to the end of the line, which drops any indentation
  // or text before it. What is run below is thus what a user would copy from the error.
  for (std::string line : qvtest::split_lines(r.err)) {
    size_t at = line.find("git -C ");
    if (at == std::string::npos) at = line.find("mkdir -p ");
    if (at != std::string::npos) commands.push_back(line.substr(at));
  }
  // With a different number of commands the test stops here, before it runs an incomplete
  // recovery.
  ASSERT_EQ(commands.size(), 4u) << r.err;
  // The real git has to be first again, as it would be for a user once the cause of the failure is
  // gone. The commands then run in the order in which they were printed.
  sb.set_env("PATH", path_before);
  for (const auto& command : commands) {
    auto ran = sb.run({"bash", "-c", command}, sb.root());
    EXPECT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
  }
  // The files have to be out of the staging directory by now: deleting it would destroy any still
  // inside, and the content checks that follow would fail.
  fs::remove_all(staging);
  expect_everything_back();
}

// A bare repository has no main worktree to exchange with, even though the command runs from a
// linked one that has a branch of its own.
TEST_F(StepPromote, ABareRepositoryIsRefusedEvenWithLinkedWorktrees) {
  fs::path bare = at("bare.git"), linked = at("bare-feature");
  git({"clone", "-q", "--bare", repo.string(), bare.string()}, sb.root());
  git({"worktree", "add", "-q", "-b", "other", linked.string()}, bare);
  auto r = sb.qv({"step", "promote"}, linked);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "✗ qv step promote is not supported in bare repositories\n");
}

// No default branch to name: the warning comes without the way back.
TEST_F(StepPromote, WithoutADefaultBranchTheWarningHasNoHint) {
  git({"branch", "-m", "main", "work"}, repo);
  // The setting names a branch that does not exist, so it cannot supply a default after main was
  // renamed to work.
  git({"config", "init.defaultBranch", "nothing-here"}, repo);
  auto r = sb.qv({"step", "promote", "feature"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "▲ Promoting creates mismatched worktree state (shown as ⚐ in qv list)\n"
                   "✓ Promoted: main worktree now has feature; " + qv::path::format_path_for_terminal(wt) + " now has work\n");
  EXPECT_EQ(branch_of(repo), "feature");
  EXPECT_EQ(branch_of(wt), "work");
}

// A linked worktree on another file system: the ignored files go both ways by copy, and
// each source goes only after its copy is complete.
TEST_F(StepPromote, AcrossFileSystemsTheFilesAreCopiedThenRemoved) {
  auto elsewhere = qvtest::other_file_system(sb.root());
  if (!elsewhere) GTEST_SKIP() << "no second writable file system at hand";
  qvtest::TempDir other((*elsewhere / "qv-promote-").string());
  fs::path far = other.path() / "far";
  git({"worktree", "add", "-q", "-b", "far", far.string()}, repo);
  write_file(repo / "build" / "out.o", "main build\n");
  write_file(far / "build" / "out.o", "far build\n");
  write_file(far / "far.env", "FAR=1\n");
  // The link's target is relative, and it is read back as text below. That shows the link itself
  // was carried over, not replaced by a copy of the file it points to.
  fs::create_symlink("out.o", far / "build" / "link.o");

  auto r = sb.qv({"step", "promote", "far", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The three are build/ of main, build/ of far and far.env; the link lies inside build/ and is
  // not counted by itself.
  EXPECT_EQ(json(r)["swapped"], 3) << r.out;
  EXPECT_EQ(read_file(repo / "build" / "out.o"), "far build\n");
  EXPECT_EQ(read_file(repo / "far.env"), "FAR=1\n");
  EXPECT_EQ(fs::read_symlink(repo / "build" / "link.o"), "out.o");
  EXPECT_EQ(read_file(far / "build" / "out.o"), "main build\n");
  EXPECT_FALSE(fs::exists(far / "far.env"));
  EXPECT_FALSE(fs::exists(far / "build" / "link.o"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "qv" / "staging" / "promote"));
  EXPECT_EQ(branch_of(repo), "far");
  EXPECT_EQ(branch_of(far), "main");
  // The way back crosses the file systems too. The worktree is then removed through git while its
  // temporary directory still exists, so the repository keeps no entry for a path that is gone.
  ASSERT_EQ(sb.qv({"step", "promote", "main"}, repo).exit_code, 0);
  git({"worktree", "remove", "--force", far.string()}, repo);
}

}  // namespace
