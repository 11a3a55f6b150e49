// The template variables of hook and alias commands against real repositories: which
// lookups fill which variables, what a missing one looks like, the prepared commands, the
// operation variables, and the -v display with credentials masked.

#include "hooks/context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "logging/logging.hpp"
#include "support/sandbox.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::Sandbox;

std::optional<std::string> get(const HookContext& c, const std::string& name) {
  auto it = c.find(name);
  return it == c.end() ? std::nullopt : std::optional<std::string>(it->second);
}

struct ContextFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  void SetUp() override {
    dir = sb.make_repo("widget");
    sb.enter();
  }
  void TearDown() override { logging::set_verbosity(0); }
  git::Repository repo() { return git::Repository::at(dir).value(); }
  std::string head(const fs::path& at) {
    std::string sha = sb.git({"rev-parse", "HEAD"}, at);
    return sha.substr(0, sha.find('\n'));
  }
  CommitContext ctx(std::optional<std::string> branch, fs::path path) {
    return CommitContext{.repo = repo(), .branch = std::move(branch), .worktree_path = std::move(path)};
  }
};

TEST_F(ContextFixture, BranchContextFillsEveryLookupAndExtrasReplace) {
  sb.git({"remote", "add", "origin", "https://bot:s3cret@github.com/acme/team/widget.git"}, dir);
  // The branch's tip, not what the worktree at the context's path has checked out.
  sb.git({"branch", "other"}, dir);
  sb.commit_file(dir, "a.txt", "a", "second");
  sb.git({"checkout", "-q", "other"}, dir);
  std::string other_tip = head(dir);
  sb.git({"checkout", "-q", "main"}, dir);
  ASSERT_NE(other_tip, head(dir));

  auto c = build_hook_context(ctx("other", dir), {{"worktree_path", "/elsewhere"}, {"target", "main"}});
  ASSERT_TRUE(c) << c.error().full_message();
  EXPECT_EQ(get(*c, "repo"), "widget");
  EXPECT_EQ(get(*c, "branch"), "other");
  EXPECT_EQ(get(*c, "worktree_name"), "widget");
  EXPECT_EQ(get(*c, "repo_path"), fs::canonical(dir).string());
  EXPECT_EQ(get(*c, "worktree_path"), "/elsewhere");
  EXPECT_EQ(get(*c, "cwd"), dir.string());
  EXPECT_EQ(get(*c, "target"), "main");
  EXPECT_EQ(get(*c, "owner"), "acme/team");
  EXPECT_EQ(get(*c, "remote_repo"), "widget");
  EXPECT_EQ(get(*c, "default_branch"), "main");
  EXPECT_EQ(get(*c, "primary_worktree_path"), fs::canonical(dir).string());
  EXPECT_EQ(get(*c, "commit"), other_tip);
  ASSERT_TRUE(get(*c, "short_commit"));
  EXPECT_EQ(other_tip.rfind(*get(*c, "short_commit"), 0), 0u);
  EXPECT_EQ(get(*c, "remote"), "origin");
  // The template sees the whole URL; only displays mask it.
  EXPECT_EQ(get(*c, "remote_url"), "https://bot:s3cret@github.com/acme/team/widget.git");
  EXPECT_EQ(get(*c, "upstream"), std::nullopt);
  EXPECT_EQ(get(*c, "hook_type"), std::nullopt);
}

TEST_F(ContextFixture, UpstreamComesFromTheBranchSnapshot) {
  sb.git({"remote", "add", "origin", "https://github.com/acme/widget.git"}, dir);
  sb.git({"update-ref", "refs/remotes/origin/main", "HEAD"}, dir);
  sb.git({"branch", "--set-upstream-to=origin/main", "main"}, dir);
  auto c = build_hook_context(ctx("main", dir), {});
  ASSERT_TRUE(c);
  EXPECT_EQ(get(*c, "upstream"), "origin/main");
}

TEST_F(ContextFixture, DetachedWorktreeWithoutRemotes) {
  sb.git({"checkout", "-q", "--detach"}, dir);
  auto c = build_hook_context(ctx(std::nullopt, dir), {});
  ASSERT_TRUE(c) << c.error().full_message();
  EXPECT_EQ(get(*c, "branch"), std::nullopt);
  EXPECT_EQ(get(*c, "commit"), head(dir));
  for (const char* absent : {"upstream", "owner", "remote_repo", "remote", "remote_url"})
    EXPECT_EQ(get(*c, absent), std::nullopt) << absent;

  // The -v display pads `branch` to the longest name and shows it unset.
  std::string shown = format_hook_template_vars(HookType::PostStart, *c);
  EXPECT_EQ(shown.substr(0, shown.find('\n')), "branch                = (unset)");
}

TEST_F(ContextFixture, ReferencedNamesLimitTheLookupGroups) {
  sb.git({"remote", "add", "origin", "https://github.com/acme/widget.git"}, dir);
  auto c = build_hook_context(ctx("main", dir), {}, NameSet{"upstream"});
  ASSERT_TRUE(c);
  for (const char* absent : {"remote", "remote_url", "default_branch", "primary_worktree_path", "commit", "short_commit"})
    EXPECT_EQ(get(*c, absent), std::nullopt) << absent;
  // The unconditional ones stay.
  EXPECT_EQ(get(*c, "owner"), "acme");
  EXPECT_EQ(get(*c, "cwd"), dir.string());

  auto short_only = build_hook_context(ctx("main", dir), {}, NameSet{"short_commit"});
  ASSERT_TRUE(short_only);
  EXPECT_TRUE(get(*short_only, "short_commit"));
  EXPECT_EQ(get(*short_only, "commit"), std::nullopt);
}

TEST_F(ContextFixture, PreparedCommandsCarryNamesLabelsAndArgs) {
  config::CommandConfig commands;
  commands.steps.push_back(config::CommandStep::single({std::nullopt, "npm ci"}));
  commands.steps.push_back(config::CommandConfig::into_pipeline_step({{"build", "make"}, {"server", "serve {{ args }}"}}));
  auto steps = prepare_command(commands, ctx("main", dir), {}, HookType::PreStart, HookSource::Project);
  ASSERT_TRUE(steps) << steps.error().full_message();
  ASSERT_EQ(steps->size(), 2u);

  const auto& lone = std::get<PipelineStep::Single>((*steps)[0].step).command;
  EXPECT_EQ(lone.name, std::nullopt);
  EXPECT_EQ(lone.template_, "npm ci");
  EXPECT_EQ(lone.template_name, "pre-start project hook");
  EXPECT_EQ(lone.label, "project");
  EXPECT_EQ(get(lone.context, "hook_type"), "pre-start");
  EXPECT_EQ(get(lone.context, "args"), "[]");
  EXPECT_EQ(get(lone.context, "hook_name"), std::nullopt);

  const auto& group = std::get<PipelineStep::Concurrent>((*steps)[1].step).commands;
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[1].name, "server");
  EXPECT_EQ(group[1].template_name, "pre-start project:server");
  EXPECT_EQ(group[1].label, "project:server");
  EXPECT_EQ(get(group[1].context, "hook_name"), "server");

  // A caller's own `args` is kept.
  auto with_args = prepare_command(commands, ctx("main", dir), {{"args", "[\"x\"]"}}, HookType::PreStart,
                                   HookSource::User);
  ASSERT_TRUE(with_args);
  EXPECT_EQ(get(std::get<PipelineStep::Single>((*with_args)[0].step).command.context, "args"), "[\"x\"]");
}

TEST_F(ContextFixture, RemovalVariables) {
  sb.git({"worktree", "add", "-q", "-b", "feature", (sb.root() / "wt").string()}, dir);
  std::string sha = head(dir);
  auto known = removal_vars(sb.root() / "wt", sha, dir, repo());
  EXPECT_EQ(known.worktree_name, "wt");
  EXPECT_EQ(known.commit, sha);
  EXPECT_EQ(sha.rfind(known.short_commit, 0), 0u);
  EXPECT_LT(known.short_commit.size(), sha.size());
  EXPECT_EQ(known.target, std::optional<std::string>("main"));
  EXPECT_EQ(known.target_worktree_path, dir.string());

  auto unknown = removal_vars(sb.root() / "wt", std::nullopt, sb.root() / "gone", repo());
  auto pairs = removal_hook_vars(unknown, "feature");
  VarPairs expected{{"worktree_path", (sb.root() / "wt").string()},
                    {"worktree", (sb.root() / "wt").string()},
                    {"worktree_name", "wt"},
                    {"commit", ""},
                    {"short_commit", ""},
                    {"target_worktree_path", (sb.root() / "gone").string()},
                    {"branch", "feature"}};
  EXPECT_EQ(pairs, expected);
}

TEST_F(ContextFixture, PreviewExpansionQuotesValuesAndKeepsVars) {
  HookContext c{{"branch", "a$(touch pwned)"}};
  auto text = expand_command_template("echo {{ branch }} {{ vars.env }}", c, repo(), "pre-start user:x");
  ASSERT_TRUE(text) << text.error().full_message();
  EXPECT_EQ(*text, "echo 'a'\\$'(touch pwned)' {{ vars.env }}");
  auto bad = expand_command_template("echo {{ nope }}", c, repo(), "pre-start user:x");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().full_message().find("pre-start user:x"), std::string::npos) << bad.error().full_message();
}

TEST_F(ContextFixture, AnnouncementShowsVariablesAtVerboseWithCredentialsMasked) {
  PreparedCommand command;
  command.name = "push";
  command.label = "user:push";
  command.context = {{"remote_url", "https://bot:s3cret@forge.example/r.git"}, {"hook_type", "pre-merge"},
                     {"base", "ignored"}, {"target", "main"}};
  StepAnnouncement announce{HookType::PreMerge, std::nullopt};
  auto shown = [&] {
    ::testing::internal::CaptureStderr();
    print_template_vars(command, announce, HookSource::User, "git push https://bot:s3cret@forge.example/r.git");
    return ::testing::internal::GetCapturedStderr();
  };

  std::string quiet = shown();
  EXPECT_NE(quiet.find("Running pre-merge user:push"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("template variables"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("s3cret"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("***@forge.example"), std::string::npos) << quiet;

  logging::set_verbosity(1);
  std::string verbose = shown();
  EXPECT_NE(verbose.find("pre-merge template variables:"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("remote_url            = https://***@forge.example/r.git"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("s3cret"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("target                = main"), std::string::npos) << verbose;
  // Merge hooks list no base among their operation variables.
  EXPECT_EQ(verbose.find("base "), std::string::npos) << verbose;
  EXPECT_LT(verbose.find("template variables"), verbose.find("Running"));

  // A control sequence from the configuration does not reach the terminal, even where
  // colour sequences are kept.
  setenv("CLICOLOR_FORCE", "1", 1);
  ::testing::internal::CaptureStderr();
  print_template_vars(command, announce, HookSource::User, "printf '\x1b]0;title\x07'");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find('\x07'), std::string::npos);

  // Alias commands are not announced.
  ::testing::internal::CaptureStderr();
  print_template_vars(command, std::nullopt, HookSource::User, "git push");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(HookContextNames, LastComponentOrUnknown) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : {Case{"/src/repo.feature", "repo.feature"}, Case{"/src/repo/", "repo"}, Case{"/src/repo/.", "repo"},
                        Case{"/", "unknown"}, Case{"", "unknown"}, Case{"/src/..", "unknown"},
                        Case{"/src/\xff\xfe", "unknown"}})
    EXPECT_EQ(path_name_or_unknown(c.path), c.name) << c.path;
}

TEST(HookExtraVars, PairsInFieldOrderAndSwitchBases) {
  auto vars = ExtraVars{}.with_target("main").with_worktree_path("/w/repo.feature").with_pr(42, "https://x/42");
  VarPairs expected{{"target", "main"},
                    {"worktree_path", "/w/repo.feature"},
                    {"worktree", "/w/repo.feature"},
                    {"worktree_name", "repo.feature"},
                    {"pr_number", "42"},
                    {"pr_url", "https://x/42"}};
  EXPECT_EQ(vars.to_pairs(), expected);

  ExtraVars::SwitchOutcome existing{.worktree_path = "/w/repo.feature"};
  auto to_existing = ExtraVars::for_switch(existing, "feature", "", "/w/repo");
  EXPECT_EQ(to_existing.base, std::nullopt);
  EXPECT_EQ(to_existing.base_worktree_path, std::optional<std::string>("/w/repo"));
  EXPECT_EQ(to_existing.target, std::optional<std::string>("feature"));
  EXPECT_EQ(to_existing.target_worktree_path, std::optional<std::string>("/w/repo.feature"));

  ExtraVars::SwitchOutcome created{.worktree_path = "/w/repo.new", .created = true, .base_branch = "main",
                                   .base_worktree_path = fs::path("/w/repo")};
  auto to_created = ExtraVars::for_switch(created, "new", "ignored", "/ignored");
  EXPECT_EQ(to_created.base, std::optional<std::string>("main"));
  EXPECT_EQ(to_created.base_worktree_path, std::optional<std::string>("/w/repo"));
}

}  // namespace
}  // namespace qv::hooks
