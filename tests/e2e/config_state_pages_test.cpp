// The listings of `qv config state` (get, cache, logs) and its clearing commands through the
// built qv: pages compared whole, JSON documents whole, stored text escaped on the page and
// intact in JSON, and nothing behind a symbolic link ever listed or removed.

#include <gtest/gtest.h>

#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using V = std::vector<std::string>;
using qvtest::write_file;

// Fixture for the tests below: a throwaway repository, a fixed clock and helpers that run `qv
// config state` in it. Expected text is built from repo and qv_dir, so both must name the same
// places that qv prints.
struct PagesSandbox : qvtest::Sandbox {
  fs::path repo, qv_dir;
  PagesSandbox() {
    // Dropped so that values set in the shell running the tests don't reach qv, since page()
    // demands an empty stderr.
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    // Pins "now" so that ages on the pages are constant. A time of 1699999000 is 1000 seconds back
    // and shows as "16m"; 1699990000 is 10000 seconds back and shows as "2h". Changing this number
    // shifts the expected ages throughout.
    set_env("QUORVEL_TEST_EPOCH", "1700000000");
    // Resolved first, so that paths built from it hold no symbolic links and can be compared as
    // text with the paths qv prints.
    repo = fs::canonical(make_repo());
    // Just a path: nothing is created here, and FreshRepository relies on that when it checks that
    // reading leaves the directory absent.
    qv_dir = repo / ".git" / "qv";
  }
  // Runs `qv config state` followed by args, with input as its stdin. An empty dir means the
  // repository; tests that need another working directory pass one. args is taken by value because
  // the two leading words are inserted into it.
  qvtest::RunResult state(V args, const std::string& input = "", const fs::path& dir = {}) {
    args.insert(args.begin(), {"config", "state"});
    auto r = qv(args, dir.empty() ? repo : dir, input);
    return r;
  }
  // stdout of a command that must succeed without a word on stderr.
  std::string page(const V& args) {
    // Uses EXPECT rather than ASSERT, so a failing command still returns its stdout and the
    // caller's comparison is reported too. The stderr check also means that a notice such as the
    // differing default branch has to be part of the page itself.
    auto r = state(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  void set_config(const std::string& key, const std::string& value) { git({"config", key, value}, repo); }
  // A file with a modification time.
  void file_at(const fs::path& path, const std::string& content, const std::string& epoch) {
    write_file(path, content);
    // Must follow the write, which would otherwise leave the current time on the file. "@" makes
    // touch read the number as seconds since the epoch, and -h would stamp a link itself instead
    // of its target.
    run({"touch", "-h", "-d", "@" + epoch, path.string()}, repo);
  }
  std::string logs() const { return (qv_dir / "logs").string(); }
};

// A table line of rules: one run of "─" per column width plus two.
std::string rule(std::initializer_list<size_t> widths) {
  std::string out;
  for (size_t w : widths) {
    out += ' ';
    for (size_t i = 0; i < w + 2; ++i) out += "─";
  }
  return out + "\n";
}

TEST(ConfigStatePages, FreshRepository) {
  PagesSandbox sb;
  const std::string none = "  (none)\n";
  // Log headings are expected through format_path_for_terminal and the trash heading through
  // format_path_for_display. Using qv's own formatters keeps the expectations independent of where
  // the sandbox lies, but leaves the formatting itself untested here.
  const std::string logs = qv::path::format_path_for_terminal(sb.logs());
  EXPECT_EQ(sb.page({"get"}), "DEFAULT BRANCH\n" + none + "\nPREVIOUS BRANCH\n" + none + "\nBRANCH MARKERS\n" + none +
                                  "\nVARS\n" + none + "\nCI STATUS CACHE\n" + none + "\nSUMMARY CACHE\n" + none +
                                  "\nGIT COMMANDS CACHE\n" + none + "\nHINTS\n" + none + "\nCOMMAND LOG @ " + logs +
                                  "\n" + none + "\nHOOK OUTPUT @ " + logs + "\n" + none + "\nDIAGNOSTIC @ " + logs +
                                  "\n" + none + "\nTRASH @ " + qv::path::format_path_for_display(sb.qv_dir / "trash") + "\n" + none);
  // With nothing stored every key is still present: null for single values, [] for lists and 0 for
  // the count. Scripts reading the document can therefore rely on the keys.
  EXPECT_EQ(sb.page({"get", "--format", "json"}),
            "{\n  \"default_branch\": null,\n  \"remote_head_branch\": null,\n  \"previous_branch\": null,\n"
            "  \"markers\": [],\n  \"ci_status\": [],\n  \"max_pr_number\": null,\n  \"summaries\": [],\n"
            "  \"git_commands_cache\": 0,\n  \"vars\": [],\n  \"command_log\": [],\n  \"hook_output\": [],\n"
            "  \"diagnostic\": [],\n  \"hints\": [],\n  \"trash\": []\n}\n");
  EXPECT_EQ(sb.page({"cache"}), "PREVIOUS BRANCH\n" + none + "\nCI STATUS CACHE\n" + none + "\nSUMMARY CACHE\n" + none +
                                    "\nGIT COMMANDS CACHE\n" + none + "\nHINTS\n" + none);
  // The `get` is optional, as the bare `cache` above shows, and --format takes its value after "="
  // or as a separate argument.
  EXPECT_EQ(sb.page({"cache", "get", "--format=json"}),
            "{\n  \"previous_branch\": null,\n  \"ci_status\": [],\n  \"max_pr_number\": null,\n  \"summaries\": [],\n"
            "  \"git_commands_cache\": 0,\n  \"hints\": []\n}\n");
  EXPECT_EQ(sb.page({"logs", "--format", "json"}), "{\n  \"command_log\": [],\n  \"hook_output\": [],\n  \"diagnostic\": []\n}\n");
  // Reading wrote nothing, detection included.
  EXPECT_EQ(sb.run({"git", "config", "--get-regexp", "^quorvel\\."}, sb.repo).out, "");
  EXPECT_FALSE(fs::exists(sb.qv_dir));
  // Clearing nothing is a success with a notice on stderr, and the wording depends on the first
  // argument. --yes is passed to the full clear so that no answer has to be supplied.
  for (const V& args : {V{"cache", "clear"}, V{"clear", "--yes"}, V{"logs", "clear"}}) {
    auto r = sb.state(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, args[0] == "cache" ? "○ No cache to clear\n"
                     : args[0] == "logs" ? "○ No logs to clear\n"
                                         : "○ No stored state to clear\n");
  }
}

TEST(ConfigStatePages, DefaultBranchAgainstTheRemoteHead) {
  PagesSandbox sb;
  sb.git({"remote", "add", "origin", "https://example.com/team/app.git"}, sb.repo);
  // Writing the remote-tracking ref and its HEAD by hand gives origin a default branch of develop
  // without any fetch. The ref points at the repository's own HEAD commit.
  sb.git({"update-ref", "refs/remotes/origin/develop", "HEAD"}, sb.repo);
  sb.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"}, sb.repo);
  // Cuts the page just before the next heading, so a comparison covers the whole first section,
  // including any warning and the blank line that ends it.
  auto head_section = [&] {
    std::string out = sb.page({"get"});
    return out.substr(0, out.find("PREVIOUS BRANCH"));
  };
  // Nothing stored: no warning, although the remote's HEAD is known.
  EXPECT_EQ(head_section(), "DEFAULT BRANCH\n  (none)\n\n");
  EXPECT_NE(sb.page({"get", "--format=json"}).find("\"default_branch\": null,\n  \"remote_head_branch\": \"develop\","),
            std::string::npos);
  // The padding checks trimming: both the page and the JSON below must show a bare "main".
  sb.set_config("quorvel.default-branch", "  main  ");
  EXPECT_EQ(head_section(),
            "DEFAULT BRANCH\n  main\n▲ Cached branch differs from origin/HEAD (develop)\n"
            "↳ To adopt it, run qv config state default-branch set develop; to re-detect, run qv config state "
            "default-branch clear\n\n");
  // JSON carries both branches as plain data and leaves the comparison to the reader, so the
  // warning text must not appear in it.
  std::string doc = sb.page({"get", "--format", "json"});
  EXPECT_NE(doc.find("\"default_branch\": \"main\",\n  \"remote_head_branch\": \"develop\","), std::string::npos) << doc;
  EXPECT_EQ(doc.find("Cached"), std::string::npos);
  // Once the stored name equals the remote's, the warning has to disappear while origin/HEAD is
  // still set.
  sb.set_config("quorvel.default-branch", "develop");
  EXPECT_EQ(head_section(), "DEFAULT BRANCH\n  develop\n\n");
}

TEST(ConfigStatePages, MarkersVarsAndTrashEscapedOnThePageIntactInJson) {
  PagesSandbox sb;
  sb.set_config("quorvel.state.b.marker", R"({"marker":"\u001b[31mred\nx|y\t!","set_at":1699999000})");
  // Without set_at the JSON shows null, but the page counts the age from the epoch: 1700000000
  // seconds is "53y". Such a marker also sorts last, since markers are listed newest first.
  sb.set_config("quorvel.state.a.marker", R"({"marker":"🚧"})");
  // A marker value that isn't JSON is skipped, so no "plain" row appears in either output.
  sb.set_config("quorvel.state.plain.marker", "not json");
  // This key can be read two ways: as the marker of branch "y.vars" and as the variable "marker"
  // of branch "y". Because its value is a valid marker, the listing shows it in both sections,
  // with the raw JSON as the variable's value.
  sb.set_config("quorvel.state.y.vars.marker", R"({"marker":"m","set_at":1699990000})");
  // One character over the 40-column limit for values, so the page shortens it with "..." while
  // the JSON keeps all 41. The 40 accented letters below fit exactly, which proves that the limit
  // isn't counted in bytes.
  sb.set_config("quorvel.state.a.vars.note", std::string(41, '0'));
  sb.set_config("quorvel.state.a.vars.esc", "e\x1b[1mb|c\nd");
  sb.set_config("quorvel.state.a.vars.wide", "ééééééééééééééééééééééééééééééééééééééé");  // 40 characters
  sb.set_config("quorvel.history", "feature");
  sb.set_config("quorvel.hints.alpha", "1");
  sb.file_at(sb.qv_dir / "trash" / "old-1" / "f", "x", "1699000000");
  // Stamps the directory after its file is written, because creating the file would reset the
  // directory's time. The entry's age comes from the directory, not from f inside it. A time
  // before the epoch shows as "?" on the page and null in JSON.
  sb.run({"touch", "-d", "@-100", (sb.qv_dir / "trash" / "old-1").string()}, sb.repo);
  sb.file_at(sb.qv_dir / "trash" / "new-2", "x", "1699999999");

  std::string out = sb.page({"get"});
  // Takes two neighbouring sections, markers and variables, in one slice, so the blank line
  // between them is compared as well.
  std::string markers = out.substr(out.find("BRANCH MARKERS"), out.find("CI STATUS CACHE") - out.find("BRANCH MARKERS"));
  // Column widths are measured after escaping: the marker of b grows to 20 columns and sets the
  // width. The emoji takes two columns, so its cell has one padding space fewer than a
  // single-width character would need. Variables are ordered by branch and then key, not by age.
  EXPECT_EQ(markers, "BRANCH MARKERS\n" + rule({6, 20, 3}) +
                         "  Branch   Marker                 Age\n" + rule({6, 20, 3}) +
                         "  b        \\u{1b}[31mred x|y\\t!   16m\n"
                         "  y.vars   m                      2h\n"
                         "  a        🚧                     53y\n" +
                         rule({6, 20, 3}) + "\nVARS\n" + rule({6, 6, 40}) + "  Branch   Key      Value\n" +
                         rule({6, 6, 40}) +
                         "  a        esc      e\\u{1b}[1mb|c d\n"
                         "  a        note     0000000000000000000000000000000000000...\n"
                         "  a        wide     ééééééééééééééééééééééééééééééééééééééé\n"
                         "  y        marker   {\"marker\":\"m\",\"set_at\":1699990000}\n" +
                         rule({6, 6, 40}) + "\n");
  // Covers the whole page, so it rules out raw ESC bytes from any section and also any colouring
  // of captured output.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("PREVIOUS BRANCH\n  feature\n\n"), std::string::npos);
  EXPECT_NE(out.find("HINTS\n  alpha\n\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("TRASH @ " + qv::path::format_path_for_display(sb.qv_dir / "trash") + "\n" + rule({5, 3}) + "  Entry   Age\n" +
                            rule({5, 3}) + "  new-2   now\n  old-1   ?\n" + rule({5, 3})))
      << out;

  std::string doc = sb.page({"get", "--format", "json"});
  EXPECT_NE(doc.find("  \"markers\": [\n"
                     "    {\n      \"branch\": \"b\",\n      \"marker\": \"\\u001b[31mred\\nx|y\\t!\",\n"
                     "      \"set_at\": 1699999000\n    },\n"
                     "    {\n      \"branch\": \"y.vars\",\n      \"marker\": \"m\",\n      \"set_at\": 1699990000\n    },\n"
                     "    {\n      \"branch\": \"a\",\n      \"marker\": \"🚧\",\n      \"set_at\": null\n    }\n  ],\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("    {\n      \"branch\": \"a\",\n      \"key\": \"esc\",\n      \"value\": \"e\\u001b[1mb|c\\nd\"\n    },\n"
                     "    {\n      \"branch\": \"a\",\n      \"key\": \"note\",\n      \"value\": \"" +
                     std::string(41, '0') + "\"\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("  \"hints\": [\n    \"alpha\"\n  ],\n  \"trash\": [\n    {\n      \"name\": \"new-2\",\n      \"path\": \"" +
                     (sb.qv_dir / "trash" / "new-2").string() +
                     "\",\n      \"modified_at\": 1699999999\n    },\n    {\n      \"name\": \"old-1\",\n      \"path\": \"" +
                     (sb.qv_dir / "trash" / "old-1").string() + "\",\n      \"modified_at\": null\n    }\n  ]\n}\n"),
            std::string::npos)
      << doc;
}

TEST(ConfigStatePages, CachesShownAndCleared) {
  PagesSandbox sb;
  fs::path cache = sb.qv_dir / "cache";
  // A null status is a row of its own kind: "none" on the page and null in JSON. Checked 10
  // seconds before the fixed clock, it shows as "now" and comes ahead of the older feature entry.
  write_file(cache / "ci-status" / "main.json",
             R"({"status":null,"checked_at":1699999990,"head":"0123456789abcdef","branch":"main"})");
  write_file(cache / "ci-status" / "feature.json",
             R"({"status":{"ci_status":"passed","source":"pr","is_stale":false},"checked_at":1699990000,)"
             R"("head":"fedcba9876543210","branch":"feature"})");
  // Unparsable, so neither listing shows it, yet `cache clear` removes and counts it. Clearing
  // goes by files, not by what could be read from them.
  write_file(cache / "ci-status" / "broken.json", "{");
  write_file(cache / "pr-number" / "max.json", R"({"number":12})");
  // At 41 characters the first line alone exceeds the 40-column limit, so the page shows 37 of
  // them and "...". The topic summary below is 40 characters once its outer spaces are trimmed, so
  // it is shown whole. JSON keeps the second line and the spaces.
  write_file(cache / "summary" / "main" / "a.json",
             R"({"summary":")" + std::string(41, 's') + R"(\nsecond","branch":"main","generated_at":1699999000})");
  write_file(cache / "summary" / "topic" / "a.json",
             R"({"summary":"  )" + std::string(40, 't') + R"(  ","branch":"topic","generated_at":1699999000})");
  write_file(cache / "merge-base" / "x.json", "{}");
  write_file(cache / "picker-preview" / "y.json", "{}");
  sb.set_config("quorvel.hints.alpha", "1");
  // Links inside the caches point outside; what they point at survives every clear.
  fs::path outside = sb.root() / "outside";
  write_file(outside / "keep.json", "{}");
  // One link to a directory and one to a file, because they fare differently: the directory link
  // is neither listed nor removed, while the file link counts as a cache entry and is itself
  // removed.
  fs::create_directory_symlink(outside, cache / "summary" / "linked");
  fs::create_symlink(outside / "keep.json", cache / "merge-base" / "link.json");

  // Heads are cut to 7 characters here but are complete in the JSON. The 3 git command entries
  // match x.json, y.json and link.json.
  EXPECT_EQ(sb.page({"cache"}),
            "PREVIOUS BRANCH\n  (none)\n\nCI STATUS CACHE\n" + rule({7, 6, 3, 7}) +
                "  Branch    Status   Age   Head\n" + rule({7, 6, 3, 7}) +
                "  main      none     now   0123456\n  feature   passed   2h    fedcba9\n" + rule({7, 6, 3, 7}) +
                "  largest PR/MR number: 12\n\nSUMMARY CACHE\n" + rule({6, 40, 3}) + "  Branch   Summary" +
                std::string(36, ' ') + "Age\n" + rule({6, 40, 3}) + "  main     " + std::string(37, 's') +
                "...   16m\n  topic    " + std::string(40, 't') + "   16m\n" + rule({6, 40, 3}) +
                "\nGIT COMMANDS CACHE\n  3 entries\n\nHINTS\n  alpha\n");
  // The status comes out as the plain string "passed", although the cache file nests it in an
  // object with further fields.
  EXPECT_EQ(sb.page({"cache", "--format", "json"}),
            "{\n  \"previous_branch\": null,\n  \"ci_status\": [\n"
            "    {\n      \"branch\": \"main\",\n      \"status\": null,\n      \"checked_at\": 1699999990,\n"
            "      \"head\": \"0123456789abcdef\"\n    },\n"
            "    {\n      \"branch\": \"feature\",\n      \"status\": \"passed\",\n      \"checked_at\": 1699990000,\n"
            "      \"head\": \"fedcba9876543210\"\n    }\n  ],\n  \"max_pr_number\": 12,\n  \"summaries\": [\n"
            "    {\n      \"branch\": \"main\",\n      \"summary\": \"" + std::string(41, 's') +
                "\\nsecond\",\n      \"generated_at\": 1699999000\n    },\n"
                "    {\n      \"branch\": \"topic\",\n      \"summary\": \"  " + std::string(40, 't') +
                "  \",\n      \"generated_at\": 1699999000\n    }\n  ],\n  \"git_commands_cache\": 3,\n"
                "  \"hints\": [\n    \"alpha\"\n  ]\n}\n");

  // Two keys belong to the previous branch, yet the clear reports them in a single line.
  sb.set_config("quorvel.history", "feature");
  sb.set_config("quorvel.history-path", "/x");
  auto cleared = sb.state({"cache", "clear"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  // The 4 CI entries are main.json, feature.json, the unreadable broken.json and
  // pr-number/max.json. The 2 summaries leave out the file behind the linked directory.
  EXPECT_EQ(cleared.err,
            "✓ Cleared previous branch\n✓ Cleared 4 CI cache entries\n✓ Cleared 2 summary cache entries\n"
            "✓ Cleared 3 git commands cache entries\n✓ Cleared 1 hint\n");
  // A second run finding nothing shows that the first one removed everything it counted, and that
  // the surviving directory link isn't taken for a cache entry.
  EXPECT_EQ(sb.state({"cache", "clear"}).err, "○ No cache to clear\n");
  EXPECT_TRUE(fs::exists(outside / "keep.json"));
  EXPECT_TRUE(fs::is_symlink(cache / "summary" / "linked"));
  EXPECT_FALSE(fs::exists(cache / "summary" / "main"));
  // Only pr-number/max.json.
  write_file(cache / "pr-number" / "max.json", R"({"number":3})");
  // Also checks the singular wording, "1 CI cache entry".
  EXPECT_EQ(sb.state({"cache", "clear"}).err, "✓ Cleared 1 CI cache entry\n");
}

TEST(ConfigStatePages, LogFilesListedAndCleared) {
  PagesSandbox sb;
  fs::path logs = sb.qv_dir / "logs";
  // The sizes sit on the edges of the unit change: 1023 stays in bytes, 1024 becomes "1K", and the
  // 2047 bytes of trace.log are rounded down to "1K" rather than up to 2K.
  sb.file_at(logs / "commands.jsonl", std::string(1023, 'x'), "1699999900");
  sb.file_at(logs / "commands.jsonl.old", std::string(1024, 'x'), "1699999900");
  sb.file_at(logs / "trace.log", std::string(2047, 'x'), "1699999000");
  sb.file_at(logs / "internal-trash-sweep.log", "x", "1699999000");
  sb.file_at(logs / "other.log", "x", "1699999000");  // in no class, but cleared
  sb.file_at(logs / "notes.txt", "keep", "1699999000");
  sb.file_at(logs / "main" / "user" / "post-start" / "build.log", "hi\n", "1699999900");
  sb.file_at(logs / "main" / "internal" / "remove.log", "hi\n", "1699999800");
  sb.file_at(logs / "main" / "loose.log", "hi\n", "1699999800");
  // Not a log, so it is neither listed nor counted. Unlike the notes.txt directly under logs, it
  // disappears with the main directory when the logs are cleared.
  sb.file_at(logs / "main" / "user" / "post-start" / "notes.txt", "x", "1699999800");
  // A directory that no local branch maps to (a deleted branch): no branch named.
  sb.file_at(logs / "gone" / "project" / "pre-merge" / "lint.log", "x", "1699999700");
  fs::path outside = sb.root() / "outside";
  write_file(outside / "secret.log", "keep");
  fs::create_directory_symlink(outside, logs / "linked");
  // Bears the name of a real diagnostic file, so it checks that a known name isn't enough to get a
  // link listed.
  fs::create_symlink(outside / "secret.log", logs / "trace.jsonl");

  std::string page = sb.page({"logs"});
  std::string dir = logs.string(), shown = qv::path::format_path_for_terminal(logs);
  // Rows are newest first; equal times fall back to path order, which puts
  // main/internal/remove.log before main/loose.log. other.log, the text files and both links must
  // be absent for the whole-page comparison to hold.
  EXPECT_EQ(page, "COMMAND LOG @ " + shown + "\n" + rule({18, 5, 3}) + "  File                 Size    Age\n" +
                      rule({18, 5, 3}) + "  commands.jsonl       1023B   1m\n  commands.jsonl.old   1K      1m\n" +
                      rule({18, 5, 3}) + "\nHOOK OUTPUT @ " + shown + "\n" + rule({31, 4, 3}) +
                      "  File                              Size   Age\n" + rule({31, 4, 3}) +
                      "  main/user/post-start/build.log    3B     1m\n"
                      "  main/internal/remove.log          3B     3m\n"
                      "  main/loose.log                    3B     3m\n"
                      "  gone/project/pre-merge/lint.log   1B     5m\n" +
                      rule({31, 4, 3}) + "\nDIAGNOSTIC @ " + shown + "\n" + rule({24, 4, 3}) +
                      "  File                       Size   Age\n" + rule({24, 4, 3}) +
                      "  internal-trash-sweep.log   1B     16m\n  trace.log                  1K     16m\n" +
                      rule({24, 4, 3}));
  std::string doc = sb.page({"logs", "--format", "json"});
  // Builds the fields shared by all log entries and stops after modified_at without closing the
  // object, so that the caller can append the fields specific to hook output or end it there.
  auto entry = [&](const std::string& file, int size, const std::string& time) {
    return "{\n      \"file\": \"" + file + "\",\n      \"path\": \"" + dir + "/" + file + "\",\n      \"size\": " +
           std::to_string(size) + ",\n      \"modified_at\": " + time;
  };
  // How much is reported depends on the path. Four parts give branch, source, hook type and name;
  // an internal log has no hook type and gets null; loose.log fits neither shape, so those four
  // keys are left out altogether.
  EXPECT_NE(doc.find(entry("main/user/post-start/build.log", 3, "1699999900") +
                     ",\n      \"branch\": \"main\",\n      \"source\": \"user\",\n      \"hook_type\": \"post-start\",\n"
                     "      \"name\": \"build\"\n    },\n    " +
                     entry("main/internal/remove.log", 3, "1699999800") +
                     ",\n      \"branch\": \"main\",\n      \"source\": \"internal\",\n      \"hook_type\": null,\n"
                     "      \"name\": \"remove\"\n    },\n    " +
                     entry("main/loose.log", 3, "1699999800") + "\n    },\n    " +
                     entry("gone/project/pre-merge/lint.log", 1, "1699999700") +
                     ",\n      \"branch\": null,\n      \"source\": \"project\",\n      \"hook_type\": \"pre-merge\",\n"
                     "      \"name\": \"lint\"\n    }\n  ],\n"),
            std::string::npos)
      << doc;
  EXPECT_EQ(doc.find("secret"), std::string::npos);

  auto cleared = sb.state({"logs", "clear"});
  // The 9 are the five .log and .jsonl files directly under logs, including other.log, plus the
  // four in branch directories. The two notes.txt files and the links aren't counted.
  EXPECT_EQ(cleared.err, "✓ Cleared 9 log files\n");
  EXPECT_TRUE(fs::exists(outside / "secret.log"));
  EXPECT_TRUE(fs::exists(logs / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(logs / "linked"));
  EXPECT_TRUE(fs::is_symlink(logs / "trace.jsonl"));  // a link is never followed nor removed
  EXPECT_FALSE(fs::exists(logs / "main"));
  // These three leftovers are what kept the logs directory in place after the first clear. With
  // them gone, the next clear can leave it empty.
  fs::remove(logs / "notes.txt");
  fs::remove(logs / "linked");
  fs::remove(logs / "trace.jsonl");
  sb.file_at(logs / "subprocess.log", "x", "1699999000");
  EXPECT_EQ(sb.state({"logs", "clear"}).err, "✓ Cleared 1 log file\n");
  EXPECT_FALSE(fs::exists(logs));  // left empty, so removed
  EXPECT_EQ(sb.state({"logs", "clear"}).err, "○ No logs to clear\n");
}

TEST(ConfigStatePages, ProfileOfATrace) {
  PagesSandbox sb;
  fs::path trace = sb.qv_dir / "logs" / "trace.jsonl";
  const std::string no_trace = "✗ No trace at " + qv::path::format_path_for_display(trace) + "; run a command with -vv to capture one\n";
  // Runs before any traced command, while the default trace file doesn't exist yet.
  auto missing = sb.state({"logs", "profile"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, no_trace);
  // A trace written by a -vv run.
  ASSERT_EQ(sb.qv({"-vv", "list"}, sb.repo).exit_code, 0);
  ASSERT_TRUE(fs::exists(trace));
  auto own = sb.state({"logs", "profile"});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_TRUE(own.out.starts_with("PERFORMANCE PROFILE @ " + qv::path::format_path_for_display(trace) + "\n")) << own.out;
  std::string text = *qvtest::read_file(trace);
  fs::path copy = sb.root() / "elsewhere" / "t.jsonl";
  write_file(copy, text);
  // The relative name is resolved against the working directory, here the copy's own folder, and
  // the heading must show the resolved path.
  auto from_file = sb.state({"logs", "profile", "t.jsonl"}, "", copy.parent_path());
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_TRUE(from_file.out.starts_with("PERFORMANCE PROFILE @ " + qv::path::format_path_for_display(copy) + "\n")) << from_file.out;
  // "-" reads the trace from stdin. It runs from the sandbox root, outside the repository, so a
  // trace supplied this way must not need one.
  auto json = sb.state({"logs", "profile", "-", "--format", "json"}, text, sb.root());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"traced_us\": ")) << json.out;
  EXPECT_NE(json.out.find("\n  \"command_count\": "), std::string::npos);

  struct Bad {
    V args;
    std::string input;
    std::string err;
  };
  // Input with no usable record, whether empty or made of junk and an empty object, gives the same
  // message as no trace at all. The default path needs a repository, and a named file that can't
  // be opened reports the system's error.
  const std::vector<Bad> bad = {
      {{"logs", "profile", "-"}, "", "✗ No trace records in stdin; run a command with -vv to capture a trace\n"},
      {{"logs", "profile", "-"}, "not a trace\n{}\n", "✗ No trace records in stdin; run a command with -vv to capture a trace\n"},
      {{"logs", "profile"}, "",
       "✗ Not inside a git repository, so there's no default .git/qv/logs/trace.jsonl to read; pass a trace path or - "
       "for stdin\n"},
      {{"logs", "profile", "nope.jsonl"}, "",
       "✗ Failed to read trace " + qv::path::format_path_for_display(sb.root() / "nope.jsonl") + "\n  No such file or directory (os error 2)\n"},
  };
  for (const auto& b : bad) {
    auto r = sb.state(b.args, b.input, sb.root());  // outside any repository
    EXPECT_EQ(r.exit_code, 1) << b.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.err);
  }
}

TEST(ConfigStatePages, ClearAsksThenClearsEveryKindInOrder) {
  PagesSandbox sb;
  // Stores at least one item of each kind that `clear` handles. It is a lambda because the state
  // is needed again after the first clear has removed it.
  auto seed = [&] {
    sb.set_config("quorvel.default-branch", "main");
    sb.set_config("quorvel.history", "feature");
    sb.set_config("quorvel.state.main.marker", R"({"marker":"x","set_at":1})");
    // Both this key and the next have the form branch.vars.marker, and the value decides: a JSON
    // marker is cleared as a marker, plain text as a variable. That gives 2 markers (main, b.vars)
    // and 2 variables (c's marker, main's env), with none counted twice.
    sb.set_config("quorvel.state.b.vars.marker", R"({"marker":"m"})");  // branch "b.vars"'s marker
    sb.set_config("quorvel.state.c.vars.marker", "plain");              // branch c's variable
    sb.set_config("quorvel.state.main.vars.env", "prod");
    sb.set_config("quorvel.hints.alpha", "1");
    write_file(sb.qv_dir / "cache" / "ci-status" / "main.json", "{}");
    write_file(sb.qv_dir / "cache" / "summary" / "main" / "a.json", "{}");
    write_file(sb.qv_dir / "cache" / "is-ancestor" / "a.json", "true");
    write_file(sb.qv_dir / "logs" / "commands.jsonl", "{}\n");
    write_file(sb.qv_dir / "trash" / "wt-1" / "file", "x");
  };
  seed();
  fs::path outside = sb.root() / "outside";
  write_file(outside / "precious", "keep");
  // Added outside seed(), so it takes part in the first clear but not in the second.
  fs::create_directory_symlink(outside, sb.qv_dir / "trash" / "link-2");

  const std::string prompt = "❯ Clear all stored state, including branch markers and vars? [y/N/?] ";
  // A refusal, a bare Enter, an unknown word and the end of input all cancel, and cancelling still
  // exits with 0.
  for (const std::string answer : {"n\n", "\n", "maybe\n", ""}) {
    auto r = sb.state({"clear"}, answer);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The newline after the prompt has to come from qv: the answer is piped in, so no terminal
    // echoes one.
    EXPECT_EQ(r.err, prompt + "\n○ Clear cancelled\n");
  }
  EXPECT_EQ(sb.run({"git", "config", "quorvel.history"}, sb.repo).out, "feature\n");

  auto r = sb.state({"clear"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so the order of the kinds is fixed too. The 2 trash entries are
  // wt-1 and the link itself; its target must survive, as checked below.
  EXPECT_EQ(r.err, prompt + "\n" +
                       "✓ Cleared default branch cache\n✓ Cleared previous branch\n✓ Cleared 2 markers\n"
                       "✓ Cleared 1 CI cache entry\n✓ Cleared 1 summary cache entry\n"
                       "✓ Cleared 1 git commands cache entry\n✓ Cleared 2 variables\n✓ Cleared 1 log file\n"
                       "✓ Cleared 1 hint\n✓ Cleared 2 trash entries\n");
  EXPECT_EQ(sb.run({"git", "config", "--get-regexp", "^quorvel\\."}, sb.repo).out, "");
  EXPECT_TRUE(fs::exists(outside / "precious"));
  EXPECT_FALSE(fs::exists(sb.qv_dir / "trash"));
  EXPECT_FALSE(fs::exists(sb.qv_dir / "logs"));
  // The global -y before the subcommand works like --yes after it; the exact comparison also shows
  // that no prompt is printed.
  EXPECT_EQ(sb.qv({"-y", "config", "state", "clear"}, sb.repo).err, "○ No stored state to clear\n");
  seed();
  // Without link-2 just one trash entry remains, which brings out the singular form.
  EXPECT_NE(sb.qv({"config", "state", "clear", "--yes"}, sb.repo).err.find("✓ Cleared 1 hint\n✓ Cleared 1 trash entry\n"),
            std::string::npos);
}

}  // namespace
