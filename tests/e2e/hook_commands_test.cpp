// `qv hook show` and `qv hook <type>` against real repositories with user and project hooks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "path/path.hpp"
#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Checks the listing of configured hooks and the argument errors of running one by hand, through
// the real binary in a sandbox repository. The approvals file is redirected into the sandbox root,
// where it does not exist until a test writes it; a test thereby decides what counts as approved,
// or breaks the file on purpose. Config and approvals are changed between runs within a test, so
// the order of its steps matters.
struct HookSandbox : qvtest::RepoSandbox {
  HookSandbox() {
    set_env("QUORVEL_APPROVALS_PATH", (root() / "approvals.toml").string());
  }
};

TEST(HookShow, NothingConfigured) {
  HookSandbox sb;
  auto r = sb.qv({"hook", "show"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The canonical path has its symbolic links resolved, as the heading shows it. It goes through
  // qv's own display function, so the test pins the layout around the path and not how paths are
  // shortened.
  const std::string project = qv::path::format_path_for_display(fs::canonical(sb.repo) / ".config" / "qv.toml");
  EXPECT_EQ(r.out, "USER HOOKS @ ~/.config/quorvel/config.toml\n○ No hooks configured\n\nPROJECT HOOKS @ " + project +
                       "\n○ Not found\n");
  EXPECT_EQ(sb.qv({"hook", "show", "--format=json"}, sb.repo).out, "[]\n");
  // The project file now exists but holds no hooks, which has to read differently from having no
  // file at all.
  sb.project_config("[aliases]\n");
  EXPECT_NE(sb.qv({"hook", "show"}, sb.repo).out.find(project + "\n○ No hooks configured\n"), std::string::npos);
}

TEST(HookShow, ListsCommandsWithTheirApprovalState) {
  HookSandbox sb;
  sb.user_config("pre-merge = \"cargo test\"\n");
  // Two steps in sequence, the second with two commands; the listing flattens them into three
  // entries in the order written.
  sb.project_config(R"(pre-start = [{ install = "npm ci" }, { build = "npm run build", lint = "npm run lint" }]
post-merge = "echo merged {{ branch }}"
)");
  auto r = sb.qv({"hook", "show"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // User hooks need no approval: they carry the plain circle and no note, even with no approvals
  // file present.
  EXPECT_NE(r.out.find("USER HOOKS @ ~/.config/quorvel/config.toml\n○ pre-merge:\n  cargo test\n\nPROJECT HOOKS @ "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("❯ pre-start install: (requires approval)\n  npm ci\n"
                       "❯ pre-start build: (requires approval)\n  npm run build\n"
                       "❯ pre-start lint: (requires approval)\n  npm run lint\n"
                       "❯ post-merge: (requires approval)\n  echo merged {{ branch }}\n"),
            std::string::npos)
      << r.out;

  // The "*" entry applies to this repository too. Only npm ci is approved, so the other commands
  // must keep their note.
  qvtest::write_file(sb.root() / "approvals.toml", "[projects.\"*\"]\napproved-commands = [\n    \"npm ci\",\n]\n");
  auto after = sb.qv({"hook", "show", "pre-start"}, sb.repo);
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_NE(after.out.find("○ pre-start install:\n  npm ci\n❯ pre-start build: (requires approval)"), std::string::npos)
      << after.out;
  // With the type filter the user section has nothing left, as its only hook is a pre-merge one,
  // but its heading still stands.
  EXPECT_NE(after.out.find("config.toml\n○ No hooks configured\n"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("post-merge"), std::string::npos);

  auto json = sb.qv({"hook", "show", "--format", "json"}, sb.repo);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The ordered variant keeps the keys as printed, so the dump comparisons below also pin the
  // order of the fields.
  auto records = nlohmann::ordered_json::parse(json.out);
  // One user hook and four project commands, the user's first.
  ASSERT_EQ(records.size(), 5u) << json.out;
  EXPECT_EQ(records[0].dump(),
            R"({"type":"pre-merge","source":"user","name":null,"template":"cargo test","needs_approval":false})");
  EXPECT_EQ(records[1].dump(),
            R"({"type":"pre-start","source":"project","name":"install","template":"npm ci","needs_approval":false})");
  EXPECT_EQ(records[2]["needs_approval"], true);
  EXPECT_EQ(records[4]["type"], "post-merge");
  // The key is left out altogether unless --expanded is given; it is not null.
  EXPECT_FALSE(records[4].contains("expanded"));
}

TEST(HookShow, ExpandedFillsTheManualRunsVariables) {
  HookSandbox sb;
  sb.user_config("pre-merge = \"echo {{ target }} {{ branch }}\"\npost-start = \"echo {{ base }}\"\n");
  auto json = sb.qv({"hook", "show", "--expanded", "--format=json"}, sb.repo);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  auto records = nlohmann::json::parse(json.out);
  ASSERT_EQ(records.size(), 2u);
  // Type order: post-start before pre-merge.
  EXPECT_EQ(records[0]["expanded"], "echo main");
  // The checkout is on main, so the branch and the default target are the same word here.
  EXPECT_EQ(records[1]["expanded"], "echo main main");

  // Detached: base and target are unset, so the expansion error stands above the template.
  sb.git({"checkout", "-q", "--detach"}, sb.repo);
  // A template that cannot be expanded is reported inside the listing, and the command still exits
  // 0.
  auto text = sb.qv({"hook", "show", "post-start", "--expanded"}, sb.repo);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("○ post-start:\n  # Failed to expand"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  echo {{ base }}\n"), std::string::npos) << text.out;
}

TEST(HookShow, Failures) {
  HookSandbox sb;
  auto typo = sb.qv({"hook", "show", "pre-merg"}, sb.repo);
  EXPECT_EQ(typo.exit_code, 2) << typo.err;  // the parser knows the type names here
  // The sandbox root lies above the repository, so there is none to be found from here.
  auto outside = sb.qv({"hook", "show"}, sb.root());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err.rfind("✗ Failed to show hooks", 0), 0u) << outside.err;
  // Written last, because a broken approvals file makes the listing fail in the repository.
  qvtest::write_file(sb.root() / "approvals.toml", "bogus = 1\n");
  auto bad = sb.qv({"hook", "show"}, sb.repo);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("unknown field `bogus`, expected `projects`"), std::string::npos) << bad.err;
  // The error comes before any output, so not even the first heading is printed.
  EXPECT_EQ(bad.out, "");
}

// These errors exit 1 and not the 2 of hook show, because the words after hook are checked by the
// run command itself. The --var row ends right after the flag, leaving it no value, and its
// message shows that post-create passed as a hook type.
TEST(HookRun, ArgumentErrors) {
  HookSandbox sb;
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"hook", "pre-merg"}, "✗ unknown hook type: `pre-merg` (did you mean `pre-merge`?)\n"},
      {{"hook", "pre-merge", "--no-hooks"},
       "✗ unknown flag `--no-hooks` for `qv hook pre-merge` (use `--KEY=VALUE` for template variables, `--` to "
       "forward tokens to {{ args }})\n"},
      {{"hook", "post-create", "--var"}, "✗ --var requires KEY=VALUE\n"},
  };
  for (const auto& row : rows) {
    auto r = sb.qv(row.args, sb.repo);
    EXPECT_EQ(r.exit_code, 1) << row.args[1];
    // Compared whole, so a usage text or a second message after the error would fail.
    EXPECT_EQ(r.err, row.err) << row.args[1];
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
