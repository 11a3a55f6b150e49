// Staging before a commit and the diffstat, against real repositories.

#include <gtest/gtest.h>

#include "commands/diffstat.hpp"
#include "commands/repository_ext.hpp"
#include "git/repository/repository.hpp"
#include "styling/ansi.hpp"
#include "support/capture.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace qv::commands {
namespace {

namespace fs = std::filesystem;
using qvtest::Sandbox;

// Numbering starts at 0, so the last of ten paths is file9.txt and the last of eleven is
// file10.txt.
std::vector<std::string> numbered_paths(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("file" + std::to_string(i) + ".txt");
  return out;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Ten paths are still listed in full. From eleven the list is cut to nine and a closing line
// counts the rest, here 11 - 9 = 2. An empty list gives no text at all, not a heading with zero.
TEST(UntrackedPathsNotice, CountsAndCut) {
  EXPECT_EQ(repository_ext::untracked_paths_notice({}), "");
  std::string one = repository_ext::untracked_paths_notice({"a.txt"});
  EXPECT_TRUE(styling::ansi::strip(one).starts_with("▲ Auto-staging 1 untracked path:\n")) << one;
  EXPECT_NE(one.find("a.txt"), std::string::npos);

  std::string ten = styling::ansi::strip(repository_ext::untracked_paths_notice(numbered_paths(10)));
  EXPECT_TRUE(ten.starts_with("▲ Auto-staging 10 untracked paths:\n")) << ten;
  EXPECT_NE(ten.find("file9.txt"), std::string::npos);
  EXPECT_EQ(ten.find("other paths"), std::string::npos);

  std::string eleven = styling::ansi::strip(repository_ext::untracked_paths_notice(numbered_paths(11)));
  EXPECT_NE(eleven.find("file8.txt"), std::string::npos);
  EXPECT_EQ(eleven.find("file9.txt"), std::string::npos);
  EXPECT_TRUE(eleven.ends_with("↳ … and 2 other paths\n")) << eleven;
  // One heading, nine paths and the closing line, each ended by a newline: 11 in total.
  EXPECT_EQ(count_of(eleven, "\n"), 1 + 9 + 1u);

  // A path is outside text: its control characters never reach the terminal raw.
  std::string hostile = repository_ext::untracked_paths_notice({"evil\x1b]0;title\x07.txt"});
  // The notice is searched unstripped, since strip() could remove the very sequence this looks
  // for.
  EXPECT_EQ(hostile.find("\x1b]0;"), std::string::npos) << hostile;
}

// enter() comes first because the tests call the staging code in this process, not through a child
// program.
struct CommitPreparation : ::testing::Test {
  Sandbox sb;
  fs::path repo;
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo();
  }
};

// The file is committed before it is moved, so git has an old side to pair with new.txt. That
// leaves one staged rename and one untracked file, and only the latter may be counted in the
// notice.
TEST_F(CommitPreparation, AllModeTellsTheUntrackedPathsThenStages) {
  sb.commit_file(repo, "old.txt", "content that git can follow\n", "old");
  sb.git({"mv", "old.txt", "new.txt"}, repo);
  qvtest::write_file(repo / "fresh.txt", "u\n");
  auto r = *git::Repository::at(repo);
  auto wt = r.current_worktree();
  // An ASSERT inside the lambda leaves only the lambda: a failure is recorded, but the checks
  // below still run.
  std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(repository_ext::stage_for_commit(wt, qv::config::StageMode::All)); });
  err = styling::ansi::strip(err);
  EXPECT_TRUE(err.starts_with("▲ Auto-staging 1 untracked path:\n")) << err;
  EXPECT_NE(err.find("fresh.txt"), std::string::npos);
  // The old side of the rename entry is not taken for an untracked path.
  EXPECT_EQ(err.find("old.txt"), std::string::npos) << err;
  // Git reports the move as a rename, and --name-only prints just its new side, so old.txt is not
  // in the list.
  EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, repo), "fresh.txt\nnew.txt\n");
}

// Neither mode stages an untracked file, so both can share one repository, and the index must
// still be empty after the loop. With no notice to print, asking git for a status would be wasted
// work.
TEST_F(CommitPreparation, OtherModesAskNoStatusAndSayNothing) {
  qvtest::write_file(repo / "fresh.txt", "u\n");
  auto r = *git::Repository::at(repo);
  auto wt = r.current_worktree();
  for (auto mode : {qv::config::StageMode::Tracked, qv::config::StageMode::None}) {
    qvtest::CountingGit git(sb);
    std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(repository_ext::stage_for_commit(wt, mode)); });
    EXPECT_EQ(err, "");
    for (const auto& call : git.take()) EXPECT_FALSE(call.starts_with("status")) << call;
  }
  EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, repo), "");
}

// A folder git lists whole though it holds a nested worktree is looked into once, by one more
// listing for all such folders; without such a folder, one listing answers.
TEST_F(CommitPreparation, FoldersAroundNestedWorktreesTakeOneListingMore) {
  // The nested worktrees and files are paths relative to the repository root. `listings` is the
  // number of status calls expected, `notice` the whole of stderr without styling, and `staged`
  // the names in the index afterwards.
  struct Case {
    std::string name;
    std::vector<std::string> nested;
    std::vector<std::string> files;
    size_t listings;
    std::string notice;
    std::string staged;
  };
  // An untracked folder counts as one path in the notice, though its files are what gets staged:
  // dir/ is shown, dir/f.txt is in the index. In the last case a/ holds nothing but a worktree, so
  // it is missing from the untracked paths, while b/ and c/ stay because they have files of their
  // own.
  const std::vector<Case> cases = {
      {"no worktree inside", {}, {"fresh.txt", "dir/f.txt"}, 1,
       "▲ Auto-staging 2 untracked paths:\n  dir/\n  fresh.txt\n", "dir/f.txt\nfresh.txt\n"},
      {"a worktree listed itself", {"inner"}, {"fresh.txt"}, 1,
       "▲ Auto-staging 1 untracked path:\n  fresh.txt\n▲ Not staging 1 nested worktree:\n  inner/\n", "fresh.txt\n"},
      {"three folders around worktrees", {"a/deep", "b/deep", "c/x/deep"}, {"b/keep.txt", "c/y/f.txt"}, 2,
       "▲ Auto-staging 2 untracked paths:\n  b/\n  c/\n▲ Not staging 3 nested worktrees:\n  a/deep/\n  b/deep/\n"
       "  c/x/deep/\n",
       "b/keep.txt\nc/y/f.txt\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter moves on here, so the third case uses repository r2 but branches such as
    // b3a/deep. Branch names need to differ only within one repository, which the worktree path
    // sees to.
    fs::path root = sb.make_repo("r" + std::to_string(i++));
    for (const auto& where : c.nested)
      sb.git({"worktree", "add", "-q", "-b", "b" + std::to_string(i) + where, where}, root);
    for (const auto& file : c.files) qvtest::write_file(root / file, "x\n");
    auto r = *git::Repository::at(root);
    auto wt = r.current_worktree();
    // Created after the setup, so the git calls that build the repository and open it are not
    // counted.
    qvtest::CountingGit git(sb);
    std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(repository_ext::stage_for_commit(wt, qv::config::StageMode::All)); });
    size_t listings = 0;
    for (const auto& call : git.take()) listings += call.starts_with("status");
    EXPECT_EQ(listings, c.listings);
    EXPECT_EQ(styling::ansi::strip(err), c.notice);
    EXPECT_EQ(sb.git({"diff", "--cached", "--name-only"}, root), c.staged);
  }
}

TEST_F(CommitPreparation, DiffstatInTheGutterAndNothingForNoChange) {
  // The output of rev-parse ends in a newline, which must go before the hash can serve as a
  // revision argument.
  std::string base = std::string(utils::trim(sb.git({"rev-parse", "HEAD"}, repo)));
  sb.commit_file(repo, "added.txt", "one\ntwo\n", "add");
  auto r = *git::Repository::at(repo);
  auto wt = r.current_worktree();
  std::string shown = qvtest::capture_fd(2, [&] { ASSERT_TRUE(print_diffstat(wt, base, "HEAD")); });
  shown = styling::ansi::strip(shown);
  EXPECT_NE(shown.find("added.txt"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 file changed, 2 insertions(+)"), std::string::npos) << shown;
  // Comparing a revision with itself succeeds and prints nothing, whereas an unknown revision,
  // below, is reported as a failure.
  EXPECT_EQ(qvtest::capture_fd(2, [&] { ASSERT_TRUE(print_diffstat(wt, "HEAD", "HEAD")); }), "");
  EXPECT_FALSE(print_diffstat(wt, base, "no-such-revision"));
}

}  // namespace
}  // namespace qv::commands
