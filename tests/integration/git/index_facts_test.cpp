// The index facts a removal judges by, read from the index file, against git's own listing of
// the same index: every index version and hash, flags, gitlinks, conflicts and long paths;
// split and sparse indexes are left to git, and so is a file of an object format the
// repository's own config file does not name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "git/index_file.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "path/canonical.hpp"
#include "support/counting_git.hpp"
#include "support/index_file_writer.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
namespace rm = qv::git::remove;

namespace {

struct IndexCase {
  const char* name;
  const char* setup;  // bash, run in a fresh worktree on its own branch
  bool sha256 = false;
  bool left_to_git = false;  // the reader declines; `git ls-files` answers
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

const IndexCase kIndexCases[] = {
    {"version 2, assume-unchanged",
     "mkdir -p d/e && echo a > d/e/f && echo b > d/g && git add . && git update-index --index-version 2 && "
     "git update-index --assume-unchanged d/g README.md"},
    {"version 3, skip-worktree beside intent-to-add",
     "echo x > s && echo y > n && git add s && git add -N n && git update-index --skip-worktree s && "
     "git update-index --assume-unchanged README.md && git update-index --skip-worktree README.md"},
    {"version 4, paths sharing prefixes",
     "mkdir -p a/bb/ccc && for f in a/bb/ccc/one a/bb/ccc/two a/bb/three a/four b; do echo $f > $f; done && "
     "git add . && git update-index --index-version 4 && git update-index --skip-worktree a/bb/ccc/two a/four && "
     "git update-index --assume-unchanged a/bb/three"},
    // Beyond what a file system path may be: only the index holds it.
    {"a path longer than the name field tells, version 3",
     "p=; for i in $(seq 1 21); do p=$p$(printf 'x%.0s' $(seq 1 200))/; done; b=$(echo z | git hash-object -w --stdin) && "
     "git update-index --add --cacheinfo 100644,$b,${p}file --cacheinfo 100644,$b,${p}other && "
     "git update-index --skip-worktree ${p}file"},
    {"the same in version 4",
     "p=; for i in $(seq 1 21); do p=$p$(printf 'y%.0s' $(seq 1 200))/; done; b=$(echo z | git hash-object -w --stdin) && "
     "git update-index --add --cacheinfo 100644,$b,${p}file --cacheinfo 100644,$b,${p}next && "
     "git update-index --index-version 4 && git update-index --assume-unchanged ${p}file ${p}next"},
    // The flagged file strips 205 bytes from the path before it: two bytes of git's encoding.
    {"version 4, a strip of two bytes",
     "d=$(printf 'd%.0s' $(seq 1 200)); mkdir $d && echo a > $d/file && echo b > e && git add . && "
     "git update-index --index-version 4 && git update-index --skip-worktree e"},
    {"gitlinks",
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),sub && "
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),z/deeper && "
     "git update-index --skip-worktree README.md"},
    {"flagged gitlinks",
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),sub && "
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),z/deeper && "
     "git update-index --assume-unchanged sub && git update-index --skip-worktree z/deeper"},
    {"a conflict's stages",
     "git switch -q -c side && echo 1 > c && git add c && git commit -qm one && git switch -q - && echo 2 > c && "
     "git add c && git commit -qm two && { git merge -q side >/dev/null 2>&1 || true; } && "
     "git update-index --assume-unchanged README.md"},
    {"optional extensions: the untracked cache and the cached tree",
     "echo u > untracked && git update-index --untracked-cache && git status >/dev/null && "
     "git update-index --skip-worktree README.md"},
    {"SHA-256 object ids",
     "mkdir d && echo a > d/a && git add . && git update-index --skip-worktree d/a && "
     "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),sub",
     true},
    {"SHA-256 in version 4",
     "mkdir d && echo a > d/a && echo b > d/b && git add . && git update-index --index-version 4 && "
     "git update-index --assume-unchanged d/b",
     true},
    // Files older than the index are not racy: their entries stay in the shared part alone.
    {"a split index",
     "for i in $(seq 1 10); do echo $i > f$i; done && touch -d 2020-01-01 f* README.md && git add . && git update-index -q --refresh && "
     "git update-index --skip-worktree README.md && git update-index --split-index && "
     "git update-index --skip-worktree f1",
     false, true},
    {"a sparse index",
     "mkdir -p in out && echo i > in/i && echo o > out/o && git add . && git commit -qm dirs && "
     "git sparse-checkout set --cone --sparse-index in",
     false, true},
};

// What git's listing says, read as plainly as it is printed: "<tag> <mode> <object> <stage>\t<path>".
struct ListedFacts {
  std::vector<std::tuple<std::string, bool, bool>> flagged;
  std::vector<std::string> gitlinks;
};

ListedFacts listed_by_git(const std::string& listing) {
  ListedFacts e;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\0', start);
    std::string record = listing.substr(start, end - start);
    start = end + 1;
    size_t tab = record.find('\t');
    std::string path = record.substr(tab + 1);
    std::string mode = record.substr(2, 6);
    bool unmerged = record[tab - 1] != '0';
    char tag = record[0];
    if (mode == "160000" && (e.gitlinks.empty() || e.gitlinks.back() != path)) e.gitlinks.push_back(path);
    bool skip = tag == 'S' || tag == 's', assume = std::islower(static_cast<unsigned char>(tag));
    if (unmerged || (!skip && !assume)) continue;
    e.flagged.emplace_back(path, skip, assume);
  }
  return e;
}

ListedFacts as_expected(const rm::IndexFacts& facts) {
  ListedFacts e;
  for (const auto& f : facts.flagged) e.flagged.emplace_back(f.path, f.skip_worktree, f.assume_unchanged);
  e.gitlinks = facts.gitlinks;
  return e;
}

// The calls of a command, a check's `-c core.fsmonitor=false` aside.
size_t index_calls_started(const std::vector<std::string>& calls, const std::string& prefix) {
  const std::string off = "-c core.fsmonitor=false ";
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.rfind(prefix, 0) == 0 || c.rfind(off + prefix, 0) == 0;
  });
}

class IndexFileFacts : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexFileFacts, AreWhatGitListsAndCostNoGitWhenTheFileTells) {
  const IndexCase& c = GetParam();
  qvtest::Sandbox sb;
  sb.enter();
  fs::path repo = sb.root() / "repo";
  fs::create_directories(repo);
  sb.git({"init", "-q", "-b", "main", c.sha256 ? "--object-format=sha256" : "--object-format=sha1"}, repo);
  sb.commit_file(repo, "README.md", "# repo\n", "Initial commit");
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
  wt = *qv::path::canonicalize(wt);
  auto set_up = sb.run({"bash", "-c", std::string("set -e; ") + c.setup}, wt);
  ASSERT_EQ(set_up.exit_code, 0) << set_up.err;
  ListedFacts expected = listed_by_git(sb.git({"ls-files", "-v", "-s", "-z"}, wt));
  ASSERT_FALSE(expected.flagged.empty() && expected.gitlinks.empty()) << "the case flags nothing";

  qvtest::CountingGit counting(sb);
  auto repository = qv::git::Repository::at(repo);
  ASSERT_TRUE(repository);
  qv::git::WorkingTree tree(wt, *repository);
  auto git_dir = tree.git_dir();
  ASSERT_TRUE(git_dir);
  counting.take();

  auto facts = rm::read_index_facts(tree, *git_dir);
  ASSERT_TRUE(facts) << facts.error().full_message();
  auto calls = counting.take();
  EXPECT_EQ(as_expected(*facts).flagged, expected.flagged);
  EXPECT_EQ(as_expected(*facts).gitlinks, expected.gitlinks);
  EXPECT_EQ(index_calls_started(calls, "ls-files"), c.left_to_git ? 1u : 0u) << qvtest::CountingGit::joined(calls);
  EXPECT_TRUE(facts->stamp.has_value());

  // Read again with the first answer known: the stamp matches and nothing runs.
  auto again = rm::read_index_facts(tree, *git_dir, &*facts);
  ASSERT_TRUE(again);
  EXPECT_EQ(counting.take().size(), 0u);

  // Planning's pair of checks: one status (on the unflagged copy of the index when an entry is
  // flagged that git is asked about: all but a skip-worktree entry whose file is absent), and
  // where the file is left to git the listing, and then a second status on the copy.
  auto both = rm::read_index_and_assess_work(tree, *git_dir);
  ASSERT_TRUE(both) << both.error().full_message();
  calls = counting.take();
  EXPECT_EQ(as_expected(both->first).flagged, expected.flagged);
  EXPECT_EQ(as_expected(both->first).gitlinks, expected.gitlinks);
  const bool asked = std::any_of(expected.flagged.begin(), expected.flagged.end(), [&](const auto& f) {
    std::error_code ec;
    return std::get<2>(f) || fs::exists(fs::symlink_status(wt / std::get<0>(f), ec));
  });
  EXPECT_EQ(index_calls_started(calls, "status"), asked && c.left_to_git ? 2u : 1u)
      << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(index_calls_started(calls, "ls-files"), c.left_to_git ? 1u : 0u) << qvtest::CountingGit::joined(calls);
}

// The file with flags cleared is one git reads as the same entries, the chosen ones without
// their flags and every other as it was; where the reader leaves the file to git, nothing is
// written.
TEST_P(IndexFileFacts, FlagsClearedInTheFileAreWhatGitReads) {
  const IndexCase& c = GetParam();
  qvtest::Sandbox sb;
  sb.enter();
  fs::path repo = sb.root() / "repo";
  fs::create_directories(repo);
  sb.git({"init", "-q", "-b", "main", c.sha256 ? "--object-format=sha256" : "--object-format=sha1"}, repo);
  sb.commit_file(repo, "README.md", "# repo\n", "Initial commit");
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
  auto set_up = sb.run({"bash", "-c", std::string("set -e; ") + c.setup}, wt);
  ASSERT_EQ(set_up.exit_code, 0) << set_up.err;
  const std::string entries = sb.git({"ls-files", "-s", "-z"}, wt);
  ListedFacts before = listed_by_git(sb.git({"ls-files", "-v", "-s", "-z"}, wt));
  fs::path git_dir = fs::path(qv::utils::trim(sb.git({"rev-parse", "--absolute-git-dir"}, wt)));
  auto bytes = qvtest::read_file(git_dir / "index");
  ASSERT_TRUE(bytes);
  const size_t id_size = c.sha256 ? qv::git::index_file::kSha256Size : qv::git::index_file::kSha1Size;
  fs::path copy = sb.root() / "cleared-index";
  auto listed_in_copy = [&](const std::string& options) {
    return sb.run({"bash", "-c", "GIT_INDEX_FILE=" + qvtest::sh_quote(copy.string()) + " git ls-files " + options + " -z"}, wt);
  };
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "every entry" : "the first flagged entry");
    std::string first = before.flagged.empty() ? "" : std::get<0>(before.flagged.front());
    auto cleared = qv::git::index_file::with_flags_cleared(
        *bytes, id_size, [&](const qv::git::index_file::Entry& e) { return all || e.path == first; });
    if (c.left_to_git) {
      EXPECT_FALSE(cleared.has_value());
      continue;
    }
    ASSERT_TRUE(cleared.has_value());
    ASSERT_EQ(cleared->size(), bytes->size());
    qvtest::write_file(copy, *cleared);
    auto listed = listed_in_copy("-s");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, entries);
    auto flagged = listed_in_copy("-v -s");
    ASSERT_EQ(flagged.exit_code, 0) << flagged.err;
    ListedFacts after = listed_by_git(flagged.out);
    std::vector<std::tuple<std::string, bool, bool>> left = before.flagged;
    if (all) left.clear();
    else if (!left.empty()) left.erase(left.begin());
    EXPECT_EQ(after.flagged, left);
    auto status = sb.run({"bash", "-c", "GIT_INDEX_FILE=" + qvtest::sh_quote(copy.string()) + " git status --porcelain"}, wt);
    EXPECT_EQ(status.exit_code, 0) << status.err;
  }
}

// Where a value of `extensions.objectFormat` that git does not take for the repository's
// object format is set: git reads that format from the repository's own config file alone.
struct FormatElsewhere {
  const char* name;
  const char* setup;  // bash in the main worktree
};

void PrintTo(const FormatElsewhere& c, std::ostream* os) { *os << c.name; }

const FormatElsewhere kFormatsElsewhere[] = {
    {"nowhere", "true"},
    {"in the global configuration", "git config --global extensions.objectFormat sha256"},
    {"in an included file",
     "printf '[extensions]\\n\\tobjectFormat = sha256\\n' > ../format.inc && git config include.path \"$PWD/../format.inc\""},
    {"in the main worktree's config.worktree",
     "git config extensions.worktreeConfig true && git config --worktree extensions.objectFormat sha256"},
};

class IndexFileFactsFormat : public ::testing::TestWithParam<FormatElsewhere> {};

// A file that this SHA-1 repository's git reads as a split index, though it would fit as a
// SHA-256 one, is left to git (which finds no shared index here): no entry is read from it,
// whatever the merged configuration says of the object format.
TEST_P(IndexFileFactsFormat, TheRepositorysObjectFormatDecidesHowTheFileReads) {
  qvtest::Sandbox sb;
  sb.enter();
  fs::path repo = sb.make_repo("repo");
  auto set_up = sb.run({"bash", "-c", std::string("set -e; ") + GetParam().setup}, repo);
  ASSERT_EQ(set_up.exit_code, 0) << set_up.err;
  fs::path wt = sb.root() / "wt";
  sb.git({"worktree", "add", "-q", "-b", "feature", wt.string()}, repo);
  ASSERT_EQ(sb.git({"rev-parse", "--show-object-format"}, wt), "sha1\n");
  const bool nowhere = std::string_view(GetParam().setup) == "true";
  ASSERT_EQ(sb.run({"git", "config", "extensions.objectFormat"}, wt).out, nowhere ? "" : "sha256\n")
      << "the merged configuration names SHA-256";
  auto repository = qv::git::Repository::at(repo);
  ASSERT_TRUE(repository);
  qv::git::WorkingTree tree(*qv::path::canonicalize(wt), *repository);
  auto git_dir = tree.git_dir();
  ASSERT_TRUE(git_dir);
  qvtest::write_file(*git_dir / "index", qvtest::index_file::split_index_fitting_sha256());
  auto listed = sb.run({"git", "ls-files", "-v", "-s"}, wt);
  ASSERT_NE(listed.exit_code, 0) << "git reads it as a split index: " << listed.out;
  qvtest::CountingGit counting(sb);
  auto facts = rm::read_index_facts(tree, *git_dir);
  EXPECT_FALSE(facts.ok()) << as_expected(*facts).flagged.size() << " flagged entries read";
  EXPECT_EQ(index_calls_started(counting.take(), "ls-files"), 1u);
  // Planning's pair of checks, which read the file before they know the object format, too.
  auto both = rm::read_index_and_assess_work(tree, *git_dir);
  EXPECT_FALSE(both.ok()) << as_expected(both->first).flagged.size() << " flagged entries read";
  EXPECT_EQ(index_calls_started(counting.take(), "ls-files"), 1u);
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char ch : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Forms, IndexFileFacts, ::testing::ValuesIn(kIndexCases), case_name<IndexCase>);
INSTANTIATE_TEST_SUITE_P(SetElsewhere, IndexFileFactsFormat, ::testing::ValuesIn(kFormatsElsewhere),
                         case_name<FormatElsewhere>);

}  // namespace
