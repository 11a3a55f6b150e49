// Planning and carrying out a switch on real repositories: the plan's checks, the paths it
// refuses, git worktree add in each form, fork tracking, backups, and pull requests through
// a fake gh with a local upstream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>

#include "commands/config/state/age.hpp"
#include "commands/switch/forge_target.hpp"
#include "commands/switch/path_offer.hpp"
#include "commands/switch/types.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/foreground.hpp"
#include "path/backup.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "support/capture.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "styling/ansi.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using namespace qv::commands::switch_;
using qv::git::GitError;
using qv::git::Repository;

namespace {

template <class V>
const V* variant_of(const qv::Error& e) {
  const GitError* g = e.find<GitError>();
  return g ? g->as<V>() : nullptr;
}

ResolvedArgument branch_arg(std::string name) { return ResolvedArgument{ResolvedArgument::Branch{std::move(name)}, {}}; }

class SwitchPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo("repo");
    upstream = sb.root() / "upstream.git";
    sb.git({"clone", "-q", "--bare", repo.string(), upstream.string()}, sb.root());
    sb.git({"remote", "add", "origin", upstream.string()}, repo);
    sb.git({"branch", "topic"}, repo);
    sb.git({"branch", "plain"}, repo);
    topic = sb.root() / "repo.topic";
    sb.git({"worktree", "add", "-q", topic.string(), "topic"}, repo);
    sb.git({"push", "-q", "origin", "main:remote-only", "main:release"}, repo);
    sb.git({"fetch", "-q", "origin"}, repo);
    fs::current_path(repo);
  }
  Repository open() { return *Repository::at(repo); }
  qv::Result<SwitchPlan> plan(const ResolvedArgument& arg, bool create = false,
                              std::optional<std::string> base = std::nullopt,
                              std::optional<std::string> path = std::nullopt, bool clobber = false) {
    return resolve_switch_target(open(), arg, create, base, path, clobber, config);
  }
  // A copy: the plan is usually a temporary.
  SwitchPlan::Create created(const qv::Result<SwitchPlan>& p) {
    EXPECT_TRUE(p) << (p ? "" : p.error().full_message());
    return p ? std::get<SwitchPlan::Create>(p->value) : SwitchPlan::Create{};
  }
  fs::path canonical(const fs::path& p) { return qv::path::canonicalize_lenient(p); }

  qvtest::Sandbox sb;
  qv::config::UserConfig config;
  fs::path repo, upstream, topic;
};

TEST_F(SwitchPlanning, ExistingWorktreesAndTheirPaths) {
  auto existing = plan(ResolvedArgument{ResolvedArgument::Worktree{topic, "topic"}, {}});
  ASSERT_TRUE(existing) << existing.error().full_message();
  const auto& e = std::get<SwitchPlan::Existing>(existing->value);
  EXPECT_EQ(e.path, canonical(topic));
  EXPECT_EQ(e.branch, "topic");
  ASSERT_TRUE(e.source);
  EXPECT_EQ(e.source->worktree_path, canonical(repo));
  EXPECT_EQ(e.source->branch, "main");

  // The same directory written another way is no conflict; another one is.
  EXPECT_TRUE(plan(ResolvedArgument{ResolvedArgument::Worktree{topic, "topic"}, {}}, false, std::nullopt,
                   (repo / ".." / "repo.topic" / "").string()));
  auto elsewhere =
      plan(ResolvedArgument{ResolvedArgument::Worktree{topic, "topic"}, {}}, false, std::nullopt, "/tmp/other");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(qv::styling::ansi::strip(elsewhere.error().message()),
            "topic already has a worktree @ " + qv::path::format_path_for_display(topic) +
                ", not /tmp/other; to switch to it, run without --path");

  // A worktree whose directory is gone is reported as missing.
  fs::path gone = sb.root() / "repo.gone";
  sb.git({"worktree", "add", "-q", "-b", "gone", gone.string()}, repo);
  fs::remove_all(gone);
  auto missing = plan(ResolvedArgument{ResolvedArgument::Worktree{gone, "gone"}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(variant_of<GitError::WorktreeMissing>(missing.error())) << missing.error().full_message();
}

TEST_F(SwitchPlanning, BranchesWithoutAWorktree) {
  const auto local = created(plan(branch_arg("plain")));
  EXPECT_EQ(local.path, sb.root() / "repo.plain");
  EXPECT_EQ(local.method, (CreateMethod{CreateMethod::Regular{false, std::nullopt, std::nullopt}}));
  EXPECT_FALSE(local.clobber);
  EXPECT_EQ(created(plan(branch_arg("remote-only"))).branch, "remote-only");

  auto nowhere = plan(branch_arg("nowhere"));
  ASSERT_FALSE(nowhere);
  const auto* not_found = variant_of<GitError::BranchNotFound>(nowhere.error());
  ASSERT_TRUE(not_found) << nowhere.error().full_message();
  EXPECT_TRUE(not_found->show_create_hint);
  EXPECT_EQ(not_found->last_fetch_ago, "last fetched just now");  // the fixture fetched
  EXPECT_TRUE(variant_of<GitError::WorktreeSelectorNotFound>(plan(branch_arg("has space")).error()));
}

TEST_F(SwitchPlanning, NewBranches) {
  struct Case {
    std::string name;
    std::optional<std::string> base;
    std::optional<std::string> planned_base;
  };
  const Case cases[] = {
      {"fix", std::nullopt, "main"},  // the default branch
      {"fix2", "topic", "topic"},
      {"fix3", "release", "origin/release"},            // only on one remote
      {"fix4", "../repo.topic", "topic"},               // a worktree's path names its branch
      {"fix5", "^", "main"},
  };
  for (const auto& c : cases) {
    const auto p = created(plan(branch_arg(c.name), true, c.base));
    EXPECT_EQ(p.method, (CreateMethod{CreateMethod::Regular{true, c.planned_base, std::nullopt}})) << c.name;
  }

  auto unknown_base = plan(branch_arg("fix"), true, std::string("no-such-base"));
  const auto* ref = variant_of<GitError::ReferenceNotFound>(unknown_base.error());
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->reference, "no-such-base");
  EXPECT_EQ(ref->flag, "--base");

  EXPECT_TRUE(variant_of<GitError::BranchAlreadyExists>(plan(branch_arg("plain"), true).error()));
  for (const char* invalid : {"a..b", "@{-1}"})
    EXPECT_TRUE(variant_of<GitError::InvalidBranchName>(plan(branch_arg(invalid), true).error())) << invalid;

  // A name that only a remote has is created anew from the base, with a warning and a hint.
  std::string err = qvtest::capture_fd(2, [&] { EXPECT_TRUE(plan(branch_arg("remote-only"), true)); });
  EXPECT_NE(qv::styling::ansi::strip(err).find("Branch remote-only exists on remote (origin/remote-only); creating new "
                                            "branch from base instead"),
            std::string::npos)
      << err;
  EXPECT_NE(qv::styling::ansi::strip(err).find("qv remove --foreground remote-only && qv switch remote-only"),
            std::string::npos);

  // --base without --create is ignored with a warning.
  err = qvtest::capture_fd(2, [&] {
    EXPECT_EQ(created(plan(branch_arg("plain"), false, std::string("topic"))).method.regular()->base, std::nullopt);
  });
  EXPECT_NE(err.find("--base flag is only used with --create, ignoring"), std::string::npos);
}

TEST_F(SwitchPlanning, ExplicitPathsOutsideTheRepository) {
  fs::create_directories(topic / "sub");
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  const std::string advice = "; choose a directory outside the repository and its worktrees";
  const std::string shown_repo = qv::path::format_path_for_display(repo);
  const Case cases[] = {
      // Not existing yet, inside the git directory: refused all the same.
      {(repo / ".git" / "wt").string(), "--path " + qv::path::format_path_for_display(repo / ".git" / "wt") +
                                            " is inside " + shown_repo + advice},
      {(topic / "sub").string(),
       "--path " + qv::path::format_path_for_display(topic / "sub") + " is inside " +
           qv::path::format_path_for_display(topic) + advice},
      {(topic / "new" / "deeper").string(),
       "--path " + qv::path::format_path_for_display(topic / "new" / "deeper") + " is inside " +
           qv::path::format_path_for_display(topic) + advice},
      {sb.root().string(), "--path " + qv::path::format_path_for_display(sb.root()) + " contains " + shown_repo + advice},
      {(sb.root() / "elsewhere").string(), ""},
      {(sb.root() / "repo.topicx").string(), ""},  // a name that only begins like a worktree's
  };
  for (const auto& c : cases) {
    auto p = plan(branch_arg("fresh"), true, std::nullopt, c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(p) << c.path << ": " << p.error().full_message();
    } else {
      ASSERT_FALSE(p) << c.path;
      EXPECT_EQ(qv::styling::ansi::strip(p.error().message()), c.message);
    }
  }

  // A bare repository's own directory is its git directory.
  fs::path bare_git = upstream;
  Repository bare = *Repository::at(bare_git);
  auto into_git_dir = resolve_switch_target(bare, branch_arg("fresh"), true, std::string("main"), bare_git.string(),
                                            false, config);
  ASSERT_FALSE(into_git_dir);
  EXPECT_EQ(qv::styling::ansi::strip(into_git_dir.error().message()),
            "--path " + qv::path::format_path_for_display(bare_git) + " is the repository's git directory" + advice);
}

TEST_F(SwitchPlanning, OccupiedPaths) {
  fs::create_directories(sb.root() / "repo.plain");
  auto exists = plan(branch_arg("plain"));
  const auto* e = variant_of<GitError::WorktreePathExists>(exists.error());
  ASSERT_TRUE(e) << exists.error().full_message();
  EXPECT_FALSE(e->create);
  EXPECT_FALSE(e->from_path_flag);
  EXPECT_TRUE(created(plan(branch_arg("plain"), false, std::nullopt, std::nullopt, true)).clobber);

  auto occupied = plan(branch_arg("new"), true, std::nullopt, topic.string());
  const auto* o = variant_of<GitError::WorktreePathOccupied>(occupied.error());
  ASSERT_TRUE(o) << occupied.error().full_message();
  EXPECT_EQ(o->occupant, "topic");
}

// ---- Creation ----

class SwitchCreation : public SwitchPlanning {
 protected:
  CreateWorktreeOutcome run(const SwitchPlan& p) {
    qv::hooks::CollectedHooks none;
    return create_worktree(open(), p, config, false, false, none);
  }
  std::string config_of(const std::string& key) {
    auto r = sb.run({"git", "config", "--get", key}, repo);
    return std::string(qv::utils::trim(r.out));
  }
};

TEST_F(SwitchCreation, ExistingWorktreeAndHistory) {
  SwitchSource source{repo, "main"};
  SwitchPlan here{SwitchPlan::Existing{canonical(repo), "main", source}};
  auto at = run(here);
  ASSERT_TRUE(at.ok());
  EXPECT_TRUE(std::holds_alternative<SwitchResult::AlreadyAt>(at.result->value));
  EXPECT_EQ(config_of("quorvel.history"), "");

  auto moved = run(SwitchPlan{SwitchPlan::Existing{canonical(topic), "topic", source}});
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(std::holds_alternative<SwitchResult::Existing>(moved.result->value));
  EXPECT_EQ(config_of("quorvel.history"), "main");
  EXPECT_EQ(config_of("quorvel.history-path"), repo.string());

  // From a detached worktree: the path is kept, the branch removed.
  run(SwitchPlan{SwitchPlan::Existing{canonical(topic), "topic", SwitchSource{repo, std::nullopt}}});
  EXPECT_EQ(config_of("quorvel.history"), "");
}

TEST_F(SwitchCreation, NewBranchFromTheDefaultBranch) {
  sb.git({"config", "quorvel.state.fix.marker", R"({"marker":"old","set_at":1})"}, repo);
  auto p = plan(branch_arg("fix"), true);
  ASSERT_TRUE(p);
  auto done = run(*p);
  ASSERT_TRUE(done.ok()) << done.status.error().full_message();
  const auto& c = std::get<SwitchResult::Created>(done.result->value);
  EXPECT_EQ(c.path, sb.root() / "repo.fix");
  EXPECT_TRUE(c.created_branch);
  EXPECT_EQ(c.base_branch, "main");
  EXPECT_EQ(c.base_worktree_path, repo.string());
  EXPECT_EQ(c.from_remote, std::nullopt);
  EXPECT_TRUE(fs::exists(c.path / "README.md"));
  EXPECT_EQ(sb.git({"branch", "--show-current"}, c.path), "fix\n");
  EXPECT_EQ(config_of("quorvel.state.fix.marker"), "");
}

TEST_F(SwitchCreation, BranchOnlyOnARemoteTracksIt) {
  auto p = plan(branch_arg("remote-only"));
  ASSERT_TRUE(p);
  auto done = run(*p);
  ASSERT_TRUE(done.ok()) << done.status.error().full_message();
  const auto& c = std::get<SwitchResult::Created>(done.result->value);
  EXPECT_FALSE(c.created_branch);
  EXPECT_EQ(c.from_remote, "origin/remote-only");
  EXPECT_EQ(config_of("branch.remote-only.remote"), "origin");

  // An existing local branch gets its worktree without an upstream.
  auto local = run(*plan(branch_arg("plain")));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(std::get<SwitchResult::Created>(local.result->value).from_remote, std::nullopt);
}

TEST_F(SwitchCreation, NamespaceConflicts) {
  sb.git({"branch", "feature"}, repo);
  sb.git({"branch", "area/x"}, repo);
  struct Case {
    const char* branch;
    const char* conflicting;
  };
  for (auto c : {Case{"feature/x", "feature"}, Case{"area", "area/x"}}) {
    SwitchPlan p{SwitchPlan::Create{c.branch, sb.root() / "ns", std::nullopt, std::nullopt,
                                    CreateMethod{CreateMethod::Regular{true, std::string("main"), std::nullopt}}, false}};
    auto failed = qvtest::capture_fd(2, [&] {
      auto done = run(p);
      ASSERT_FALSE(done.ok());
      EXPECT_FALSE(done.result);
      const auto* conflict = variant_of<GitError::BranchNamespaceConflict>(done.status.error());
      ASSERT_TRUE(conflict) << done.status.error().full_message();
      EXPECT_EQ(conflict->branch, c.branch);
      EXPECT_EQ(conflict->conflicting, c.conflicting);
    });
    (void)failed;
  }
}

TEST_F(SwitchCreation, FailedWorktreeAddReportsALeftoverBranch) {
  // git creates the branch, then fails to check out over a file in the way.
  qvtest::write_file(sb.root() / "blocked", "a file, not a directory");
  SwitchPlan p{SwitchPlan::Create{"left", sb.root() / "blocked", std::nullopt, std::nullopt,
                                  CreateMethod{CreateMethod::Regular{true, std::string("main"), std::nullopt}}, false}};
  CreateWorktreeOutcome done;
  qvtest::capture_fd(2, [&] { done = run(p); });
  ASSERT_FALSE(done.ok());
  const auto* failed = variant_of<GitError::WorktreeCreationFailed>(done.status.error());
  ASSERT_TRUE(failed) << done.status.error().full_message();
  EXPECT_EQ(failed->base_branch, "main");
  bool branch_exists = sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/left"}, repo).ok();
  EXPECT_EQ(failed->leftover_branch, branch_exists);
  ASSERT_TRUE(failed->command);
  EXPECT_NE(failed->command->command.find("worktree add -b left"), std::string::npos);
}

TEST_F(SwitchCreation, ClobberMovesTheDirectoryAsideWithoutReplacing) {
  setenv("QUORVEL_TEST_EPOCH", "0", 1);
  qv::utils::reread_test_variables();
  fs::path target = sb.root() / "repo.plain";
  fs::create_directories(target);
  qvtest::write_file(target / "stale.txt", "old");
  // An empty directory already holds the first backup name: it must not be replaced.
  fs::create_directories(sb.root() / "repo.plain.bak.19700101-000000");
  auto p = plan(branch_arg("plain"), false, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(p);
  std::string err = qvtest::capture_fd(2, [&] { ASSERT_TRUE(run(*p).ok()); });
  fs::path backup = sb.root() / "repo.plain.bak.19700101-000000-2";
  EXPECT_TRUE(fs::exists(backup / "stale.txt"));
  EXPECT_TRUE(fs::is_empty(sb.root() / "repo.plain.bak.19700101-000000"));
  EXPECT_TRUE(fs::exists(target / "README.md"));
  EXPECT_NE(qv::styling::ansi::strip(err).find("Moved " + qv::path::format_path_for_display(target) + " to " +
                                            qv::path::format_path_for_display(backup) + " (--clobber)"),
            std::string::npos)
      << err;

  auto root_backup = qv::path::move_to_backup("/");
  ASSERT_FALSE(root_backup);
  EXPECT_EQ(root_backup.error().message(), "Cannot generate backup path for /");
  auto missing = qv::path::move_to_backup(sb.root() / "not-there");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("Failed to move"), std::string::npos);
}

TEST_F(SwitchCreation, ForkRequestBranchTracksTheHeadRef) {
  sb.commit_file(repo, "fork.txt", "fork", "fork work");
  sb.git({"push", "-q", "origin", "HEAD:refs/pull/7/head"}, repo);
  sb.git({"reset", "-q", "--hard", "HEAD~1"}, repo);
  struct Case {
    std::string branch;
    std::optional<std::string> push_url;
    std::string push_remote;  // what git config holds afterwards
    std::string message;
  };
  const Case cases[] = {
      {"fork-a", "git@github.com:alice/app.git", "git@github.com:alice/app.git",
       "Push configured to fork: git@github.com:alice/app.git"},
      {"fork-b", "-oProxyCommand=touch owned", "", "is not a remote URL"},
      {"alice/fork-c", std::nullopt, "", "Using prefixed branch name alice/fork-c due to name conflict"},
  };
  for (const auto& c : cases) {
    SwitchPlan p{SwitchPlan::Create{
        c.branch, sb.root() / ("fork." + std::to_string(&c - cases)), PrInfo{"https://github.com/team/app/pull/7", 7},
        std::nullopt,
        CreateMethod{CreateMethod::ForgeRef{qv::git::RefType::Pr, 7, c.push_url, "pull/7/head", "origin"}}, false}};
    CreateWorktreeOutcome done;
    std::string err = qvtest::capture_fd(2, [&] { done = run(p); });
    ASSERT_TRUE(done.ok()) << c.branch << ": " << done.status.error().full_message();
    const auto& r = std::get<SwitchResult::Created>(done.result->value);
    EXPECT_EQ(r.from_remote, "PR #7");
    EXPECT_FALSE(r.created_branch);
    EXPECT_EQ(r.base_branch, std::nullopt);
    EXPECT_TRUE(fs::exists(r.path / "fork.txt")) << c.branch;
    EXPECT_EQ(config_of("branch." + c.branch + ".remote"), "origin");
    EXPECT_EQ(config_of("branch." + c.branch + ".merge"), "refs/pull/7/head");
    EXPECT_EQ(config_of("branch." + c.branch + ".pushRemote"), c.push_remote);
    EXPECT_NE(qv::styling::ansi::strip(err).find(c.message), std::string::npos) << err;
  }
}

TEST_F(SwitchCreation, PreStartHooksRunInTheNewWorktree) {
  auto read = qv::config::UserConfig::from_text(
      "[pre-start]\n"
      "mark = \"printf '%s|%s|%s' {{ target }} {{ target_worktree_path }} {{ base }} > marker\"\n");
  ASSERT_TRUE(read.ok());
  config = read.value();
  auto p = plan(branch_arg("hooked"), true);
  ASSERT_TRUE(p);
  auto collected = qv::hooks::CollectedHooks::for_repository(open(), config);
  ASSERT_TRUE(collected) << collected.error().full_message();
  qv::hooks::collect_hook_commands(*collected, p->worktree_path(), {qv::errors::HookType::PreStart});
  CreateWorktreeOutcome done;
  qvtest::capture_fd(2, [&] { done = create_worktree(open(), *p, config, false, true, *collected); });
  ASSERT_TRUE(done.ok()) << done.status.error().full_message();
  fs::path made = sb.root() / "repo.hooked";
  EXPECT_EQ(qvtest::read_file(made / "marker"), "hooked|" + made.string() + "|main");

  // Not approved: nothing runs.
  auto q = plan(branch_arg("unhooked"), true);
  ASSERT_TRUE(q);
  qv::hooks::collect_hook_commands(*collected, q->worktree_path(), {qv::errors::HookType::PreStart});
  qvtest::capture_fd(2, [&] { done = create_worktree(open(), *q, config, false, false, *collected); });
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(fs::exists(sb.root() / "repo.unhooked" / "marker"));

  // A failing hook still reports the worktree it was made in.
  read = qv::config::UserConfig::from_text("pre-start = \"exit 3\"\n");
  ASSERT_TRUE(read.ok());
  config = read.value();
  auto r = plan(branch_arg("failing"), true);
  ASSERT_TRUE(r);
  auto again = qv::hooks::CollectedHooks::for_repository(open(), config);
  ASSERT_TRUE(again);
  qv::hooks::collect_hook_commands(*again, r->worktree_path(), {qv::errors::HookType::PreStart});
  qvtest::capture_fd(2, [&] { done = create_worktree(open(), *r, config, false, true, *again); });
  ASSERT_FALSE(done.ok());
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.result->path(), sb.root() / "repo.failing");
  EXPECT_TRUE(fs::exists(sb.root() / "repo.failing" / "README.md"));
}

// ---- Pull requests through the fake gh ----

class SwitchPullRequest : public SwitchPlanning {
 protected:
  void SetUp() override {
    SwitchPlanning::SetUp();
    forge.emplace(sb);
    // URL parsing sees the forge host; git fetches from the local upstream.
    sb.git({"remote", "set-url", "origin", "git@github.com:team/app.git"}, repo);
    sb.git({"config", "url." + upstream.string() + ".insteadOf", "git@github.com:team/app.git"}, repo);
    forge->reply("gh repo set-default --view", "team/app\n");
  }
  static std::string pr(const std::string& head_owner, const std::string& head_ref) {
    return R"({"title":"Fix \u001b[31mit","user":{"login":"alice"},"state":"open","draft":false,"head":{"ref":")" +
           head_ref + R"(","repo":{"name":"app","owner":{"login":")" + head_owner +
           R"("}}},"base":{"ref":"main","repo":{"name":"app","owner":{"login":"team"}}},"html_url":"https://github.com/team/app/pull/7"})";
  }
  std::optional<qvtest::FakeForge> forge;
};

TEST_F(SwitchPullRequest, SameRepositoryRequestFetchesItsBranch) {
  sb.git({"push", "-q", "origin", "main:feature/pr"}, repo);
  forge->reply("gh api repos/team/app/pulls/7", pr("team", "feature/pr"));
  auto ref = parse_remote_ref("pr:7");
  ASSERT_TRUE(ref);
  qv::Result<ForgeTarget> target = qv::Error::msg("unset");
  std::string err = qvtest::capture_fd(2, [&] { target = prepare_forge_target(open(), *ref, false, false); });
  ASSERT_TRUE(target) << target.error().full_message();
  EXPECT_EQ(target->branch, "feature/pr");
  EXPECT_EQ(target->pr_number, 7u);
  EXPECT_EQ(target->pr_url, "https://github.com/team/app/pull/7");
  EXPECT_EQ(target->method, (CreateMethod{CreateMethod::Regular{}}));
  std::string plain = qv::styling::ansi::strip(err);
  EXPECT_NE(plain.find("Fetching PR #7..."), std::string::npos) << plain;
  EXPECT_NE(plain.find("by @alice · open · feature/pr · https://github.com/team/app/pull/7"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "the forge's escape reached the terminal: " << plain;
  EXPECT_EQ(sb.git({"rev-parse", "--verify", "--quiet", "refs/remotes/origin/feature/pr"}, repo).empty(), false);

  // The planned worktree is made from the fetched remote-tracking branch.
  ResolvedArgument arg{ResolvedArgument::Branch{target->branch}, *target};
  auto p = plan(arg);
  ASSERT_TRUE(p) << p.error().full_message();
  EXPECT_EQ(created(p).pr, (PrInfo{"https://github.com/team/app/pull/7", 7}));
}

TEST_F(SwitchPullRequest, ConflictsWithBaseAndCreate) {
  auto ref = *parse_remote_ref("pr:7");
  auto with_base = prepare_forge_target(open(), ref, true, false);
  EXPECT_TRUE(variant_of<GitError::RefBaseConflict>(with_base.error()));
  EXPECT_TRUE(forge->take().empty()) << "no forge tool runs before the --base check";

  forge->reply("gh api repos/team/app/pulls/7", pr("team", "feature/pr"));
  qv::Result<ForgeTarget> with_create = qv::Error::msg("unset");
  qvtest::capture_fd(2, [&] { with_create = prepare_forge_target(open(), ref, false, true); });
  const auto* conflict = variant_of<GitError::RefCreateConflict>(with_create.error());
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->branch, "feature/pr");
}

TEST_F(SwitchPullRequest, ForkRequestBranchNames) {
  forge->reply("gh api repos/team/app/pulls/7", pr("alice", "fix"));
  forge->reply("gh config get git_protocol --host github.com", "https\n");
  auto ref = *parse_remote_ref("pr:7");
  auto target = [&] {
    qv::Result<ForgeTarget> t = qv::Error::msg("unset");
    qvtest::capture_fd(2, [&] { t = prepare_forge_target(open(), ref, false, false); });
    return t;
  };
  auto free_name = target();
  ASSERT_TRUE(free_name) << free_name.error().full_message();
  EXPECT_EQ(free_name->branch, "fix");
  const auto* forge_ref = free_name->method.forge_ref();
  ASSERT_TRUE(forge_ref);
  EXPECT_EQ(forge_ref->refspec, "pull/7/head");
  EXPECT_EQ(forge_ref->remote, "origin");

  // Taken by another branch: the owner's prefix, which cannot push to the fork.
  sb.git({"branch", "fix"}, repo);
  auto prefixed = target();
  ASSERT_TRUE(prefixed) << prefixed.error().full_message();
  EXPECT_EQ(prefixed->branch, "alice/fix");
  EXPECT_EQ(prefixed->method.forge_ref()->push_url, std::nullopt);

  // Already configured for this request: switched to as it is.
  sb.git({"config", "branch.fix.remote", "origin"}, repo);
  sb.git({"config", "branch.fix.merge", "refs/pull/7/head"}, repo);
  auto configured = target();
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->branch, "fix");
  EXPECT_TRUE(configured->method.regular());
}

TEST_F(SwitchPullRequest, ForgeChoiceForPullRequests) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> remotes;
    std::optional<std::string> platform;  // [forge] platform of the project file
    std::string answer;                   // the kind's word, or the error
  };
  const Case cases[] = {
      {{{"origin", "git@gitlab.com:a/b.git"}, {"gh", "git@github.com:a/b.git"}}, std::nullopt, "github"},
      {{{"origin", "git@gitlab.com:a/b.git"}}, std::nullopt,
       "Detected GitLab remote; use mr:<number> instead of pr:<number>"},
      {{{"origin", "https://gitea.example/a/b.git"}}, std::nullopt, "gitea"},
      {{{"origin", "git@gitlab.com:a/b.git"}}, "Azure-DevOps", "azure-devops"},
      {{{"origin", "git@github.com:a/b.git"}}, "GitLab",
       "forge.platform is set to gitlab; use mr:<number> instead of pr:<number>"},
      {{{"origin", "git@github.com:a/b.git"}}, "bitbucket",
       "Invalid forge.platform value `bitbucket` (from `[forge]` in project config or a `[projects]` entry in user "
       "config); expected one of: github, gitlab, gitea, azure-devops"},
  };
  for (const auto& c : cases) {
    fs::path r = sb.make_repo("forge-" + std::to_string(&c - cases));
    for (const auto& [name, url] : c.remotes) sb.git({"remote", "add", name, url}, r);
    if (c.platform) qvtest::write_file(r / ".config" / "qv.toml", "[forge]\nplatform = \"" + *c.platform + "\"\n");
    auto kind = resolve_forge_ref(*Repository::at(r));
    EXPECT_EQ(kind ? std::string(qv::forge::of(*kind).word) : kind.error().message(), c.answer);
  }
}

// ---- Small pieces ----

TEST(SwitchPieces, AgesAndRequestReferences) {
  const std::pair<int64_t, const char*> ages[] = {{1000 + 1, "future"}, {1000, "now"},   {1000 - 59, "now"},
                                                  {1000 - 60, "1m"},    {0, "16m"},      {-7200, "2h"}};
  for (auto [t, text] : ages) EXPECT_EQ(qv::commands::config::state::format_signed_age_at(t, 1000), text) << t;
  EXPECT_EQ(qv::commands::config::state::format_age_at(0, 86400 * 400), "1y");
  EXPECT_EQ(qv::commands::config::state::format_age_at(0, 86400 * 35), "1mo");
  EXPECT_EQ(qv::commands::config::state::format_age_at(0, 86400 * 14), "2w");

  for (const char* none : {"pr:", "pr:+", "pr:-1", "pr:1a", "pr:4294967296", "feature"})
    EXPECT_EQ(parse_remote_ref(none), std::nullopt) << none;
  EXPECT_EQ(parse_remote_ref("pr:+12")->number, 12u);
  auto from_url = parse_remote_ref("https://github.com/o/r/pull/9");
  ASSERT_TRUE(from_url);
  EXPECT_EQ(from_url->number, 9u);
  EXPECT_EQ(from_url->host, "github.com");
}

// ---- The bare-repository offer ----

class BareOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    fs::path source = sb.make_repo("source");
    wrapper = sb.root() / "myproject";
    fs::create_directories(wrapper);
    sb.git({"clone", "-q", "--bare", source.string(), (wrapper / ".git").string()}, sb.root());
    fs::current_path(wrapper / ".git");
  }
  // Runs the offer with stdin from a pipe (no terminal) and returns stderr.
  std::string offer_piped(qv::config::UserConfig& config, qv::Result<bool>& answer) {
    int saved = dup(0);
    int null_fd = ::open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    std::string err = qvtest::capture_fd(
        2, [&] { answer = offer_bare_repo_worktree_path(*Repository::at(wrapper / ".git"), config, "feature/auth"); });
    dup2(saved, 0);
    close(saved);
    return qv::styling::ansi::strip(err);
  }
  qvtest::Sandbox sb;
  fs::path wrapper;
};

TEST_F(BareOffer, PipedRunsGetAdviceAndChangeNothing) {
  qv::config::UserConfig config;
  qv::Result<bool> answer = false;
  std::string err = offer_piped(config, answer);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_NE(err.find("Bare repo at myproject/.git — worktrees will be at myproject/.git.feature-auth"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("To place worktrees at myproject/feature-auth, add to "), std::string::npos) << err;
  EXPECT_NE(err.find(R"(worktree-path = "{{ repo_path }}/../{{ branch | sanitize }}")"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
  // The advice repeats: nothing was recorded.
  EXPECT_EQ(offer_piped(config, answer), err);

  // A template that does not use {{ repo }} needs no offer; neither does a declined one.
  config.worktree_path = "{{ repo_path }}/.worktrees/{{ branch | sanitize }}";
  EXPECT_EQ(offer_piped(config, answer), "");
  config.worktree_path.reset();
  sb.git({"config", "quorvel.hints.skip-bare-repo-prompt", "1"}, wrapper / ".git");
  EXPECT_EQ(offer_piped(config, answer), "");
}

TEST_F(BareOffer, OnlyBareRepositoriesInHiddenDirectories) {
  fs::path plain_bare = sb.root() / "myproject.git";
  sb.git({"clone", "-q", "--bare", (sb.root() / "source").string(), plain_bare.string()}, sb.root());
  qv::config::UserConfig config;
  for (const fs::path& dir : {sb.root() / "source", plain_bare}) {
    qv::Result<bool> answer = true;
    std::string err = qvtest::capture_fd(
        2, [&] { answer = offer_bare_repo_worktree_path(*Repository::at(dir), config, "feature"); });
    ASSERT_TRUE(answer) << dir;
    EXPECT_FALSE(*answer);
    EXPECT_EQ(err, "") << dir;
  }
}

}  // namespace
