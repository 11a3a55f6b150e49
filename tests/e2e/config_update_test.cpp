// `qv config update`: deprecated settings of the user and project files previewed, confirmed
// and rewritten in place, or written to --output; never losing an approval or an edit made
// while the command waits.

#include <gtest/gtest.h>

#include "config/deprecation/migrate.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qv::config::deprecation::compute_migrated_content;

// The deprecated [select] table, which the migration turns into [switch.picker].
constexpr const char* kUserText = "[select]\npager = \"less\"\n";
// Deprecated through its template variable: the migrated text has repo_path in place of repo_root.
constexpr const char* kProjectText = "pre-start = \"cd {{ repo_root }}\"\n";
constexpr const char* kLegacyApprovals = "[projects.\"github.com/acme/widget\"]\napproved-commands = [\"npm ci\"]\n";
const std::string kUserNotice = "▲ User config: [select] is deprecated in favor of [switch.picker]\n";

// Advances by one character after each hit, so overlapping hits count: "aa" occurs twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string sh_quote(const fs::path& p) { return qvtest::sh_quote(p.string()); }

// Neither config file is written here, so each test chooses which of the two exist. Members are
// initialised in the order they are declared, and project is computed from repo, so repo has to
// stay above it.
struct UpdateSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  // Only the repository is made canonical, since the file itself does not exist yet. The tests
  // compare this path with the one qv prints.
  fs::path project = fs::canonical(repo) / ".config" / "qv.toml";
  fs::path user = user_config_path();
  // A missing file reads as "<missing>", so a comparison fails with a clear text instead of
  // looking like an empty file.
  std::string user_text() { return qvtest::read_file(user).value_or("<missing>"); }
  std::string project_text() { return qvtest::read_file(project).value_or("<missing>"); }
  // `qv config update` whose answer is typed once the question is on stderr, after `action`
  // (a shell command) ran.
  qvtest::RunResult answer_after(const std::string& action, const std::string& answer = "y") {
    fs::path err = root() / "update.err";
    // The left side of the pipe is qv's stdin. It polls the file that receives qv's stderr until
    // the question is there, runs the action and only then sends the answer, so the action falls
    // between preview and answer. grep's own errors are hidden because the file may not exist at
    // first. A pipeline returns the status of its last command, so rc is qv's; the saved stderr is
    // then replayed for the caller. Use this only for runs that reach the question, as the loop
    // has no limit.
    std::string script = "( until grep -q 'Apply updates' " + sh_quote(err) + " 2>/dev/null; do sleep 0.02; done; " +
                         action + "; echo " + answer + " ) | " + sh_quote(QV_BINARY_PATH) + " config update 2>" +
                         sh_quote(err) + "; rc=$?; cat " + sh_quote(err) + " >&2; exit $rc";
    return run({"bash", "-c", script}, repo);
  }
};

TEST(ConfigUpdate, NothingDeprecatedChangesNothing) {
  UpdateSandbox sb;
  qvtest::write_file(sb.user, "[merge]\nsquash = false\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  fs::path out = sb.root() / "out.toml";
  // With `--output -` even the notice is left out, so a run with nothing to migrate leaves both
  // streams empty.
  for (const Case& c : std::vector<Case>{{{"config", "update"}, "○ No deprecated settings found\n"},
                                         {{"config", "update", "--output", out.string()}, "○ No deprecated settings found\n"},
                                         {{"config", "update", "--output", "-"}, ""}}) {
    auto r = sb.qv(c.args, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  // Nothing to migrate also means that the named output file is not created.
  EXPECT_FALSE(fs::exists(out));
}

TEST(ConfigUpdate, PreviewThenDeclineOrApply) {
  UpdateSandbox sb;
  // Written once for all cases: the three that decline must leave it as it is, and the --yes case,
  // which rewrites it, has to stay last.
  qvtest::write_file(sb.user, kUserText);
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string tail;
    bool written;
  };
  // Besides "n", an empty line and the end of input count as no: only an explicit yes or --yes
  // writes. Declining is no error, so the exit code is 0 in every case.
  for (const Case& c : std::vector<Case>{
           // Input that is no terminal echoes nothing: the question ends its own line.
           {{"config", "update"}, "n\n", "\n❯ Apply updates? [y/N/?] \n○ Update cancelled\n", false},
           {{"config", "update"}, "\n", "\n❯ Apply updates? [y/N/?] \n○ Update cancelled\n", false},
           {{"config", "update"}, "", "\n❯ Apply updates? [y/N/?] \n○ Update cancelled\n", false},
           {{"config", "update", "--yes"}, "", "✓ Updated user config\n", true},
       }) {
    auto r = sb.qv(c.args, sb.repo, c.stdin_text);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The notices once, in the preview; the diff names the file.
    EXPECT_EQ(count(r.err, kUserNotice), 1u) << r.err;
    // Order matters here: first the notice, then the diff with the removed line and the file name,
    // at the end the outcome.
    EXPECT_TRUE(r.err.starts_with(kUserNotice)) << r.err;
    EXPECT_NE(r.err.find("-[select]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("config.toml"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.tail)) << r.err;
    EXPECT_EQ(sb.user_text(), c.written ? compute_migrated_content(kUserText) : kUserText);
  }
  // The loop compares against the library's own migration, which would also hold if that changed
  // nothing. This looks for the new table by name.
  EXPECT_NE(sb.user_text().find("[switch.picker]"), std::string::npos) << sb.user_text();
  // The rewritten file must itself be free of deprecated settings, so a second run has nothing
  // left to do.
  auto again = sb.qv({"config", "update"}, sb.repo);
  EXPECT_EQ(again.err, "○ No deprecated settings found\n");
}

TEST(ConfigUpdate, BothFilesInPlaceOrToStdoutButNotToOneFile) {
  UpdateSandbox sb;
  qvtest::write_file(sb.user, kUserText);
  qvtest::write_file(sb.project, kProjectText);
  const std::string user_migrated = compute_migrated_content(kUserText);
  const std::string project_migrated = compute_migrated_content(kProjectText);

  fs::path out = sb.root() / "migrated.toml";
  // Two migrations cannot share one output file, so the command stops before creating it. Standard
  // output can take both, because a heading separates them there.
  auto one_file = sb.qv({"config", "update", "--output", out.string()}, sb.repo);
  EXPECT_EQ(one_file.exit_code, 1);
  EXPECT_EQ(one_file.err,
            "✗ Cannot write user config and project config migrations to one file; to inspect both, use --output=-; "
            "to apply them in place, run qv config update\n");
  EXPECT_FALSE(fs::exists(out));

  auto to_stdout = sb.qv({"config", "update", "--output", "-"}, sb.repo);
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.err, "");
  // Each part is headed by a comment line with its path, and a blank line sets the second heading
  // apart. The text is otherwise exactly what an update in place would write.
  EXPECT_EQ(to_stdout.out, "# User config (" + sb.user.string() + ")\n" + user_migrated + "\n# Project config (" +
                               sb.project.string() + ")\n" + project_migrated);
  // Printing must leave both files untouched, which also gives the run with -y its unchanged
  // starting point.
  EXPECT_EQ(sb.user_text(), kUserText);
  EXPECT_EQ(sb.project_text(), kProjectText);

  auto applied = sb.qv({"config", "update", "-y"}, sb.repo);
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_TRUE(applied.err.ends_with("✓ Updated user config\n✓ Updated project config\n")) << applied.err;
  // User config comes before project config in the preview, as it does in the closing messages.
  EXPECT_LT(applied.err.find(kUserNotice), applied.err.find("Project config:")) << applied.err;
  EXPECT_EQ(sb.user_text(), user_migrated);
  EXPECT_EQ(sb.project_text(), project_migrated);
  // Makes sure that the project text really was changed, so the equality above is not one of two
  // unmigrated texts.
  EXPECT_NE(project_migrated.find("{{ repo_path }}"), std::string::npos) << project_migrated;
}

TEST(ConfigUpdate, OutputFileIsWrittenAndMayBeTheFileItself) {
  UpdateSandbox sb;
  // One file with two deprecated things: a table that is renamed in place and approvals that have
  // to move to another file.
  qvtest::write_file(sb.user, std::string(kUserText) + kLegacyApprovals);
  const std::string migrated = compute_migrated_content(std::string(kUserText) + kLegacyApprovals);
  fs::path approvals = sb.user.parent_path() / "approvals.toml";

  // The path goes through out/.. and so ends at elsewhere.toml in the root. The directory `out`
  // must exist for that to resolve. The message is expected to show the path as it was given.
  fs::path out = sb.root() / "out" / ".." / "elsewhere.toml";
  fs::create_directories(sb.root() / "out");
  auto elsewhere = sb.qv({"config", "update", "--output", out.string()}, sb.repo);
  ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err,
            "▲ Output omits deprecated approved-commands; to migrate them to approvals.toml, run qv config update\n"
            "✓ Wrote user config migration @ " + qv::path::format_path_for_display(out) + "\n");
  EXPECT_EQ(qvtest::read_file(sb.root() / "elsewhere.toml"), migrated);
  // Writing elsewhere leaves the user config as the place of the approvals, so nothing is copied
  // and the output only warns that they are left out.
  EXPECT_FALSE(fs::exists(approvals));

  auto to_stdout = sb.qv({"config", "update", "--output=-"}, sb.repo);
  EXPECT_TRUE(to_stdout.err.starts_with("▲ Output omits deprecated approved-commands")) << to_stdout.err;
  // With only one file to migrate there is no heading, and the output is the migrated text itself.
  EXPECT_EQ(to_stdout.out, migrated);

  // The same file by another spelling: the approvals are copied before it is rewritten.
  auto itself = sb.qv({"config", "update", "--output", "~/.config/quorvel/../quorvel/config.toml"}, sb.repo);
  ASSERT_EQ(itself.exit_code, 0) << itself.err;
  EXPECT_EQ(itself.err, "○  Copied approved commands to approvals.toml\n"
                        "✓ Wrote user config migration @ ~/.config/quorvel/../quorvel/config.toml\n");
  // The rewritten config no longer holds the approvals, so they must be found in approvals.toml,
  // which the next check confirms.
  EXPECT_EQ(sb.user_text(), migrated);
  EXPECT_NE(qvtest::read_file(approvals).value_or("").find("\"npm ci\""), std::string::npos);
}

// The approvals leave the user config in every case, so each one checks that they end up in the
// file qv reads: newly created, merged with other entries, already complete, or at a path set by
// the environment.
TEST(ConfigUpdate, LegacyApprovalsReachTheApprovalsFileThatIsRead) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;  // approvals.toml before the run
    bool elsewhere;                       // QUORVEL_APPROVALS_PATH names another file
    bool copied;
  };
  // Entries of another project, which must survive the merge.
  const std::string other = "[projects.\"other\"]\napproved-commands = [\n    \"make\",\n]\n";
  // Already holds the same command for the same project, so there is nothing to add and no message
  // about copying.
  const std::string same = "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n]\n";
  for (const Case& c : std::vector<Case>{{"missing", std::nullopt, false, true},
                                         {"other entries", other, false, true},
                                         {"already there", same, false, false},
                                         {"named elsewhere", std::nullopt, true, true}}) {
    UpdateSandbox sb;
    fs::path approvals = c.elsewhere ? sb.root() / "state" / "approvals.toml" : sb.user.parent_path() / "approvals.toml";
    // Set for the whole sandbox, so the update that writes the approvals and the later listing
    // that reads them use the same file.
    if (c.elsewhere) sb.set_env("QUORVEL_APPROVALS_PATH", approvals.string());
    if (c.existing) qvtest::write_file(approvals, *c.existing);
    qvtest::write_file(sb.user, kLegacyApprovals);
    auto r = sb.qv({"config", "update", "--yes"}, sb.repo);
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(count(r.err, "○  Copied approved commands to approvals.toml\n"), c.copied ? 1u : 0u) << c.name << r.err;
    if (c.copied) {
      // The copy has to be reported before the config is rewritten. In the reverse order, a
      // failure between the two steps would lose the approvals.
      EXPECT_LT(r.err.find("Copied"), r.err.find("✓ Updated user config")) << c.name;
    }
    EXPECT_EQ(sb.user_text(), compute_migrated_content(kLegacyApprovals)) << c.name;
    EXPECT_EQ(sb.user_text().find("approved-commands"), std::string::npos) << c.name;
    auto stored = qvtest::read_file(approvals).value_or("");
    EXPECT_NE(stored.find("\"npm ci\""), std::string::npos) << c.name << stored;
    // An empty optional never equals a string, so this holds only for the case that began with the
    // other project's entries.
    if (c.existing == other) {
      EXPECT_NE(stored.find("\"make\""), std::string::npos) << stored;
    }
    // The approval still counts for the project.
    sb.git({"remote", "add", "origin", "https://github.com/acme/widget.git"}, sb.repo);
    // The project now runs the very command that was approved under its name. The listing calls it
    // approved only if project name and command both match the stored entry.
    qvtest::write_file(sb.project, "pre-start = \"npm ci\"\n");
    auto listed = sb.qv({"config", "approvals", "list", "--format=json"}, sb.repo);
    EXPECT_NE(listed.out.find("\"state\": \"approved\""), std::string::npos) << c.name << listed.out;
  }
}

// The project file is the clone's: one that links out of it is refused as the loader refuses
// it, never shown in a preview nor replaced.
TEST(ConfigUpdate, AProjectFileLinkingOutOfTheCloneIsLeftAlone) {
  UpdateSandbox sb;
  fs::path outside = sb.root() / "outside.toml";
  qvtest::write_file(outside, kProjectText);
  fs::create_directories(sb.project.parent_path());
  fs::create_symlink(outside, sb.project);
  // Tries both ways in which the content could get out: the rewrite in place and the output on
  // stdout. Neither is an error, and the key name pre-start must not show up in stderr either.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "update", "-y"},
                                               std::vector<std::string>{"config", "update", "--output", "-"}}) {
    auto r = sb.qv(args, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err.find("pre-start"), std::string::npos) << r.err;
  }
  // The link must still be a link: writing a new file over its path would leave a regular file
  // here, even with the target unchanged.
  EXPECT_TRUE(fs::is_symlink(sb.project));
  EXPECT_EQ(qvtest::read_file(outside), kProjectText);
}

TEST(ConfigUpdate, LinkedWorktreePointsToTheMainOne) {
  UpdateSandbox sb;
  fs::path linked = sb.root() / "linked";
  sb.git({"worktree", "add", "-q", "-b", "feature", linked.string()}, sb.repo);
  // The file exists only in the linked worktree, so the main one has no project config at all.
  qvtest::write_file(linked / ".config" / "qv.toml", kProjectText);
  // In the linked worktree the project file is not updated. The hint gives the command for the
  // main one, and as the user config has nothing deprecated either, the run ends with that notice
  // and never asks.
  auto hint = sb.qv({"config", "update"}, linked);
  ASSERT_EQ(hint.exit_code, 0) << hint.err;
  EXPECT_EQ(hint.err, "↳ To update project config:\n  qv -C " + qv::path::format_path_for_command(fs::canonical(sb.repo)) +
                          " config update\n○ No deprecated settings found\n");
  EXPECT_EQ(qvtest::read_file(linked / ".config" / "qv.toml"), kProjectText);
  // Printing changes no file, so here the linked worktree's own project config is migrated,
  // without a hint or a heading.
  auto printed = sb.qv({"config", "update", "--output", "-"}, linked);
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.out, compute_migrated_content(kProjectText));
}

TEST(ConfigUpdate, AFileChangedBeforeTheAnswerIsNotRewritten) {
  UpdateSandbox sb;
  qvtest::write_file(sb.user, kUserText);
  qvtest::write_file(sb.project, kProjectText);
  // The line is appended after the preview was shown and before the `y` arrives, so the answer
  // refers to a text that is no longer in the file.
  auto r = sb.answer_after("printf '# mine\\n' >> " + sh_quote(sb.user));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("✗ User config changed @ ~/.config/quorvel/config.toml since the preview; to migrate the "
                              "current contents, re-run qv config update\n"))
      << r.err;
  EXPECT_EQ(sb.user_text(), std::string(kUserText) + "# mine\n");
  // The project file had not changed, yet it stays as it was too: one changed file stops the
  // update before anything is written.
  EXPECT_EQ(sb.project_text(), kProjectText);
}

TEST(ConfigUpdate, ALockedWriterDuringTheUpdateLosesNothing) {
  UpdateSandbox sb;
  qvtest::write_file(sb.user, kUserText);
  fs::path lock = sb.user.parent_path() / "config.toml.lock";
  // Created in advance, so that the inode number the script looks up belongs to the file qv will
  // lock. Opening it with `9>` empties it but keeps the inode.
  qvtest::write_file(lock, "");
  // A writer that reads, waits (bounded) until the update waits on the same lock, then
  // replaces the file, as the locked in-place writers do.
  std::string writer =
      "exec 9>" + sh_quote(lock) + "; flock 9; text=$(cat " + sh_quote(sb.user) + "); echo y >&1; " +
      "ino=$(stat -c %i " + sh_quote(lock) + "); for i in $(seq 500); do grep -q -- \"-> FLOCK.*:$ino \" /proc/locks && "
      "break; sleep 0.02; done; printf '%s\\n# concurrent\\n' \"$text\" > " + sh_quote(sb.user.string() + ".new") +
      "; mv " + sh_quote(sb.user.string() + ".new") + " " + sh_quote(sb.user) + "; exec 9>&-";
  // The writer sends `y` only once it holds the lock and has read the config. It then looks in
  // /proc/locks for a waiter on that inode, at most 500 times with 0.02 s between tries, about 10
  // s, and afterwards replaces the config and releases the lock. So qv gets its turn after the
  // file was replaced and must notice the change by reading it again under the lock.
  fs::path err = sb.root() / "update.err";
  // Built like the script in answer_after, which cannot serve here: it sends the answer after the
  // action is over, whereas this writer has to answer while it still holds the lock.
  std::string script = "( until grep -q 'Apply updates' " + sh_quote(err) + " 2>/dev/null; do sleep 0.02; done; " +
                       writer + " ) | " + sh_quote(QV_BINARY_PATH) + " config update 2>" + sh_quote(err) +
                       "; rc=$?; cat " + sh_quote(err) + " >&2; exit $rc";
  auto r = sb.run({"bash", "-c", script}, sb.repo);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("✗ User config changed @ "), std::string::npos) << r.err;
  // The shell's $(cat ...) drops the final newline and printf puts one back, so the result is the
  // original text followed by the writer's line, with nothing from the migration.
  EXPECT_EQ(sb.user_text(), std::string(kUserText) + "# concurrent\n");
}

}  // namespace
