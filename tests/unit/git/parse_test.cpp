/*
 * Feeds hand-written git output to the parsers as strings, so no repository or git process is
 * involved. Some parsers, such as those for paths, worktree lists and versions, report bad input
 * as a failure; others, such as those for branch and ahead-behind lines, drop the lines they
 * cannot read and keep the rest. Inputs with NUL separators carry the s suffix or go through a
 * small helper, because a plain C string would end at the first NUL. Failures are compared by
 * message and in places by kind, type or depth of the error chain.
 */
#include "git/parse.hpp"
#include "git/error.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

#include <gtest/gtest.h>

using namespace qv::git;
using namespace qv::git::parse;
using namespace std::string_literals;

// Exactly one newline is taken off, so "a\r\n" keeps its carriage return. A missing newline is an
// error, which tells cut-off output from a complete path, while a lone newline is a valid empty
// path.
TEST(GitPathParsers, TerminatedPath) {
  EXPECT_EQ(parse_terminated_path("/repo/.git\n").value(), "/repo/.git");
  EXPECT_EQ(parse_terminated_path("\n").value(), "");
  EXPECT_EQ(parse_terminated_path("a\r\n").value(), "a\r");
  auto e = parse_terminated_path("/repo/.git");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Unterminated Git path output");
  EXPECT_FALSE(parse_terminated_path(""));
  // A path is its bytes, UTF-8 or not.
  EXPECT_EQ(parse_terminated_path("/r/.git/worktrees/b\xff\n").value().native(), "/r/.git/worktrees/b\xff");
}

// Here the whole run of trailing CR and LF goes, and nothing left over is an error, unlike the
// terminated form, which accepts an empty path.
TEST(GitPathParsers, TrimmedAndPlainPath) {
  EXPECT_EQ(parse_trimmed_path("target\r\n\r\n").value(), "target");
  auto e = parse_trimmed_path("\r\n");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Empty Git path");
  EXPECT_EQ(parse_path("a b").value(), "a b");
  EXPECT_EQ(parse_path("\xc3").value().native(), "\xc3");
  EXPECT_EQ(parse_trimmed_path("gitdir\xc3\n").value().native(), "gitdir\xc3");
}

// Every failure of the path parsers is an invalid-data I/O error, so callers can test its kind.
TEST(GitPathParsers, FailuresAreInvalidData) {
  struct Case {
    qv::Result<std::filesystem::path> result;
    std::string message;
  } cases[] = {
      {parse_terminated_path("/repo/.git"), "Unterminated Git path output"},
      {parse_terminated_path(""), "Unterminated Git path output"},
      {parse_trimmed_path("\r\n"), "Empty Git path"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
    EXPECT_EQ(qv::utils::io_kind(c.result.error()), qv::utils::IoKind::InvalidData) << c.message;
  }
}

// A rename or copy record is followed by a separate field holding its source, which must be
// consumed with it. Otherwise "old-name" would be read as a record of its own.
TEST(GitParse, UntrackedPathsSkipRenameSources) {
  std::string out = "?? new.txt\0R  new-name\0old-name\0 M changed\0"s;
  EXPECT_EQ(parse_untracked_paths(out), (std::vector<std::string>{"new.txt"}));
  EXPECT_EQ(parse_untracked_paths("?? a\0\0?? b\0??\0"s), (std::vector<std::string>{"a", "b"}));
  // The copy source is skipped even when it looks untracked.
  EXPECT_EQ(parse_untracked_paths(" C x\0?? y\0?? z\0"s), (std::vector<std::string>{"z"}));
}

// The first newline in an entry separates key from value, so later newlines belong to the value. A
// key with no newline is git's short form for true, whereas "empty\n" has a value that is the
// empty string.
TEST(GitParse, ConfigList) {
  auto snap = parse_config_list("core.bare\nfalse\0core.bare\ntrue\0branch.Main.remote\norigin\0core.filemode\0alias.x\na\nb\0empty\n\0"s);
  EXPECT_EQ(snap.last("core.bare"), "true");
  EXPECT_EQ(snap.values("core.bare")->size(), 2u);
  EXPECT_EQ(snap.last("branch.Main.remote"), "origin");
  EXPECT_EQ(snap.last("branch.main.remote"), std::nullopt);
  EXPECT_EQ(snap.last("core.filemode"), "true");
  EXPECT_EQ(snap.last("alias.x"), "a\nb");
  EXPECT_EQ(snap.last("empty"), "");
  // Six entries give five keys: both core.bare values are grouped at the place where that key
  // first appeared.
  ASSERT_EQ(snap.entries().size(), 5u);
  EXPECT_EQ(snap.entries()[0].first, "core.bare");
  EXPECT_EQ(snap.entries()[1].first, "branch.Main.remote");
  // A last entry without a NUL still counts; invalid UTF-8 is replaced.
  auto s2 = parse_config_list("a.b\nx\0c.d\n\xff"s);
  EXPECT_EQ(s2.last("c.d"), "\xEF\xBF\xBD");
}

// Replacing b.y folds its two values into one without moving the key, and replacing the unknown
// d.w appends it. Removal reports whether the key was there, so the second removal of a.x answers
// false.
TEST(GitParse, ConfigSnapshotReplaceAndRemoveKeepOrder) {
  auto snap = parse_config_list("a.x\n1\0b.y\n2\0b.y\n3\0c.z\n4\0"s);
  snap.replace("b.y", "9");
  snap.replace("d.w", "5");
  snap.remove("a.x");
  std::vector<std::string> keys;
  for (auto& [k, v] : snap.entries()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b.y", "c.z", "d.w"}));
  EXPECT_EQ(*snap.values("b.y"), std::vector<std::string>{"9"});
  EXPECT_EQ(snap.last("c.z"), "4");
  EXPECT_FALSE(snap.remove("a.x"));
}

// An empty field closes a record, and the end of input closes the last one. Unknown fields such as
// "future value" are ignored. A lock without a reason is an empty string, which keeps it distinct
// from a worktree that is not locked.
TEST(GitParse, WorktreeListRecords) {
  std::string out =
      "worktree /a\0HEAD 1111\0branch refs/heads/main\0\0"
      "worktree /b\0HEAD 2222\0detached\0locked\0future value\0\0"
      "worktree /c\0HEAD 3333\0detached\0locked busy\0prunable gitdir file points to non-existent location\0"s;
  auto r = parse_worktree_list(out);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].path, "/a");
  EXPECT_EQ((*r)[0].branch, "main");
  EXPECT_FALSE((*r)[0].detached);
  EXPECT_EQ((*r)[1].branch, std::nullopt);
  EXPECT_TRUE((*r)[1].detached);
  EXPECT_EQ((*r)[1].locked, "");
  EXPECT_EQ((*r)[2].locked, "busy");
  EXPECT_EQ((*r)[2].prunable, "gitdir file points to non-existent location");
  // Bare records are parsed (the lister drops them); a field without NUL at the end is read.
  auto bare = parse_worktree_list("worktree /r.git\0bare\0\0worktree /w\0HEAD 1\0branch refs/heads/x"s);
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 2u);
  EXPECT_TRUE((*bare)[0].bare);
  EXPECT_EQ((*bare)[1].branch, "x");
}

TEST(GitParse, WorktreeListErrors) {
  struct Case {
    std::string input, message;
  } cases[] = {
      {"worktree /a\0branch\0\0"s, "branch record missing ref"},
      {"worktree /a\0HEAD\0\0"s, "HEAD record missing SHA"},
      {"worktree\0\0"s, "worktree record missing path"},
  };
  for (auto& c : cases) {
    auto r = parse_worktree_list(c.input);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // The typed error must be findable in the chain and carry the same message, so a caller can
    // recognise a parse failure without comparing text.
    const auto* git = r.error().find<GitError>();
    ASSERT_NE(git, nullptr) << c.message;
    ASSERT_NE(git->as<GitError::ParseError>(), nullptr) << c.message;
    EXPECT_EQ(git->as<GitError::ParseError>()->message, c.message);
  }
  // A path that is not valid UTF-8 is kept as its bytes.
  auto bytes_path = parse_worktree_list("worktree /r/b\xff" "d\0HEAD 1\0detached\0\0"s);
  ASSERT_TRUE(bytes_path);
  ASSERT_EQ(bytes_path->size(), 1u);
  // The literal is split before "d" because that letter is a hexadecimal digit and would be
  // absorbed into the escape.
  EXPECT_EQ((*bytes_path)[0].path.native(), "/r/b\xff" "d");
  // Fields before any worktree line are ignored; a record reopened without an empty field
  // drops the open one.
  auto r = parse_worktree_list("HEAD 1\0worktree /a\0worktree /b\0HEAD 2\0\0"s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, "/b");
}

// The text keeps all that follows the prefix, while the numbers come from the first three dotted
// pieces. A missing patch reads as 0, but a missing minor is an error.
TEST(GitParse, GitVersion) {
  auto v = parse_git_version("git version 2.43.0.windows.1\n").value();
  EXPECT_EQ(v.text, "2.43.0.windows.1");
  EXPECT_EQ(std::tie(v.major, v.minor, v.patch), std::make_tuple(2u, 43u, 0u));
  auto v2 = parse_git_version("git version 2.45").value();
  EXPECT_EQ(v2.patch, 0u);
  auto v3 = parse_git_version("git version 2.39.5 (Apple Git-154)").value();
  EXPECT_EQ(v3.patch, 5u);
  EXPECT_EQ(v3.text, "2.39.5 (Apple Git-154)");
  EXPECT_TRUE(v.at_least(2, 43, 0));
  // The minor version decides before the patch is looked at: 39 is below 43, so the patch of 5
  // does not help. The check above shows that an equal version passes.
  EXPECT_FALSE(v3.at_least(2, 43, 0));
  struct Case {
    std::string input, message;
  } cases[] = {
      {"git version x.1", "could not parse Git major version from x.1"},
      {"git version 2", "could not parse Git minor version from 2"},
      {"hub version 2.1", "git --version returned an unexpected response"},
      {"git version ", "git --version returned an unexpected response"},
      {"git version 2.1\nmore", "git --version returned an unexpected response"},
      {"git version \xff", "git --version returned invalid UTF-8"},
  };
  for (auto& c : cases) {
    auto r = parse_git_version(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

namespace {
// "|" stands for NUL (so digits after a separator never read as an octal escape).
std::string Z(std::string s) {
  for (char& c : s)
    if (c == '|') c = '\0';
  return s;
}
}  // namespace

// Of five lines three survive: "bad-time" has no valid number and "short" has too few fields. The
// "[gone]" mark clears the upstream but keeps its remote. A remote of "." is git's name for the
// repository itself, so it gives no remote. The surplus field on that same line does no harm.
TEST(GitParse, LocalBranchLines) {
  std::string out = Z(
      "main|aaa|1700000000|origin/main||origin|origin\n"
      "gone|bbb|1700000001|origin/gone|[gone]||origin\r\n"
      "tracks-local|ccc|-5|main|||.|extra\n"
      "bad-time|ddd|x1||||\n"
      "short|eee|\n");
  auto b = parse_local_branches(out);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].upstream, "origin/main");
  EXPECT_EQ(b[0].upstream_remote, "origin");
  EXPECT_EQ(b[0].push_remote, "origin");
  EXPECT_EQ(b[0].committer_time, 1700000000);
  EXPECT_EQ(b[1].upstream, std::nullopt);
  EXPECT_EQ(b[1].upstream_remote, "origin");
  EXPECT_EQ(b[2].upstream, "main");
  EXPECT_EQ(b[2].upstream_remote, std::nullopt);
  EXPECT_EQ(b[2].committer_time, -5);
}

// With both remotes known, "origin/mirror/feature" splits after "origin/mirror", the longest
// match. "up" is not in the list, so its line splits at the first slash, as all do when no remotes
// are given. The remote's HEAD and a name without a slash are dropped.
TEST(GitParse, RemoteBranchLinesSplitAtLongestRemote) {
  std::string out = Z("origin/mirror/feature|aaa|1\norigin/HEAD|bbb|2\nnoslash|c|3\nup/x|d|4");
  auto with = parse_remote_branches(out, {"origin", "origin/mirror"});
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].remote, "origin/mirror");
  EXPECT_EQ(with[0].branch, "feature");
  EXPECT_EQ(with[1].remote, "up");
  EXPECT_EQ(with[1].committer_time, 4);
  auto without = parse_remote_branches(out, {});
  EXPECT_EQ(without[0].remote, "origin");
  EXPECT_EQ(without[0].branch, "mirror/feature");
}

// One sign is allowed but needs a digit after it. Both ends of the 64-bit range are accepted, and
// one past the top gives nothing instead of wrapping.
TEST(GitParse, I64) {
  EXPECT_EQ(parse_i64("+12"), 12);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  for (auto bad : {"", "-", "+", "1a", " 1"}) EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
}

// The second argument decides what a final "HEAD" line means: with 0 it is a detached head, with
// 128 a branch without commits, which leaves head_ref empty. A bare repository stops after two
// lines, also with 128.
TEST(GitParse, RevParseBatchShapes) {
  auto full = parse_rev_parse_batch(".git\ntrue\n/w\n.git\nrefs/heads/main\n", 0);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->common_dir, ".git");
  EXPECT_EQ(full->toplevel, "/w");
  EXPECT_EQ(full->head_ref, "refs/heads/main");
  auto unborn = parse_rev_parse_batch(".git\ntrue\n/w\n.git\nHEAD\n", 128);
  ASSERT_TRUE(unborn);
  EXPECT_EQ(unborn->head_ref, std::nullopt);
  EXPECT_TRUE(unborn->git_dir);
  auto detached = parse_rev_parse_batch(".git\ntrue\n/w\n.git\nHEAD\n", 0);
  EXPECT_EQ(detached->head_ref, "HEAD");
  auto bare = parse_rev_parse_batch("/r.git\nfalse\n", 128);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->common_dir, "/r.git");
  EXPECT_FALSE(bare->toplevel);
  // Each of these breaks one condition: no output, a "false" flag followed by a work tree, a
  // status of 1 despite five lines, and a work tree answer cut short at three.
  EXPECT_FALSE(parse_rev_parse_batch("", 0));
  EXPECT_FALSE(parse_rev_parse_batch(".git\nfalse\n/w\n.git\nHEAD\n", 0));
  EXPECT_FALSE(parse_rev_parse_batch(".git\ntrue\n/w\n.git\nrefs/heads/x\n", 1));
  EXPECT_FALSE(parse_rev_parse_batch(".git\ntrue\n/w\n", 0));
}

TEST(GitParse, VersionComponents) {
  // Each call takes the next piece; the version parser reads major, minor, patch in turn.
  std::vector<std::string_view> two{"2", "43"};
  std::span<const std::string_view> rest(two);
  EXPECT_EQ(parse_version_component(rest, "major", "2.43").value(), 2u);
  EXPECT_EQ(parse_version_component(rest, "minor", "2.43").value(), 43u);
  // Both pieces are used up by now. A missing piece is an error at this level; reading an absent
  // patch as 0 is left to the full version parser.
  auto patch = parse_version_component(rest, "patch", "2.43");
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().message(), "could not parse Git patch version from 2.43");

  // Leading digits are read and the rest of the piece is ignored, so "5rc1" gives 5. A piece must
  // begin with a digit, which rules out "+5".
  struct Case {
    std::string_view piece;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0 (Apple Git-154)", 0u}, {"5rc1", 5u}, {"007", 7u}, {"4294967295", 4294967295u},
      {"windows", std::nullopt}, {"+5", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> one{c.piece};
    std::span<const std::string_view> r(one);
    auto got = parse_version_component(r, "minor", "v");
    EXPECT_EQ(got ? std::optional<uint32_t>(*got) : std::nullopt, c.value) << c.piece;
    // The piece is taken off the span even when it does not parse.
    EXPECT_TRUE(r.empty());
  }

  std::vector<std::string_view> big{"99999999999"};
  std::span<const std::string_view> b(big);
  auto overflow = parse_version_component(b, "major", "99999999999.1");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "could not parse Git major version from 99999999999.1");
  // Overflow keeps the number error beneath the message.
  EXPECT_EQ(overflow.error().depth(), 2u) << overflow.error().full_message();

  // The platform suffix after the patch is never read; a release-candidate patch reads 0.
  auto v = parse_git_version("git version 2.45.1.windows.2").value();
  EXPECT_EQ(std::tie(v.major, v.minor, v.patch), std::make_tuple(2u, 45u, 1u));
  EXPECT_EQ(parse_git_version("git version 2.46.0-rc1").value().patch, 0u);
  EXPECT_EQ(parse_git_version("git version 2.43rc.1").value().minor, 43u);
}

// Fields are counted from the right: the last two are the counts, the one before is the object,
// and what remains is the ref. "refs/heads/a b c 1 2" therefore gives the ref "refs/heads/a b"
// with object "c".
TEST(GitParse, AheadBehindLines) {
  std::unordered_map<std::string, BatchAheadBehind> map;
  map["refs/heads/old"] = {"x", 9, 9};
  parse_ahead_behind_lines(
      "refs/heads/main abc 0 0\n"
      "refs/heads/a b c 1 2\n"         // a space inside the ref name
      "refs/heads/x abc123 5\n"        // three fields
      "refs/heads/neg abc -1 2\n"      // a signed count
      "refs/heads/exp abc 1e3 2\n"     // not decimal
      "refs/heads/big abc 18446744073709551616 0\n"  // beyond 64 bits
      "refs/heads/plus abc +3 4\r\n"   // "+" accepted, CR belongs to the line end
      "refs/heads/old def 18446744073709551615 1\n"  // a ref seen again replaces its record
      "\n"
      "refs/heads/lone",
      map);
  // Three new refs join the entry that was there before the call; the malformed lines add nothing
  // and do not stop the lines after them.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("refs/heads/main"), (BatchAheadBehind{"abc", 0, 0}));
  EXPECT_EQ(map.at("refs/heads/a b"), (BatchAheadBehind{"c", 1, 2}));
  EXPECT_EQ(map.at("refs/heads/plus"), (BatchAheadBehind{"abc", 3, 4}));
  EXPECT_EQ(map.at("refs/heads/old"), (BatchAheadBehind{"def", UINT64_MAX, 1}));
}
