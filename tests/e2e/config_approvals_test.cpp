// `qv config approvals list|add|clear` (and the deprecated `qv hook approvals`) against a real
// repository whose remote gives the project identifier github.com/acme/widget.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "path/path.hpp"
#include "support/bounded_run.hpp"
#include "support/link_targets.hpp"
#include "support/pty_run.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// The tables are deliberately out of the order that `list` prints: the listing puts pre-switch
// before post-start, and the steps of `checks` before `deploy`, while unit and e2e keep the order
// written here. The blank line and the indentation around the template-append text are there so
// that its listed form, "- Mention the ticket", shows the trimming.
constexpr const char* kProject = R"(post-start = "cd {{ repo_path }} && npm run dev"
pre-switch = { fetch = "git fetch" }
pre-merge = [{ test = "cargo test" }, { lint = "cargo clippy" }]

[aliases]
deploy = "make deploy"
checks = { unit = "make unit", e2e = "make e2e" }

[commit.generation]
template-append = """

  - Mention the ticket
"""
)";

// A literal entry (one approval stored with an older variable name, one edited since) and a
// pattern entry covering the project.
constexpr const char* kApprovals = R"([projects."github.com/acme/*"]
approved-commands = [
    "cargo test",
]

[projects."github.com/acme/widget"]
approved-commands = [
    "git fetch",
    "cd {{ repo_root }} && npm run dev",
    "make deploy --old",
]
)";

// Each test builds its own instance, so no approvals carry over between tests. The base sandbox is
// ready before `repo` and `approvals` are initialised, and the constructor body then uses both.
// The variable points the program at a file directly under the sandbox root, which is not created
// here: tests that expect it to be absent rely on that. The origin URL has to yield the same
// identifier that the tables in kApprovals use, or no stored approval would match.
struct ApprovalsSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  fs::path approvals = root() / "approvals.toml";
  ApprovalsSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
    set_env("QUORVEL_APPROVALS_PATH", approvals.string());
    git({"remote", "add", "origin", "https://github.com/acme/widget.git"}, repo);
  }
  // Replaces the whole project file, so a test can call it again to move to a new configuration.
  // The file is only written to the work tree, not committed.
  void project_config(const std::string& toml) { qvtest::write_file(repo / ".config" / "qv.toml", toml); }
  // A missing file reads as "<missing>", which keeps it distinct from an existing but empty one.
  // ClearGlobalCountsProjectsWithApprovals compares with "" and so also proves that the file is
  // still there.
  std::string stored() { return qvtest::read_file(approvals).value_or("<missing>"); }
};

// Runs one configuration through both output formats, then shrinks it to a single approved command
// to reach the other state. The approvals file stays the same throughout, so what changes in the
// second half comes from the project configuration alone.
TEST(ConfigApprovals, ListGivesEveryCommandInOrderWithItsApprovalAndTheStaleOnes) {
  ApprovalsSandbox sb;
  sb.project_config(kProject);
  qvtest::write_file(sb.approvals, kApprovals);

  auto json = sb.qv({"config", "approvals", "list", "--format=json"}, sb.repo);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  // The ordered variant keeps keys as they were printed, so the dumped rows below also fix the
  // order of the fields within each command.
  auto doc = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(doc["state"], "approval_required");
  std::vector<std::string> rows;
  for (const auto& c : doc["commands"]) rows.push_back(c.dump());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"({"phase":"pre-switch","name":"fetch","template":"git fetch","approved":true})",
                      R"({"phase":"post-start","template":"cd {{ repo_path }} && npm run dev","approved":true})",
                      R"({"phase":"pre-merge","name":"test","template":"cargo test","approved":true})",
                      R"({"phase":"pre-merge","name":"lint","template":"cargo clippy","approved":false})",
                      R"({"phase":"alias","name":"unit","template":"make unit","approved":false})",
                      R"({"phase":"alias","name":"e2e","template":"make e2e","approved":false})",
                      R"({"phase":"alias","name":"deploy","template":"make deploy","approved":false})",
                      R"({"phase":"commit-template-append","template":"- Mention the ticket","approved":false})",
                  }));
  // Of the three literal entries, two still match a configured command, which leaves one.
  EXPECT_EQ(doc["stale"].dump(), R"(["make deploy --old"])");

  auto text = sb.qv({"config", "approvals", "list"}, sb.repo);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "APPROVED\n"
            "○ pre-switch fetch:\n  git fetch\n"
            "○ post-start:\n  cd {{ repo_path }} && npm run dev\n"
            "○ pre-merge test:\n  cargo test\n"
            "\nUNAPPROVED\n"
            "❯ pre-merge lint:\n  cargo clippy\n"
            "❯ alias unit:\n  make unit\n"
            "❯ alias e2e:\n  make e2e\n"
            "❯ alias deploy:\n  make deploy\n"
            "❯ commit-template-append:\n  - Mention the ticket\n"
            "\n▲ Approved commands no longer in project config:\n  make deploy --old\n"
            "↳ To clear stale approvals, run qv config approvals clear --stale\n");
  // Listing only reads.
  EXPECT_EQ(sb.stored(), kApprovals);

  // Every command approved: the other state, and an empty unapproved section.
  sb.project_config("pre-switch = { fetch = \"git fetch\" }\n");
  // Only "git fetch" is configured now, so nothing is left to approve, although two stored entries
  // have become stale. Stale entries do not affect the state.
  auto approved = sb.qv({"config", "approvals", "list", "--format=json"}, sb.repo);
  EXPECT_EQ(nlohmann::ordered_json::parse(approved.out)["state"], "approved") << approved.out;
  auto section = sb.qv({"config", "approvals", "list"}, sb.repo);
  // The match begins at the line break before the heading and runs into the stale section, so it
  // proves that an empty section prints "(none)" and that nothing stands between the two.
  EXPECT_NE(section.out.find("\nUNAPPROVED\n↳ (none)\n\n▲ Approved commands"), std::string::npos) << section.out;
}

// Goes from nothing recorded, to approvals without any configured command, to a file that cannot
// be loaded. No project file is ever written, so the state stays "no_commands" for as long as the
// approvals can be read.
TEST(ConfigApprovals, ListWithoutProjectConfigShowsOnlyWhatIsRecorded) {
  ApprovalsSandbox sb;
  auto empty = sb.qv({"config", "approvals", "list"}, sb.repo);
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  // The notice goes to stderr, so a script reading stdout gets nothing in text form, while the
  // JSON form still prints a complete document.
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "○ No commands configured in project\n");
  auto empty_json = sb.qv({"config", "approvals", "list", "--format", "json"}, sb.repo);
  // Compared as raw text rather than parsed, which also fixes the indentation, the key order and
  // the final line break.
  EXPECT_EQ(empty_json.out, "{\n  \"state\": \"no_commands\",\n  \"commands\": [],\n  \"stale\": []\n}\n");
  // Two listings have run by now, and neither may create the approvals file.
  EXPECT_FALSE(fs::exists(sb.approvals));

  qvtest::write_file(sb.approvals, kApprovals);
  auto json = sb.qv({"config", "approvals", "list", "--format", "json"}, sb.repo);
  auto doc = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(doc["state"], "no_commands");
  EXPECT_EQ(doc["commands"].dump(), "[]");
  // Pattern entries are never stale.
  EXPECT_EQ(doc["stale"].dump(), R"(["git fetch","cd {{ repo_root }} && npm run dev","make deploy --old"])");
  auto text = sb.qv({"config", "approvals", "list"}, sb.repo);
  // The stale heading has to be the very first output: with no commands configured, the APPROVED
  // and UNAPPROVED headings are left out.
  EXPECT_TRUE(text.out.starts_with("▲ Approved commands no longer in project config:\n  git fetch\n")) << text.out;

  // A broken approvals file is an error and stays as it is.
  qvtest::write_file(sb.approvals, "bogus = 1\n");
  // The content is valid TOML, so the error comes from the unknown key and not from the syntax.
  auto broken = sb.qv({"config", "approvals", "list"}, sb.repo);
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("failed to parse"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(sb.stored(), "bogus = 1\n");
}

// Starts with one of two commands approved, so the counts tell the modes apart: plain `add`
// handles 1 command and `--all` handles 2. The stored file must be the same after each later run.
TEST(ConfigApprovals, AddWithYesSavesTheUnapprovedCommandsOnce) {
  ApprovalsSandbox sb;
  sb.project_config("pre-start = \"npm ci\"\n[aliases]\ndeploy = \"make deploy\"\n");
  qvtest::write_file(sb.approvals, "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n]\n");
  auto added = sb.qv({"config", "approvals", "add", "--yes"}, sb.repo);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.err,
            "Approving 1 command for widget (--yes):\n○ alias deploy:\n  make deploy\n"
            "✓ Commands approved & saved to config\n");
  // The new approval is appended after the existing one, and the table keeps its layout of one
  // command per line.
  const std::string both = "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n    \"make deploy\",\n]\n";
  EXPECT_EQ(sb.stored(), both);

  // No --yes and no terminal here. It still succeeds, because with nothing to approve the command
  // never gets as far as asking.
  auto again = sb.qv({"config", "approvals", "add"}, sb.repo);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.err, "○ All commands already approved\n");
  auto all = sb.qv({"config", "approvals", "add", "--all", "-y"}, sb.repo);
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_NE(all.err.find("Approving 2 commands for widget (--yes):\n"), std::string::npos) << all.err;
  // `--all` approved "npm ci" and "make deploy" again, yet neither is stored twice.
  EXPECT_EQ(sb.stored(), both);

  // The deprecated form warns and reaches the same handler.
  auto hook = sb.qv({"hook", "approvals", "add"}, sb.repo);
  EXPECT_EQ(hook.err,
            "▲ qv hook approvals is deprecated; use qv config approvals instead\n○ All commands already approved\n");
}

// An approvals file kept elsewhere through a link (a dotfiles repository) is written where
// the link leads when that is a regular file; a link to anything else, or to nothing, is
// refused and left as it is.
TEST(ConfigApprovals, AddWritesThroughALinkOnlyToARegularFile) {
  for (const auto& target : qvtest::link_targets()) {
    SCOPED_TRACE(target.name);
    ApprovalsSandbox sb;
    sb.project_config("pre-start = \"npm ci\"\n");
    fs::path behind = sb.root() / "dotfiles-approvals";
    // A kind of target that cannot be made is skipped rather than counted as a failure.
    if (!target.make(behind)) continue;
    // Emptied so that the program loads a file with no approvals, and the command found in it
    // later can only come from this run.
    if (target.name == "file") qvtest::write_file(behind, "");
    fs::create_symlink(behind, sb.approvals);
    auto added = qvtest::qv_bounded(sb, {"config", "approvals", "add", "--yes"}, sb.repo);
    // Holds for every kind of target. Saving by renaming a new file over the path would replace
    // the link and fail here.
    EXPECT_TRUE(fs::is_symlink(sb.approvals));
    if (target.name == "file") {
      EXPECT_EQ(added.exit_code, 0) << added.err;
      EXPECT_NE(qvtest::read_file(behind).value_or("").find("\"npm ci\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(added.exit_code, 1) << added.err;
    EXPECT_TRUE(target.intact(behind)) << added.err;
    EXPECT_NE(added.err.find("approvals"), std::string::npos) << added.err;
  }
}

// The three answers share one sandbox, so the accepting one has to come last: once it has saved,
// the approvals file exists and the command no longer needs approval.
TEST(ConfigApprovals, AddAsksOnATerminalAndSavesOnlyOnYes) {
  ApprovalsSandbox sb;
  sb.project_config("pre-start = \"npm ci\"\n");
  struct Case {
    std::string typed;
    std::string last_line;
    bool saved;
  };
  // An empty line takes the default of [y/N] and declines. Declining is a normal outcome with
  // status 0, and it leaves no file behind.
  for (const Case& c : std::vector<Case>{{"n\n", "○ Commands declined\n", false},
                                         {"\n", "○ Commands declined\n", false},
                                         {"y\n", "✓ Commands approved & saved to config\n", true}}) {
    // This helper takes the full command line, program path included, unlike `sb.qv`, which takes
    // only the arguments.
    auto r = qvtest::run_on_terminal(sb, {QV_BINARY_PATH, "config", "approvals", "add"}, sb.repo, c.typed);
    EXPECT_EQ(r.exit_code, 0) << c.typed << r.err;
    EXPECT_NE(r.err.find("Review 1 command for widget:\n○ pre-start:\n  npm ci\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Allow and remember? [y/N]"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.last_line)) << r.err;
    EXPECT_EQ(fs::exists(sb.approvals), c.saved) << c.typed;
  }
}

TEST(ConfigApprovals, AddFailsWithoutATerminalOrAProjectConfig) {
  ApprovalsSandbox sb;
  // --yes replaces the question, not the configuration: without a project file there is nothing to
  // approve, and that is an error.
  auto missing = sb.qv({"config", "approvals", "add", "--yes"}, sb.repo);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("✗ No project configuration found\n↳ Create a config file at: "), std::string::npos)
      << missing.err;

  sb.project_config("pre-start = \"npm ci\"\n");
  // The "y" arrives through a pipe and must not count as consent, since only a terminal can answer
  // the prompt.
  auto piped = sb.qv({"config", "approvals", "add"}, sb.repo, "y\n");
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_NE(piped.err.find("✗ Cannot prompt for approval in non-interactive environment"), std::string::npos)
      << piped.err;
  EXPECT_FALSE(fs::exists(sb.approvals));

  // The sandbox root is not a repository, so even the command that only reads fails there.
  auto outside = sb.qv({"config", "approvals", "list"}, sb.root());
  EXPECT_EQ(outside.exit_code, 1) << outside.err;
}

// Staleness is judged by the configuration at the time of the call. The first run drops two
// entries that match no command, the second finds none, and editing the command then turns the
// approval that was kept into a stale one.
TEST(ConfigApprovals, ClearStaleRemovesOnlyWhatNoCommandUses) {
  ApprovalsSandbox sb;
  sb.project_config("pre-start = \"npm ci\"\n");
  qvtest::write_file(sb.approvals, "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n"
                                   "    \"npm install\",\n    \"yarn\",\n]\n");
  auto two = sb.qv({"config", "approvals", "clear", "--stale"}, sb.repo);
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.err, "✓ Cleared 2 stale approvals for this project:\n  npm install\n  yarn\n");
  EXPECT_EQ(sb.stored(), "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n]\n");
  auto none = sb.qv({"config", "approvals", "clear", "--stale"}, sb.repo);
  EXPECT_EQ(none.err, "○ No stale approvals to clear for this project\n");

  // "npm ci" no longer equals the configured text, so its approval goes. The count of one also
  // checks the singular wording.
  sb.project_config("pre-start = \"npm ci --frozen\"\n");
  auto one = sb.qv({"config", "approvals", "clear", "--stale"}, sb.repo);
  EXPECT_EQ(one.err, "✓ Cleared 1 stale approval for this project:\n  npm ci\n");
}

// Clears without --stale, so all three literal entries go whether or not a command uses them. No
// project file exists here, and none is needed.
TEST(ConfigApprovals, ClearProjectLeavesPatternEntriesAndSaysSo) {
  ApprovalsSandbox sb;
  qvtest::write_file(sb.approvals, kApprovals);
  // The path is formatted by the program's own function, because its displayed form may differ
  // from the plain path.
  const std::string note = "↳ Commands approved by pattern entry github.com/acme/* still apply; to change them, edit " +
                           qv::path::format_path_for_display(sb.approvals) + "\n";
  auto cleared = sb.qv({"config", "approvals", "clear"}, sb.repo);
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "✓ Cleared 3 approvals for this project\n" + note);
  // The project's table is removed as a whole, leaving no empty header, and the pattern entry
  // keeps its text.
  EXPECT_EQ(sb.stored(), "[projects.\"github.com/acme/*\"]\napproved-commands = [\n    \"cargo test\",\n]\n");
  auto again = sb.qv({"config", "approvals", "clear"}, sb.repo);
  // The note appears even when nothing was cleared, because the pattern still approves commands
  // for this project.
  EXPECT_EQ(again.err, "○ No approvals to clear for this project\n" + note);

  qvtest::write_file(sb.approvals, "[projects.\"github.com/acme/widget\"]\napproved-commands = [\n    \"npm ci\",\n]\n");
  // This file has no pattern entry, so the exact comparison also shows that the note is left out.
  auto one = sb.qv({"hook", "approvals", "clear"}, sb.repo);
  EXPECT_EQ(one.err, "▲ qv hook approvals is deprecated; use qv config approvals instead\n"
                     "✓ Cleared 1 approval for this project\n");
}

TEST(ConfigApprovals, ClearGlobalCountsProjectsWithApprovals) {
  ApprovalsSandbox sb;
  struct Case {
    std::string file, message;
  };
  // In kApprovals the pattern table and the literal table count as one project each, which gives
  // 2. A table with an empty command list counts as none, so the last case reports nothing to
  // clear.
  for (const Case& c : std::vector<Case>{
           {kApprovals, "✓ Cleared approvals for 2 projects\n"},
           {"[projects.\"a\"]\napproved-commands = [\n    \"x\",\n]\n", "✓ Cleared approvals for 1 project\n"},
           {"[projects.\"a\"]\napproved-commands = []\n", "○ No approvals to clear\n"},
       }) {
    qvtest::write_file(sb.approvals, c.file);
    // Needs no repository.
    auto r = sb.qv({"config", "approvals", "clear", "--global"}, sb.root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.message);
    if (c.message.starts_with("✓")) {
      // After a successful clear the file remains but is empty; it is not deleted.
      EXPECT_EQ(sb.stored(), "") << c.file;
    }
  }
}

}  // namespace
