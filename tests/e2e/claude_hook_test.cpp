// `qv config plugins claude hook` and `approve-enter-worktree` on real repositories: the
// marker of every event in git config, the allow reply, unreadable payloads, and worktrees
// created and removed through the built qv.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

constexpr const char* kEpoch = "1700000000";
const std::string kWorking = "{\"marker\":\"🤖\",\"set_at\":1700000000}\n";
const std::string kWaiting = "{\"marker\":\"💬\",\"set_at\":1700000000}\n";
const std::string kUnset = "(unset)";
const std::string kAllow =
    "{\n  \"hookSpecificOutput\": {\n    \"hookEventName\": \"PermissionRequest\",\n    \"decision\": {\n"
    "      \"behavior\": \"allow\"\n    }\n  }\n}\n";

struct HookSandbox : qvtest::Sandbox {
  fs::path repo;
  HookSandbox() {
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    set_env("QUORVEL_TEST_EPOCH", kEpoch);
    repo = fs::canonical(make_repo());
  }
  qvtest::RunResult hook(const std::string& payload, const fs::path& dir = {}) {
    return qv({"config", "plugins", "claude", "hook"}, dir.empty() ? repo : dir, payload);
  }
  std::string marker(const std::string& branch = "main") {
    auto r = run({"git", "config", "--get", "quorvel.state." + branch + ".marker"}, repo);
    return r.exit_code == 0 ? r.out : kUnset;
  }
  void set_marker(const std::string& value, const std::string& branch = "main") {
    git({"config", "quorvel.state." + branch + ".marker", value}, repo);
  }
  // A worktree of a new branch at the place the default template gives it.
  fs::path worktree(const std::string& branch, const std::string& dir_name = "") {
    fs::path dir = root() / (dir_name.empty() ? "repo." + branch : dir_name);
    git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return fs::canonical(dir);
  }
};

std::string event(const std::string& name, const std::string& rest = "") {
  return "{\"session_id\":\"s\"," + rest + "\"hook_event_name\":\"" + name + "\",\"cwd\":\"/elsewhere\"}";
}

TEST(ClaudeHook, MarkerOfEachEvent) {
  struct Case {
    std::string payload;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {event("UserPromptSubmit", "\"prompt\":\"hi\","), kUnset, kWorking},
      {event("Notification", "\"message\":\"waiting\","), kWorking, kWaiting},
      {event("PreToolUse", "\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls\"},"), kUnset, kWaiting},
      {event("Stop", "\"stop_hook_active\":false,"), kWorking, kWaiting},
      {"  " + event("SessionEnd", "\"reason\":\"exit\",") + "\n\n", kWorking, kUnset},
      {event("SessionEnd"), kUnset, kUnset},
  };
  for (const auto& c : cases) {
    HookSandbox sb;
    if (c.before != kUnset) sb.set_marker(c.before.substr(0, c.before.size() - 1));
    auto r = sb.hook(c.payload);
    EXPECT_EQ(r.exit_code, 0) << c.payload << r.err;
    EXPECT_EQ(r.out, "") << c.payload;
    EXPECT_EQ(r.err, "") << c.payload;
    EXPECT_EQ(sb.marker(), c.after) << c.payload;
  }
}

TEST(ClaudeHook, ProjectDirectoryAndPlacesWithoutABranch) {
  HookSandbox sb;
  fs::path outside = sb.root() / "outside";
  fs::create_directories(outside);
  // CLAUDE_PROJECT_DIR names the repository while the hook runs elsewhere.
  sb.set_env("CLAUDE_PROJECT_DIR", sb.repo.string());
  auto r = sb.hook(event("UserPromptSubmit"), outside);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sb.marker(), kWorking);
  // Empty: the current directory, here outside any repository, which changes nothing.
  sb.set_env("CLAUDE_PROJECT_DIR", "");
  r = sb.hook(event("Stop"), outside);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.marker(), kWorking);
  sb.unset_env("CLAUDE_PROJECT_DIR");
  // A detached HEAD: nothing to mark, still success.
  sb.git({"checkout", "-q", "--detach"}, sb.repo);
  r = sb.hook(event("Stop"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.marker(), kWorking);
}

TEST(ClaudeHook, UnreadablePayloads) {
  const std::vector<std::string> payloads = {
      "",
      "   \n",
      "{}",
      "not json",
      "[]",
      R"({"hook_event_name":"Unknown"})",
      R"({"hook_event_name":7})",
      event("Stop") + " x",
      event("Stop") + event("Stop"),
      R"({"hook_event_name":"WorktreeCreate"})",
      R"({"hook_event_name":"WorktreeCreate","name":3})",
      R"({"hook_event_name":"WorktreeRemove","worktree_path":null})",
  };
  HookSandbox sb;
  for (const auto& p : payloads) {
    auto r = sb.hook(p);
    EXPECT_EQ(r.exit_code, 1) << p;
    EXPECT_EQ(r.out, "") << p;
    EXPECT_EQ(r.err.rfind("✗ Failed to parse Claude Code hook payload\n", 0), 0u) << p << "\n" << r.err;
  }
  EXPECT_EQ(sb.marker(), kUnset);
  auto old = sb.qv({"config", "plugins", "claude", "approve-enter-worktree"}, sb.repo, "[1,2,3,4]");
  EXPECT_EQ(old.exit_code, 1);
  EXPECT_EQ(old.err.rfind("✗ Failed to parse PermissionRequest payload\n", 0), 0u) << old.err;
}

std::string permission(const std::string& tool, const fs::path& cwd, const std::string& path) {
  return R"({"hook_event_name":"PermissionRequest","tool_name":")" + tool + R"(","cwd":")" + cwd.string() +
         R"(","tool_input":{"path":")" + path + R"("}})";
}

TEST(ClaudeHook, PermissionToEnterManagedWorktrees) {
  HookSandbox sb;
  fs::path feature = sb.worktree("feature");
  fs::path moved = sb.worktree("moved", "somewhere-else");
  fs::path detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, sb.repo);
  fs::path plain = sb.root() / "plain";
  fs::create_directories(plain);
  struct Case {
    const char* name;
    std::string payload;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"templated worktree", permission("EnterWorktree", sb.repo, feature.string()), true},
      {"relative to the payload's cwd", permission("EnterWorktree", sb.repo, "../repo.feature"), true},
      {"the main worktree on the default branch", permission("EnterWorktree", feature, sb.repo.string()), true},
      {"moved away from its template", permission("EnterWorktree", sb.repo, moved.string()), false},
      {"detached", permission("EnterWorktree", sb.repo, detached.string()), false},
      {"not a worktree", permission("EnterWorktree", sb.repo, plain.string()), false},
      {"another tool", permission("Bash", sb.repo, feature.string()), false},
      {"cwd outside any repository", permission("EnterWorktree", plain, feature.string()), false},
      {"path not a string",
       R"({"hook_event_name":"PermissionRequest","tool_name":"EnterWorktree","cwd":")" + sb.repo.string() +
           R"(","tool_input":{"path":1}})",
       false},
  };
  for (const auto& c : cases) {
    sb.run({"git", "config", "--unset", "quorvel.state.main.marker"}, sb.repo);
    auto r = sb.hook(c.payload);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.allowed ? kAllow : "") << c.name;
    EXPECT_EQ(sb.marker(), c.allowed ? kUnset : kWaiting) << c.name;
    // The older permission hook: the reply, or nothing at all and exit code 1.
    auto old = sb.qv({"config", "plugins", "claude", "approve-enter-worktree"}, sb.root(), c.payload);
    EXPECT_EQ(old.out, c.allowed ? kAllow : "") << c.name;
    if (c.allowed || std::string(c.name) != "cwd outside any repository") {
      EXPECT_EQ(old.exit_code, c.allowed ? 0 : 1) << c.name << old.err;
      EXPECT_EQ(old.err, "") << c.name;
    } else {
      EXPECT_EQ(old.exit_code, 1) << c.name;  // the failed decision is the error
      EXPECT_NE(old.err.find("✗ "), std::string::npos) << c.name << old.err;
    }
  }
}

std::string create_payload(const std::string& name) {
  return R"({"hook_event_name":"WorktreeCreate","name":")" + name + R"("})";
}

TEST(ClaudeHook, WorktreeCreateRunsSwitchAndPrintsThePath) {
  HookSandbox sb;
  sb.git({"branch", "existing"}, sb.repo);
  for (const std::string branch : {"existing", "fresh"}) {
    auto r = sb.hook(create_payload(branch));
    ASSERT_EQ(r.exit_code, 0) << branch << r.err;
    fs::path expected = sb.root() / ("repo." + branch);
    EXPECT_EQ(r.out, expected.string() + "\n") << branch;
    EXPECT_EQ(sb.git({"-C", expected.string(), "branch", "--show-current"}, sb.repo), branch + "\n");
  }
  // Reusing an existing worktree prints the same path.
  auto again = sb.hook(create_payload("fresh"));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, (sb.root() / "repo.fresh").string() + "\n");
  // CLAUDE_PROJECT_DIR is where the child runs.
  fs::path outside = sb.root() / "outside";
  fs::create_directories(outside);
  sb.set_env("CLAUDE_PROJECT_DIR", sb.repo.string());
  auto from_outside = sb.hook(create_payload("third"), outside);
  EXPECT_EQ(from_outside.exit_code, 0) << from_outside.err;
  EXPECT_EQ(from_outside.out, (sb.root() / "repo.third").string() + "\n");
}

TEST(ClaudeHook, WorktreeCreateRefusesNamesThatAreNoBranchAndCopiesAFailingChild) {
  HookSandbox sb;
  for (const std::string name : {"-f", "--help", "@", "^", "pr:1", "mr:2", "a..b", "a b", ""}) {
    auto r = sb.hook(create_payload(name));
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err.rfind("✗ Invalid branch name", 0), 0u) << name << "\n" << r.err;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(sb.root())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"home", "repo", "xdg"}));
  // The child's failure: its stderr as it is, its exit code, nothing on stdout.
  qvtest::write_file(sb.root() / "repo.blocked" / "file", "x");
  auto r = sb.hook(create_payload("blocked"));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("✗ ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("repo.blocked"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failed to run qv"), std::string::npos) << r.err;
}

TEST(ClaudeHook, WorktreeRemoveRunsRemoveInTheForeground) {
  HookSandbox sb;
  fs::path gone = sb.worktree("gone");
  fs::path plain = sb.root() / "plain";
  fs::create_directories(plain);
  auto nothing = sb.hook(R"({"hook_event_name":"WorktreeRemove","worktree_path":")" + plain.string() + R"("})");
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(fs::exists(plain));
  // A relative path is taken against the hook's own directory, once.
  auto r = sb.hook(R"({"hook_event_name":"WorktreeRemove","worktree_path":"repo.gone"})", sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(sb.run({"git", "rev-parse", "--verify", "-q", "refs/heads/gone"}, sb.repo).exit_code, 1);
  // A path that begins with "-" stays a path.
  fs::path dash = sb.root() / "-dash";
  sb.git({"worktree", "add", "-q", "-b", "dash", dash.string()}, sb.repo);
  r = sb.hook(R"({"hook_event_name":"WorktreeRemove","worktree_path":"-dash"})", sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dash));
}

}  // namespace
