// Approval of project commands with a private approvals file: the answers read through a
// pseudo-terminal, what is recorded, --yes, the non-interactive refusal, deprecated variable
// names, `*` keys, and the hook and alias entry points.

#include "hooks/approval.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/loading/locations.hpp"
#include "git/error.hpp"
#include "support/sandbox.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::read_file;
using qvtest::Sandbox;
using qvtest::write_file;

// Standard input from a pseudo-terminal that has `typed` waiting, or from /dev/null.
class StdinScope {
 public:
  // Saves descriptor 0 before replacing it, so the destructor can put it back. The scope must
  // outlive the code that reads standard input, and one scope serves one prepared answer.
  explicit StdinScope(std::optional<std::string> typed) {
    saved_ = dup(0);
    int fd = -1;
    if (typed) {
      int slave = -1;
      EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
      // The answer is written before anyone reads, so a single thread can play both sides. A
      // terminal in its default line mode releases input at a newline, which is why the typed
      // answers end in "\n".
      EXPECT_EQ(write(master_, typed->data(), typed->size()), static_cast<ssize_t>(typed->size()));
      fd = slave;
    } else {
      // A descriptor that is not a terminal takes the prompt down its non-interactive path.
      fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // After the copy, descriptor 0 alone keeps the slave side open here, and the close-on-exec
    // flag of the /dev/null descriptor does not carry over to it.
    dup2(fd, 0);
    close(fd);
  }
  // Standard input is restored first, which drops the slave side, and the master is closed last.
  // Closing the master while descriptor 0 still pointed at the slave would hang up the terminal
  // under a reader.
  ~StdinScope() {
    dup2(saved_, 0);
    close(saved_);
    if (master_ >= 0) close(master_);
  }

 private:
  int saved_ = -1;
  // Stays -1 when no terminal was opened, and the destructor then skips closing it.
  int master_ = -1;
};

const config::ProjectIdentity kProject{"github.com/acme/widget", std::nullopt};

struct ApprovalFixture : ::testing::Test {
  Sandbox sb;
  std::string err;
  void SetUp() override { sb.enter(); }
  fs::path approvals_file() const { return config::approvals::approvals_path().value(); }
  // Gives three outcomes: true for approved, false for declined, and an error when the question
  // could not be settled. Each call overwrites `err`, so a check after several calls sees the
  // output of the last one.
  Result<bool> ask(const std::vector<ApprovalItem>& items, std::optional<std::string> typed, bool yes = false,
                   const config::ProjectIdentity& identity = kProject) {
    StdinScope stdin_scope(std::move(typed));
    ::testing::internal::CaptureStderr();
    auto r = prompt_approval(items, identity, yes);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
};

TEST_F(ApprovalFixture, OnlyATrimmedYApprovesAndIsRemembered) {
  std::vector<ApprovalItem> items{{"npm ci", "install", command_phase_of(HookType::PreStart)}};
  // Every answer here declines, "yy" included, since it is not a single y after trimming. The
  // missing approvals file also shows that each round starts with nothing remembered.
  for (const char* answer : {"yes\n", "\n", "n\n", "yy\n"}) {
    auto r = ask(items, answer);
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_FALSE(*r) << answer;
    EXPECT_FALSE(fs::exists(approvals_file())) << answer;
  }
  // The prompt: singular heading, the phase and name, the template, the question.
  EXPECT_NE(err.find("widget needs approval to execute 1 command:"), std::string::npos) << err;
  EXPECT_NE(err.find("pre-start install:"), std::string::npos) << err;
  EXPECT_NE(err.find("npm ci"), std::string::npos) << err;
  EXPECT_NE(err.find("Allow and remember? [y/N]"), std::string::npos) << err;

  auto r = ask(items, "  Y \n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // A missing file becomes an empty string, so the search fails as an ordinary expectation. The
  // quotes make the match cover the whole stored command.
  EXPECT_NE(read_file(approvals_file()).value_or("").find("\"npm ci\""), std::string::npos);

  // Approved and unchanged: nothing printed, nothing read from the terminal.
  r = ask(items, std::nullopt);
  // Standard input is /dev/null here, so true can come only from the stored approval.
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(err, "");

  // An edit needs a new approval.
  r = ask({{"npm ci --force", "install", command_phase_of(HookType::PreStart)}}, std::nullopt);
  // This tests the result itself, not the bool in it: the longer command is not covered by the
  // stored "npm ci", so a question is due and /dev/null cannot answer it.
  EXPECT_FALSE(r);
}

TEST_F(ApprovalFixture, YesApprovesWithoutRecordingAndNoTerminalRefuses) {
  std::vector<ApprovalItem> items{{"make a", std::nullopt, command_phase_of(HookType::PostMerge)},
                                  {"make b", "b", command_phase_of(HookType::PostMerge)}};
  auto yes = ask(items, std::nullopt, true);
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  EXPECT_EQ(err, "");
  // Had --yes written a record, the next call would succeed from it instead of refusing.
  EXPECT_FALSE(fs::exists(approvals_file()));

  auto refused = ask(items, std::nullopt);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().find<git::GitError>(), nullptr) << refused.error().full_message();
  EXPECT_EQ(refused.error().message(), "Cannot prompt for approval in non-interactive environment");
  // The list was shown before the refusal.
  EXPECT_NE(err.find("needs approval to execute 2 commands:"), std::string::npos) << err;
  // The colon directly after the phase belongs to the first item, which has no name.
  EXPECT_NE(err.find("post-merge:"), std::string::npos) << err;
}

// The two keys both apply to acme/widget: "make all" is stored only under the pattern, so an exact
// entry for the project does not hide it. Either spelling of the repository variable matches the
// one stored.
TEST_F(ApprovalFixture, StoredApprovalsMatchDeprecatedNamesAndPatterns) {
  write_file(approvals_file(),
             "[projects.\"github.com/acme/widget\"]\napproved-commands = [\"cd {{ repo_root }}\"]\n\n"
             "[projects.\"github.com/acme/*\"]\napproved-commands = [\"make all\"]\n");
  for (const char* approved : {"cd {{ repo_path }}", "cd {{ repo_root }}", "make all"}) {
    auto r = ask({{approved, std::nullopt, command_phase_of(HookType::PreStart)}}, std::nullopt);
    ASSERT_TRUE(r) << approved << ": " << r.error().full_message();
    EXPECT_TRUE(*r) << approved;
  }
  // The pattern reaches only the identifiers it matches.
  EXPECT_FALSE(ask({{"make all", std::nullopt, command_phase_of(HookType::PreStart)}}, std::nullopt, false,
                   config::ProjectIdentity{"gitlab.com/other/thing", std::nullopt}));
}

TEST_F(ApprovalFixture, AnUnreadableApprovalsFileStopsTheOperation) {
  // The table header is never closed, so the file cannot be parsed. The expected message differs
  // from the non-interactive refusal, which shows that loading fails before any question.
  write_file(approvals_file(), "[projects\n");
  auto r = ask({{"x", std::nullopt, command_phase_of(HookType::PreStart)}}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to load approvals");
}

config::CommandConfig body(std::vector<config::CommandStep> steps) { return config::CommandConfig{std::move(steps)}; }
config::CommandStep one(std::optional<std::string> name, std::string text) {
  return config::CommandStep::single({std::move(name), std::move(text)});
}

// Four commands go in. The user's is left out, and "same" counts once although its two steps
// differ in name and hook type, so with "other" the heading says 2.
TEST_F(ApprovalFixture, HookCollectionsAskEachProjectTemplateOnce) {
  std::vector<CollectedHookEntry> entries{
      {"/w/a", {{HookSource::User, body({one("u", "user only")})}, {HookSource::Project, body({one("x", "same")})}},
       HookType::PreStart},
      {"/w/a", {{HookSource::Project, body({one("y", "same"), one(std::nullopt, "other")})}}, HookType::PostStart},
  };
  {
    StdinScope stdin_scope(std::nullopt);
    ::testing::internal::CaptureStderr();
    auto r = approve_hooks(entries, kProject, false);
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
  }
  EXPECT_NE(err.find("2 commands:"), std::string::npos) << err;
  EXPECT_EQ(err.find("user only"), std::string::npos) << err;

  auto yes = approve_hooks(entries, kProject, true);
  // The outer result carries failure, while the optional inside it carries the outcome of the
  // approval.
  ASSERT_TRUE(yes);
  ASSERT_TRUE(yes->has_value());
  EXPECT_EQ((*yes)->size(), 2u);

  // No project commands: nothing asked, no identity needed.
  std::vector<CollectedHookEntry> user_only{{"/w/a", {{HookSource::User, body({one("u", "x")})}}, HookType::PreStart}};
  auto plain = approve_hooks(user_only, std::nullopt, false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->has_value());
  // The same missing identity that was harmless for user hooks is an error once a project command
  // is among the entries.
  auto no_identity = approve_hooks(entries, std::nullopt, false);
  ASSERT_FALSE(no_identity);
  EXPECT_EQ(no_identity.error().message(), "project identifier is required to approve project commands");
}

TEST_F(ApprovalFixture, HookTypeFiltersDecideWhatIsAsked) {
  fs::path dir = sb.make_repo("widget");
  // One command without a name and one called build, so a filter by name can reach only the
  // second.
  write_file(dir / ".config" / "qv.toml", "pre-start = [\"unnamed\", { build = \"make build\" }]\n");
  auto repo = git::Repository::at(dir).value();
  CommitContext ctx{.repo = repo, .worktree_path = dir};
  auto asked = [&](const std::vector<std::string>& filters) {
    StdinScope stdin_scope(std::nullopt);
    ::testing::internal::CaptureStderr();
    auto r = approve_hook_type(ctx, {HookType::PreStart}, parse_name_filters(filters));
    err = ::testing::internal::GetCapturedStderr();
    return r;
  };
  // User filters only: no project command can run, so nothing is asked.
  auto user = asked({"user:build"});
  ASSERT_TRUE(user);
  EXPECT_TRUE(*user);
  EXPECT_EQ(err, "");

  // An error, not a declined answer: the one matching command needs approval and /dev/null cannot
  // give it.
  EXPECT_FALSE(asked({"project:build"}));
  EXPECT_NE(err.find("1 command:"), std::string::npos) << err;
  EXPECT_EQ(err.find("unnamed"), std::string::npos) << err;

  // An empty name after the colon selects all project commands, the unnamed one included, hence 2.
  EXPECT_FALSE(asked({"project:"}));
  EXPECT_NE(err.find("2 commands:"), std::string::npos) << err;

  // A filter that matches no command leaves nothing to approve, which counts as approved.
  auto none = asked({"project:nothing"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(*none);
}

TEST_F(ApprovalFixture, AliasCommandsAreNamedByTheAliasWhenUnnamed) {
  StdinScope stdin_scope(std::nullopt);
  ::testing::internal::CaptureStderr();
  // The step has no name of its own, so "deploy" takes its place after the phase in the prompt.
  auto r = alias_approve(body({one(std::nullopt, "make deploy")}), "deploy", kProject, false);
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(err.find("alias deploy:"), std::string::npos) << err;
}

TEST_F(ApprovalFixture, CommitGuidanceOfWhiteSpaceAsksNothing) {
  fs::path dir = sb.make_repo("widget");
  write_file(dir / ".config" / "qv.toml", "[commit.generation]\ntemplate-append = \"   \"\n");
  CommitContext ctx{.repo = git::Repository::at(dir).value(), .worktree_path = dir};
  auto r = approve_commit_guidance(ctx);
  ASSERT_TRUE(r) << r.error().full_message();
  // Text that is blank after trimming counts as no guidance: the call succeeds with an empty
  // optional.
  EXPECT_EQ(*r, std::nullopt);
}

TEST(ApprovalNames, DisplayNameAndPhases) {
  // The display name is the part after the last slash, for remote identifiers and local paths
  // alike; without a slash the whole identifier is used.
  EXPECT_EQ(project_display_name({"github.com/acme/widget", std::nullopt}), "widget");
  EXPECT_EQ(project_display_name({"/home/me/src/widget", std::nullopt}), "widget");
  EXPECT_EQ(project_display_name({"plain", std::nullopt}), "plain");
  EXPECT_EQ(command_phase_name(command_phase_of(HookType::PostRemove)), "post-remove");
  EXPECT_EQ(command_phase_name(command_phase_of(HookType::PreSwitch)), "pre-switch");
  EXPECT_EQ(command_phase_name(CommandPhase::Alias), "alias");
  EXPECT_EQ(command_phase_name(CommandPhase::CommitTemplateAppend), "commit-template-append");
}

}  // namespace
}  // namespace qv::hooks
