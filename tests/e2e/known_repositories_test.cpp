// The record of the repositories qv runs in, through the built qv with several temporary
// repositories and the sandbox's own XDG_STATE_HOME: what a run records (and when it does
// not), concurrent runs, the limit, moved repositories, `config state repositories`, and
// `step prune --all-repos` across repositories of which some fail.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/repositories_fixture.hpp"
#include "path/path.hpp"
#include "support/bounded_run.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using V = std::vector<std::string>;

using qvtest::contains;

// Gives the tests two views of the record. `lines()` reads the file itself, in the order it was
// written, while `listed()` asks `qv` and gets the most recently active first. `listed()` can also
// change the file, because dead paths are dropped as the record is read, so its place among the
// checks matters. Commands that only inspect the record run from `outside`, where they add no line
// of their own.
class KnownRepositoriesTest : public qvtest::RepositoriesFixture {
 protected:
  void SetUp() override {
    RepositoriesFixture::SetUp();
    outside = sb.root() / "outside";
    fs::create_directories(outside);
  }
  // A missing record and an empty one both give an empty vector; a test that must tell them apart
  // asks `fs::exists`.
  std::vector<std::string> lines() {
    return qvtest::split_lines(qvtest::read_file(known_list()).value_or(""));
  }
  // A file renamed over the record brings its own inode, while an edit in place keeps the old one.
  // A record that cannot be examined gives 0.
  ino_t inode() {
    struct stat st{};
    return ::stat(known_list().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The listed paths, most recently active first.
  std::vector<std::string> listed(const fs::path& dir) {
    auto r = sb.qv({"config", "state", "repositories", "--format=json"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& e : nlohmann::json::parse(r.out)) out.push_back(e["path"]);
    return out;
  }
  static std::string git_dir(const fs::path& repo) { return (repo / ".git").string(); }
  // The Path cells of the text table, in its order (the lines of a wrapped cell joined).
  static std::vector<std::string> path_cells(const std::string& page) {
    std::vector<std::string> cells;
    // Rows are read only after the second horizontal rule and before a third, which leaves out the
    // heading, the column titles and whatever follows the table.
    int rules = 0;
    for (const auto& line : qvtest::split_lines(page)) {
      if (line.starts_with(" ─")) {
        ++rules;
        continue;
      }
      if (rules != 2 || line.size() < 2) continue;
      std::string row = line.substr(2);
      // The last double space is the one that counts, as the padding may be wider than two. With
      // "~/r/a/.git", four spaces and "2h", `rfind` gives 12, the cut leaves two trailing spaces,
      // and the loop below trims them to "~/r/a/.git".
      size_t gap = row.rfind("  ");  // before the Active cell, which only a row's first line has
      std::string path = gap == std::string::npos ? row : row.substr(0, gap);
      while (!path.empty() && path.back() == ' ') path.pop_back();
      // A line without the gap continues the cell above it. The first line starts a cell in either
      // case, so `cells.back()` is never called on an empty vector.
      if (gap != std::string::npos || cells.empty())
        cells.push_back(path);
      else
        cells.back() += " " + path;
    }
    return cells;
  }
  // Whether a cell shows the path as the terminal form `shown`: whole, or cut short with "…"
  // where the table's width leaves no room for all of it (a long temp root).
  static bool shows(const std::string& cell, const std::string& shown) {
    // The mark is several bytes long in UTF-8, so its `size()` is taken off rather than 1.
    // "~/tmp/ab…" matches "~/tmp/abc/.git" because "~/tmp/ab" is a prefix of it.
    const std::string cut = "…";
    return cell == shown ||
           (cell.ends_with(cut) && shown.starts_with(cell.substr(0, cell.size() - cut.size())));
  }
  // The sandbox's XDG_STATE_HOME holds the record.
  fs::path known_list() { return fs::path(sb.env().at("XDG_STATE_HOME")) / "quorvel" / "repositories"; }

  fs::path outside;
};

TEST_F(KnownRepositoriesTest, RunsInsideARepositoryRecordItOnce) {
  fs::path a = repo("a");
  fs::path b = repo("b");
  fs::path a_feature = worktree(a, "feature");
  // Runs before any repository is touched, so a record file found afterwards could only come from
  // this command.
  ASSERT_EQ(sb.qv({"config", "state", "repositories"}, outside).exit_code, 0);
  EXPECT_FALSE(fs::exists(known_list())) << "nothing is recorded outside a repository";

  touch(a);
  touch(b);
  touch(a_feature);  // a linked worktree records its repository's common directory
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  ino_t before = inode();
  touch(a);
  touch(b);
  EXPECT_EQ(inode(), before) << "a recorded repository is not written again";

  fs::path quiet = repo("quiet");
  sb.set_env("QUORVEL_NO_RECORD", "1");
  touch(quiet);
  // Unset before the config file is tried, so that each switch has to stop the recording by
  // itself. The last run, with both out of the way, shows that `quiet` could be recorded all
  // along.
  sb.unset_env("QUORVEL_NO_RECORD");
  qvtest::write_file(sb.user_config_path(), "[list]\nrecord-repositories = false\n");
  touch(quiet);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  qvtest::write_file(sb.user_config_path(), "[list]\nrecord-repositories = true\n");
  touch(quiet);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b), git_dir(quiet)}));
}

// Concurrent first runs: each one records its line or, finding the record locked past its
// short wait, says so in its log and records nothing; no recorded line is lost to another
// writer, and a later run records what was skipped.
TEST_F(KnownRepositoriesTest, ConcurrentRunsLoseNoLine) {
  // The repositories are made one after another, so that only the `qv` runs race.
  std::vector<fs::path> repos;
  for (int i = 0; i < 12; ++i) repos.push_back(repo("r" + std::to_string(i)));
  // Set before the threads start and unset after they are joined, so the shared sandbox
  // environment does not change under a run. The debug log is what tells a skipped recording from
  // a lost line.
  sb.set_env("QV_LOG", "quorvel::known_repositories=debug");
  std::vector<qvtest::RunResult> runs(repos.size());
  std::vector<std::thread> threads;
  // Each thread takes its own copy of `i` and writes only `runs[i]`. The vector already has its
  // full size, so no element moves and the results need no lock.
  for (size_t i = 0; i < repos.size(); ++i)
    threads.emplace_back([&, i] { runs[i] = sb.qv({"config", "state", "default-branch"}, repos[i]); });
  for (auto& t : threads) t.join();
  sb.unset_env("QV_LOG");
  V expected;
  for (size_t i = 0; i < repos.size(); ++i) {
    EXPECT_EQ(runs[i].exit_code, 0) << runs[i].err;
    // Which runs find the record locked varies from one execution to the next, so the expected
    // list is built from what each run reported. A line missing without that message is a loss and
    // fails the comparison.
    if (!contains(runs[i].err, "is locked by another process; left alone")) expected.push_back(git_dir(repos[i]));
  }
  auto recorded = lines();
  // Lines land in the order the writers got the lock, which is not fixed, so both sides are
  // sorted.
  std::sort(recorded.begin(), recorded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  // A writer that finished or gave up must leave no temporary file beside the record.
  for (const auto& e : fs::directory_iterator(known_list().parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".qv-tmp")) << e.path();
  // One at a time there is no contention, so the skipped repositories get in and the count reaches
  // 12.
  for (const auto& r : repos) touch(r);
  EXPECT_EQ(lines().size(), repos.size());
}

TEST_F(KnownRepositoriesTest, TheLimitDropsTheLeastRecentlyActive) {
  // 1,000 recorded directories that pass for git directories; the first is the least active.
  std::string text;
  V fakes;
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 1000; ++i) {
    fs::path dir = sb.root() / "fakes" / std::to_string(i);
    // Without `HEAD` and `objects` the entries could be taken for dead paths and dropped for that
    // reason, and the limit would not be what is tested.
    fs::create_directories(dir / "objects");
    qvtest::write_file(dir / "HEAD", "ref: refs/heads/main\n");
    // Entry i was last active 2000 − i hours ago: entry 0 is 2000 hours old, entry 1 is 1999 and
    // entry 999 is 1001. They are all older than the repository made below.
    fs::last_write_time(dir / "HEAD", now - std::chrono::hours(2000 - i));
    fakes.push_back(dir.string());
    text += dir.string() + "\n";
  }
  qvtest::write_file(known_list(), text);
  fs::path fresh = repo("fresh");
  // This would be the 1,001st entry, so one has to go: `fakes[0]`, the oldest by activity.
  // `fakes[1]` becomes the least active one left.
  touch(fresh);
  auto recorded = lines();
  ASSERT_EQ(recorded.size(), 1000u);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), fakes[0]), 0);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), fakes[1]), 1);
  // A new entry goes to the end of the file, yet comes first in the listing, which sorts by
  // activity. The two checks keep those orders apart.
  EXPECT_EQ(recorded.back(), git_dir(fresh));
  auto shown = listed(outside);
  ASSERT_EQ(shown.size(), 1000u);
  EXPECT_EQ(shown.front(), git_dir(fresh));
  EXPECT_EQ(shown.back(), fakes[1]);
}

TEST_F(KnownRepositoriesTest, MovedRepositoriesAreDroppedAndRecordedAtTheirNewPath) {
  fs::path a = repo("a");
  fs::path b = repo("b");
  touch(a);
  touch(b);
  fs::path moved = sb.root() / "moved";
  fs::rename(a, moved);
  EXPECT_EQ(listed(outside), V{git_dir(b)});
  // Must follow the `listed()` call above, since that read is what rewrites the file.
  EXPECT_EQ(lines(), V{git_dir(b)}) << "the dead path is dropped from the file as it is read";
  touch(moved);
  EXPECT_EQ(lines(), (V{git_dir(b), git_dir(moved)}));
  // A directory that no longer holds a git directory counts as gone too.
  fs::remove_all(b / ".git");
  EXPECT_EQ(listed(outside), V{git_dir(moved)});
}

TEST_F(KnownRepositoriesTest, ShowForgetAndClear) {
  auto empty = sb.qv({"config", "state", "repositories"}, outside);
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  const std::string heading = "REPOSITORIES @ ~/.local/state/quorvel/repositories\n";
  EXPECT_EQ(empty.out, heading + "  (none)\n");

  fs::path a = repo("a");
  fs::path b = repo("b");
  fs::path b_feature = worktree(b, "feature");
  touch(a);
  touch(b);
  auto shown = sb.qv({"config", "state", "repositories"}, outside);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // The expected order is taken from the JSON output instead of being assumed, so this also checks
  // that the table and the JSON agree.
  auto order = listed(outside);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_TRUE(shown.out.starts_with(heading)) << shown.out;
  auto cells = path_cells(shown.out);
  ASSERT_EQ(cells.size(), 2u) << shown.out;
  EXPECT_TRUE(shows(cells[0], qv::path::format_path_for_terminal(order[0]))) << shown.out;
  EXPECT_TRUE(shows(cells[1], qv::path::format_path_for_terminal(order[1]))) << shown.out;

  auto json = sb.qv({"config", "state", "repositories", "--format=json"}, outside);
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_TRUE(doc[0]["last_activity"].is_number_integer()) << json.out;

  // By a worktree of the repository; then by the path as listed; then one not recorded.
  auto forgot = sb.qv({"config", "state", "repositories", "forget", b_feature.string()}, outside);
  // The argument was a linked worktree, but the message and the record name the common git
  // directory it belongs to.
  ASSERT_EQ(forgot.exit_code, 0) << forgot.err;
  EXPECT_EQ(forgot.err, "✓ Forgot " + qv::path::format_path_for_terminal(git_dir(b)) + "\n");
  EXPECT_EQ(lines(), V{git_dir(a)});
  // Forgetting a path that is not recorded is no error: the exit code stays 0 and a note takes the
  // place of the check mark.
  auto again = sb.qv({"config", "state", "repositories", "forget", git_dir(b)}, outside);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.err, "○ " + qv::path::format_path_for_terminal(git_dir(b)) + " is not recorded\n");
  // `forget` does not accept `--format=json`. The path given is a recorded one, so the unchanged
  // list shows that the refusal came before any edit.
  auto refused = sb.qv({"config", "state", "repositories", "forget", "--format=json", git_dir(a)}, outside);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(lines(), V{git_dir(a)});

  // A forgotten repository's next run records it again.
  touch(b);
  EXPECT_EQ(lines(), (V{git_dir(a), git_dir(b)}));
  auto cleared = sb.qv({"config", "state", "repositories", "clear"}, outside);
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "✓ Cleared 2 repositories\n");
  EXPECT_TRUE(lines().empty());
  auto none = sb.qv({"config", "state", "repositories", "clear"}, outside);
  EXPECT_EQ(none.err, "○ No repositories recorded\n");
  touch(a);
  EXPECT_EQ(lines(), V{git_dir(a)});
}

TEST_F(KnownRepositoriesTest, ARepositoryLeftOutOfTheRecordIsRecordedByItsNextRun) {
  // Each case takes `gone` out of the record by another route. The run after it has to look at the
  // record as it is now; remembering that the repository was recorded once, or comparing the
  // file's inode alone, would miss some of these.
  const std::function<void(const fs::path&, const fs::path&)> cases[] = {
      [this](const fs::path&, const fs::path&) {
        EXPECT_EQ(sb.qv({"config", "state", "repositories", "clear"}, outside).exit_code, 0);
      },
      [this](const fs::path& gone, const fs::path&) {
        EXPECT_EQ(sb.qv({"config", "state", "repositories", "forget", gone.string()}, outside).exit_code, 0);
      },
      // A hand edit in place: the file keeps its inode.
      [this](const fs::path&, const fs::path& kept) {
        std::ofstream(known_list(), std::ios::trunc) << git_dir(kept) << "\n";
      },
      // A hand edit by an editor that writes a new file and renames it over the record.
      [this](const fs::path&, const fs::path& kept) {
        // Written beside the record, so the rename stays within one directory and replaces the
        // file in a single step.
        fs::path edited = known_list().string() + "~";
        qvtest::write_file(edited, git_dir(kept) + "\n");
        fs::rename(edited, known_list());
      },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Clears whatever the previous case left in the state directory. The repositories themselves
    // stay on disk, which is why the names below carry the index.
    fs::remove_all(known_list().parent_path());
    fs::path gone = repo("gone" + std::to_string(i));
    fs::path kept = repo("kept" + std::to_string(i));
    touch(gone);
    touch(kept);
    cases[i](gone, kept);
    auto left = lines();
    // Confirms that the case did its work; otherwise the count of 1 below would prove nothing.
    // Only `gone` is counted, because `clear` removes `kept` as well.
    EXPECT_EQ(std::count(left.begin(), left.end(), git_dir(gone)), 0) << "the repository has left the record";
    touch(gone);
    auto now = lines();
    EXPECT_EQ(std::count(now.begin(), now.end(), git_dir(gone)), 1) << qvtest::read_file(known_list()).value_or("");
  }
}

// A record that cannot be read is moved aside with a warning, and every use of the record
// goes on with a new one.
TEST_F(KnownRepositoriesTest, ARecordThatCannotBeReadIsMovedAsideAndStartedAfresh) {
  // `reason` is the exact text expected between the parentheses of the warning, and `make` puts
  // the unreadable thing at the record's path.
  struct Broken {
    const char* reason;
    std::function<void(const fs::path&)> make;
  } broken[] = {
      {"larger than 16 MiB",
       [](const fs::path& list) {
         // A well-formed line, so that size is the only thing wrong. At 25 bytes a line, the loop
         // stops after 671,089 lines with 16,777,225 bytes, 9 more than 16 MiB.
         std::string line = "/nowhere/repository/.git\n";
         std::string text;
         while (text.size() <= 16 * 1024 * 1024) text += line;
         qvtest::write_file(list, text);
       }},
      {"is not a regular file", [](const fs::path& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0); }},
      {"Is a directory (os error 21)", [](const fs::path& list) { fs::create_directories(list / "inside"); }},
  };
  struct Use {
    std::vector<std::string> args;  // none: a run inside the repository, which records it
    std::string then;               // what the command says after the warning
  } uses[] = {
      {{"config", "state", "repositories", "clear"}, "○ No repositories recorded\n"},
      {{"config", "state", "repositories", "forget", "/nowhere"}, "○ /nowhere is not recorded\n"},
      {{"config", "state", "repositories", "--format=json"}, ""},
      {{}, ""},
  };
  fs::path a = repo("a");
  // Group 1 is the reason, group 2 the name of the file moved aside, group 3 its optional number
  // and group 4 the rest of stderr. The extended grammar matters: its dot also matches a newline,
  // which the default grammar's does not, and group 4 has to take in the newline that ends the
  // command's message.
  const std::regex warning(
      "▲ Cannot read the record of repositories ~/\\.local/state/quorvel/repositories \\((.*)\\); moved it to "
      "~/\\.local/state/quorvel/(repositories\\.bak\\.[0-9]{8}-[0-9]{6}(-[0-9]+)?) and started a new one\n(.*)",
      std::regex::extended);
  for (const auto& b : broken) {
    for (const auto& use : uses) {
      SCOPED_TRACE(std::string(b.reason) + " / " + (use.args.empty() ? "recording" : use.args.back()));
      // Every combination starts with nothing but the broken record, so the backup found later was
      // made by this run.
      fs::remove_all(known_list().parent_path());
      fs::create_directories(known_list().parent_path());
      b.make(known_list());
      // The recording run has to start inside `a`; the others run outside, so that they add no
      // line to the new record.
      auto r = use.args.empty() ? sb.qv({"config", "state", "default-branch"}, a) : sb.qv(use.args, outside);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(r.err, m, warning)) << r.err;
      EXPECT_EQ(m[1], b.reason);
      EXPECT_EQ(m[4], use.then);
      fs::path aside = known_list().parent_path() / m[2].str();
      EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << "the old record is kept beside the new one";
      if (use.args.empty()) {
        // The new record holds just what this run added, with nothing carried over from the old
        // one.
        EXPECT_EQ(lines(), V{git_dir(a)});
      } else if (use.args.back() == "--format=json") {
        // The warning goes to stderr, so stdout is still a complete JSON document.
        EXPECT_EQ(r.out, "[]\n");
      }
      // The new record reads without a word.
      auto again = sb.qv({"config", "state", "repositories"}, outside);
      EXPECT_EQ(again.exit_code, 0);
      EXPECT_EQ(again.err, "");
    }
  }
}

TEST_F(KnownRepositoriesTest, ARunDoesNotWaitForALockedRecord) {
  fs::path a = repo("a");
  // No run has recorded anything yet, so the directory for the lock file has to be made here.
  fs::create_directories(known_list().parent_path());
  fs::path lock = known_list().parent_path() / "repositories.lock";
  // A `flock` lock belongs to the open file, so this test can play the other process. `O_CLOEXEC`
  // matters: a child that inherited the descriptor would keep the lock held after the `close`
  // below.
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = qvtest::qv_bounded(sb, {"config", "state", "default-branch"}, a);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Skipping the record is silent in a normal run; the message that `ConcurrentRunsLoseNoLine`
  // looks for needs `QV_LOG`.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(lines().empty()) << "nothing is recorded while another process edits the record";
  ::close(held);
  // Closing the descriptor released the lock, so the same repository is now recorded.
  touch(a);
  EXPECT_EQ(lines(), V{git_dir(a)});
}

TEST_F(KnownRepositoriesTest, NoRecordReadsGitsTruthWords) {
  // Case and surrounding spaces do not matter: "Yes" and " on " stop the recording. An empty value
  // counts as false, so a variable that is set but empty still records.
  struct {
    const char* value;
    bool records;
  } cases[] = {{"1", false}, {"true", false}, {"Yes", false}, {" on ", false}, {"0", true},
               {"false", true}, {"FALSE", true}, {"no", true},   {"off", true},   {"", true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("QUORVEL_NO_RECORD='") + cases[i].value + "'");
    // Each value gets a new repository, since one already recorded would be counted whatever the
    // variable says.
    fs::path r = repo("r" + std::to_string(i));
    sb.set_env("QUORVEL_NO_RECORD", cases[i].value);
    touch(r);
    auto now = lines();
    EXPECT_EQ(std::count(now.begin(), now.end(), git_dir(r)), cases[i].records ? 1 : 0);
  }
}

// A recorded path that is no UTF-8 is shown escaped, and is left out of a JSON document with
// a warning; the other repositories are written, and a live prune removes nothing it could
// not report.
TEST_F(KnownRepositoriesTest, APathThatIsNoUtf8IsEscapedOrLeftOutOfJson) {
  fs::path plain = repo("plain");
  // The byte 0xff cannot occur in valid UTF-8, so this path has no exact form as a JSON string.
  fs::path odd = repo("odd\xff");
  fs::path plain_done = worktree(plain, "done");
  fs::path odd_done = worktree(odd, "done");
  touch(plain);
  touch(odd);
  // Quoted as a shell word, as every path with such a byte is, the byte escaped.
  const fs::path odd_path = sb.root() / "odd\xff";
  // Both forms are needed: `config state repositories` names the `.git` directory, while `list`
  // and `step prune` name the repository that holds it.
  std::string odd_shown = qv::path::format_path_for_terminal(odd_path), odd_git_shown = qv::path::format_path_for_terminal(odd_path / ".git");
  EXPECT_TRUE(contains(odd_shown, "odd\\xff")) << odd_shown;
  auto left_out = [&](const std::string& shown) {
    return "▲ Left " + shown + " out of the JSON: path contains invalid UTF-8 characters\n";
  };

  auto text = sb.qv({"config", "state", "repositories"}, outside);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  auto cells = path_cells(text.out);
  EXPECT_TRUE(std::any_of(cells.begin(), cells.end(), [&](const std::string& c) { return shows(c, odd_git_shown); }))
      << text.out;
  EXPECT_FALSE(contains(text.out + text.err, "\xff")) << "no raw byte reaches the terminal";

  auto state = sb.qv({"config", "state", "repositories", "--format=json"}, outside);
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.err, left_out(odd_git_shown));
  auto doc = nlohmann::json::parse(state.out);
  ASSERT_EQ(doc.size(), 1u) << state.out;
  EXPECT_EQ(doc[0]["path"], git_dir(plain));

  auto list = sb.qv({"list", "--all-repos", "--format=json"}, outside);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, left_out(odd_shown));
  doc = nlohmann::json::parse(list.out);
  ASSERT_EQ(doc["repositories"].size(), 1u) << list.out;
  EXPECT_EQ(doc["repositories"][0]["path"], plain.string());

  auto dry = sb.qv({"step", "prune", "--all-repos", "--dry-run", "--min-age=0s", "--format=json"}, outside);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // A dry run removes nothing, so leaving the repository out costs only a warning and the exit
  // code stays 0. The live run below treats the same case as a failure.
  EXPECT_EQ(dry.err, left_out(odd_shown));
  doc = nlohmann::json::parse(dry.out);
  ASSERT_EQ(doc.size(), 1u) << dry.out;
  EXPECT_EQ(doc[0]["items"][0]["branch"], "done");

  auto live = sb.qv({"step", "prune", "--all-repos", "--yes", "--min-age=0s", "--format=json"}, outside);
  // The repository that cannot be reported counts as failed, hence 1 of 2 and exit code 1, while
  // `plain` is still pruned. This run comes last because it removes the worktree that the dry run
  // had to find.
  EXPECT_EQ(live.exit_code, 1) << live.err;
  EXPECT_TRUE(live.err.ends_with(left_out(odd_shown) + "✗ Pruning failed in 1 of 2 repositories\n")) << live.err;
  doc = nlohmann::json::parse(live.out);
  ASSERT_EQ(doc.size(), 1u) << live.out;
  EXPECT_EQ(doc[0]["repository"], plain.string());
  ASSERT_EQ(doc[0]["items"].size(), 1u) << live.out;
  EXPECT_EQ(doc[0]["items"][0]["branch"], "done");
  EXPECT_FALSE(fs::exists(plain_done));
  // Looks for a file inside the worktree, so an emptied directory would not pass.
  EXPECT_TRUE(fs::exists(odd_done / "README.md")) << "what the report could not name stays";
}

// Three repositories with a merged worktree each (in the second, with `failing_hook`, a
// committed pre-remove hook that fails), and a recorded directory that is no repository.
class PruneAllReposTest : public KnownRepositoriesTest {
 protected:
  void build(bool failing_hook = false) {
    for (const char* name : {"a", "b", "c"}) {
      fs::path r = repo(name);
      // `repos` holds one entry in the second round, so the hook goes into "b". It is committed
      // before the worktree is made; a later commit would put main ahead of `done`.
      if (failing_hook && repos.size() == 1)
        sb.commit_file(r, ".config/qv.toml", "[pre-remove]\nguard = \"exit 4\"\n", "a hook that fails");
      repos.push_back(r);
      worktrees.push_back(worktree(r, "done"));
      touch(r);
    }
    // `HEAD` and `objects` are enough for the record to keep the entry, but not for git to work in
    // it, so pruning fails there.
    broken = sb.root() / "broken";
    fs::create_directories(broken / "objects");
    qvtest::write_file(broken / "HEAD", "ref: refs/heads/main\n");
    // Appended by hand, as no run inside this directory could record it. The lines written by
    // `touch` are kept in front.
    qvtest::write_file(known_list(),
                       qvtest::read_file(known_list()).value_or("") + broken.string() + "\n");
  }
  // The repositories in the order the run shows them (most recently active first).
  std::vector<fs::path> shown_order() {
    std::vector<fs::path> out;
    // Turns "/x/a/.git" into "/x/a". The broken entry is left out because it has no `.git` part to
    // strip and its report goes to stderr.
    for (const auto& p : listed(outside)) {
      if (p == broken.string()) continue;
      out.push_back(fs::path(p).parent_path());
    }
    return out;
  }

  std::vector<fs::path> repos, worktrees;
  fs::path broken;
};

TEST_F(PruneAllReposTest, DryRunShowsEachRepositorysCandidatesUnderItsPath) {
  build();
  auto r = sb.qv({"step", "prune", "--all-repos", "--dry-run", "--min-age=0s"}, outside);
  // One failing repository is enough for exit code 1, even in a dry run where the others were
  // listed in full.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  std::string expected;
  for (const auto& dir : shown_order()) expected += qv::path::format_path_for_terminal(dir) + "\n○ done — same commit as main\n";
  // Counts the three repositories with candidates, whereas the failure line on stderr counts all
  // four that were tried.
  expected += "↳ 3 worktrees & branches would be removed in 3 repositories (dry run)\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(contains(r.err, qv::path::format_path_for_terminal(broken) + "\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("✗ Pruning failed in 1 of 4 repositories\n")) << r.err;
  for (const auto& wt : worktrees) EXPECT_TRUE(fs::exists(wt));

  auto j = sb.qv({"step", "prune", "--all-repos", "--dry-run", "--min-age=0s", "--format=json"}, outside);
  auto doc = nlohmann::json::parse(j.out);
  // In JSON the failing repository is an entry of its own, with an error string and no items,
  // which makes four.
  ASSERT_EQ(doc.size(), 4u) << j.out;
  size_t failed = 0;
  for (const auto& item : doc) {
    if (item["repository"] == broken.string()) {
      ++failed;
      EXPECT_TRUE(item["error"].is_string());
      EXPECT_TRUE(item["items"].empty());
      continue;
    }
    EXPECT_TRUE(item["error"].is_null()) << item.dump();
    ASSERT_EQ(item["items"].size(), 1u) << item.dump();
    EXPECT_EQ(item["items"][0]["branch"], "done");
    // The text output puts the branch name after these words; the JSON reason stops before it.
    EXPECT_EQ(item["items"][0]["reason"], "same commit as");
  }
  EXPECT_EQ(failed, 1u);
}

TEST_F(PruneAllReposTest, OneQuestionCoversEveryRepository) {
  build();
  // With the broken entry gone, the exit codes below depend on the answers alone and the question
  // counts three repositories.
  fs::remove_all(broken);
  auto declined = sb.qv({"step", "prune", "--all-repos", "--min-age=0s"}, outside, "n\n");
  // Declining is a normal outcome, not a failure.
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_TRUE(contains(declined.err, "❯ Remove 3 worktrees & branches in 3 repositories? [y/N/?] ")) << declined.err;
  EXPECT_TRUE(declined.err.ends_with("○ Prune cancelled\n")) << declined.err;
  for (const auto& wt : worktrees) EXPECT_TRUE(fs::exists(wt));

  auto accepted = sb.qv({"step", "prune", "--all-repos", "--min-age=0s"}, outside, "y\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  size_t first = accepted.err.find("[y/N/?]");
  ASSERT_NE(first, std::string::npos) << accepted.err;
  // The search resumes one character after the first prompt, so a second question for any of the
  // repositories would be found.
  EXPECT_EQ(accepted.err.find("[y/N/?]", first + 1), std::string::npos) << "asked once\n" << accepted.err;
  for (const auto& wt : worktrees) EXPECT_FALSE(fs::exists(wt)) << wt;
  for (const auto& r : repos) {
    EXPECT_FALSE(contains(sb.git({"worktree", "list"}, r), ".done")) << r;
    // Polled rather than checked once, so the branch may still be there for a moment after the
    // command returns.
    EXPECT_TRUE(qvtest::eventually([&] {
      return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/done"}, r).exit_code != 0;
    })) << r;
  }
}

TEST_F(PruneAllReposTest, AFailingRepositoryStopsNoOther) {
  build(true);
  auto r = sb.qv({"--yes", "step", "prune", "--all-repos", "--min-age=0s"}, outside);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_FALSE(contains(r.err, "[y/N/?]")) << r.err;
  EXPECT_TRUE(contains(r.err, "pre-remove project:guard failed (exit code 4)")) << r.err;
  // The two failures are the hook in the second repository and the broken directory.
  EXPECT_TRUE(r.err.ends_with("✗ Pruning failed in 2 of 4 repositories\n")) << r.err;
  // The first and third worktrees go and the second stays whole, so a failure stops neither the
  // repositories around it nor leaves its own worktree half removed.
  EXPECT_FALSE(fs::exists(worktrees[0]));
  EXPECT_TRUE(fs::exists(worktrees[1] / "README.md"));
  EXPECT_FALSE(fs::exists(worktrees[2]));
  // Each repository's report stands under its own heading.
  for (size_t i : {0u, 2u}) {
    auto at = r.err.find(qv::path::format_path_for_terminal(repos[i]) + "\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.err.substr(at), "✓ Pruned 1 worktree & branch")) << r.err;
  }
  // Each removal went through its own repository: git there no longer lists the worktree.
  EXPECT_FALSE(contains(sb.git({"worktree", "list"}, repos[0]), ".done"));
  EXPECT_TRUE(contains(sb.git({"worktree", "list"}, repos[1]), ".done"));
  EXPECT_FALSE(contains(sb.git({"worktree", "list"}, repos[2]), ".done"));
}

TEST_F(PruneAllReposTest, NothingRecordedOrNothingToPrune) {
  build();
  // Removes the whole record, the broken entry included, while the repositories stay on disk. The
  // `touch` below then makes `repos[0]` the only one known.
  fs::remove(known_list());
  auto none = sb.qv({"step", "prune", "--all-repos", "--dry-run"}, outside);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.err, "○ No recorded repositories\n");
  touch(repos[0]);
  // No `--min-age` here, so the default of one day applies and the worktree made moments ago is
  // skipped. This is why the other prune tests pass `--min-age=0s`.
  auto young = sb.qv({"step", "prune", "--all-repos", "--yes"}, outside);
  EXPECT_EQ(young.exit_code, 0) << young.err;
  EXPECT_EQ(young.err, qv::path::format_path_for_terminal(repos[0]) + "\n○ Skipped done (younger than 1d)\n");
  EXPECT_TRUE(fs::exists(worktrees[0]));
}

}  // namespace
