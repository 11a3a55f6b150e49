// Carrying out a switch plan: branch and worktree creation, fork tracking, pre-start hooks.

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "commands/planned_hooks.hpp"
#include "commands/switch/types.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/exit_code.hpp"
#include "remote_ref/remote_ref.hpp"
#include "git/url.hpp"
#include "hooks/context.hpp"
#include "hooks/foreground.hpp"
#include "hooks/process.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "sync/beside.hpp"
#include "path/backup.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::switch_ {

namespace {

using git::GitError;

constexpr std::string_view kIssueTracker = "https://github.com/quorvel/qv/issues";

std::string display(const fs::path& p) { return path::format_path_for_display(p); }

// An unreadable current directory, a deleted one for example, counts as being elsewhere, so the
// switch is not taken as already there.
bool current_dir_is(const fs::path& path) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return !ec && path::same_path(cwd, path);
}

// `commands_ran`: a hook command ran since the handle read its configuration, which may
// have changed the history; it is then written whatever the handle holds.
void record_history(const git::Repository& repo, const std::optional<SwitchSource>& source, bool commands_ran) {
  // No source means no origin to record. The result is dropped, so a history that cannot be
  // written does not fail the switch.
  if (source) (void)git::record_switch_history(repo, source->worktree_path, source->branch, !commands_ran);
}

std::string request_label(const CreateMethod::ForgeRef& f) { return remote_ref::display_reference(f.ref_type, f.number); }

// The `git worktree add` arguments of a plan, after the fetch of a fork's request.
Result<std::vector<std::string>> worktree_add_args(const git::Repository& repo, const SwitchPlan::Create& plan,
                                                   bool local_exists) {
  const std::string path = plan.path.string();
  // The fetch in create_worktree has left the request's commit in FETCH_HEAD, and the new branch
  // starts there; another fetch in between would overwrite it. The "--" keeps a path that begins
  // with a dash from being read as an option.
  if (plan.method.forge_ref()) return std::vector<std::string>{"worktree", "add", "-b", plan.branch, "--", path, "FETCH_HEAD"};
  const CreateMethod::Regular& r = *plan.method.regular();
  // With simple, git sets up tracking on its own only when the start point is a remote branch of
  // the same name: "fix" from origin/fix gets an upstream, "fix" from origin/main gets none.
  std::vector<std::string> args{"-c", "branch.autoSetupMerge=simple", "worktree", "add"};
  if (r.create_branch) {
    args.insert(args.end(), {"-b", plan.branch, "--", path});
    if (r.base) args.push_back(*r.base);
    return args;
  }
  if (!local_exists) {
    // Exactly one remote has it: start the local branch there; otherwise git decides.
    auto remotes = repo.branch(plan.branch).remotes_with_branch();
    // A failed lookup is treated like zero or several remotes and falls through. With only origin
    // holding "fix", the arguments become -b fix, the path, then origin/fix.
    if (remotes && remotes->size() == 1) {
      args.insert(args.end(), {"-b", plan.branch, "--", path, remotes->front() + "/" + plan.branch});
      return args;
    }
  }
  args.insert(args.end(), {"--", path, plan.branch});
  return args;
}

// The fork's push URL goes into git config only when it reads as a remote URL: it comes
// from the forge, and a value such as "-u…" or "ext::…" would reach git as a push target.
bool acceptable_push_url(const std::string& url) { return git::url::parse_remote_url(url).has_value(); }

// The remote and merge keys let a pull fetch the request's own ref; a refspec of pull/12/head is
// written as refs/pull/12/head. Only pushRemote sends pushes to the fork. The keys are written one
// by one, so an error leaves the earlier ones in place.
Result<void> configure_fork_branch(const git::Repository& repo, const std::string& branch,
                                   const CreateMethod::ForgeRef& f) {
  const std::string key = "branch." + branch + ".";
  QV_TRY_VOID(repo.set_config_value(key + "remote", f.remote)
                  .context("Failed to configure branch." + branch + ".remote"));
  QV_TRY_VOID(repo.set_config_value(key + "merge", "refs/" + f.refspec)
                  .context("Failed to configure branch." + branch + ".merge"));
  if (f.push_url && acceptable_push_url(*f.push_url)) {
    QV_TRY_VOID(repo.set_config_value(key + "pushRemote", *f.push_url)
                    .context("Failed to configure branch." + branch + ".pushRemote"));
    output::eprintln(
        styling::info_message("Push configured to fork: " + styling::underline(utils::escape_for_display(*f.push_url))));
  } else if (f.push_url) {
    output::eprintln(styling::warning_message("Push to fork not configured: " +
                                              styling::bold(utils::escape_for_display(*f.push_url)) +
                                              " is not a remote URL"));
  } else {
    output::eprintln(styling::warning_message("Using prefixed branch name " + styling::bold(branch) +
                                              " due to name conflict"));
    output::eprintln(styling::hint_message(
        "Push to fork is not supported with prefixed branches; feedback welcome at " + std::string(kIssueTracker)));
  }
  return {};
}

// Looks the base up through a fresh handle, since the one passed in may hold facts read earlier.
// No handle, a failed lookup and a base that no worktree has checked out all give none, and none
// of them is an error.
std::optional<std::string> base_worktree_path(const git::Repository& repo, const std::string& base) {
  auto fresh = git::Repository::at(repo.path());
  if (!fresh) return std::nullopt;
  auto found = git::worktree_for_branch(*fresh, base);
  if (!found || !*found) return std::nullopt;
  return path::to_posix_path((*found)->string());
}

// Pre-start commands of the approved list for the new worktree, in the foreground, with the
// new worktree's branch and path, the request and the base as variables.
Result<void> run_pre_start_hooks(const SwitchPlan::Create& plan, const SwitchResult::Created& result,
                                 const qv::config::UserConfig& config, const qv::hooks::CollectedHooks& approved, bool yes) {
  // Opening the new path needs the worktree to exist already, so this runs only after a successful
  // add.
  QV_TRY(git::Repository at_worktree, git::Repository::at(plan.path));
  qv::hooks::ExtraVars vars = qv::hooks::ExtraVars{}.with_target(plan.branch).with_target_worktree_path(plan.path);
  if (plan.pr) vars = std::move(vars).with_pr(plan.pr->pr_number, plan.pr->pr_url);
  if (plan.method.regular()) vars = std::move(vars).with_base(result.base_branch, result.base_worktree_path);
  qv::hooks::CommitContext ctx{at_worktree, plan.branch, plan.path, &config, qv::hooks::StdinMode::Inherit, yes};
  // The wrapper will take the shell into the new worktree: naming it would say nothing.
  std::optional<std::filesystem::path> announce;
  if (!output::global::is_shell_integration_active()) announce = qv::hooks::announce_path_unless_cwd(plan.path);
  return commands::hooks::run_planned_blocking_hooks(approved, plan.path, ctx, errors::HookType::PreStart,
                                                     vars.to_pairs(), announce);
}

}  // namespace

// Turns a failed add into the most telling error, tried in order: an interruption keeps its own
// error, then a clash of branch names, then the general failure with git's output. If the branches
// cannot be listed, the clash test is skipped.
Error worktree_add_failure(const git::Repository& repo, Error error, const std::string& branch,
                           const std::optional<std::string>& base, bool created_branch, bool forge_ref) {
  if (errors::interrupt_exit_signal(error)) return std::move(error).context("Worktree creation interrupted");
  if (auto local = git::list_local_branches(repo)) {
    // Git's ref files cannot hold a branch and another below its name: "a" clashes with an
    // existing "a/b", and "a/b" with an existing "a". The added slash keeps "ab" from matching
    // "a".
    std::string prefix = branch + "/";
    for (const auto& b : *local)
      if (b.name.starts_with(prefix) || branch.starts_with(b.name + "/"))
        return Error::of(GitError(GitError::BranchNamespaceConflict{branch, b.name}));
  }
  // An add can fail after -b has made the branch. It counts as left over only if it exists and no
  // worktree holds it; a failed lookup leaves this false.
  bool leftover = false;
  if (created_branch && !forge_ref) {
    auto exists = git::rev_parse_commit(repo, "refs/heads/" + branch);
    if (exists && *exists) {
      auto fresh = git::Repository::at(repo.path());
      if (fresh) {
        auto holder = git::worktree_for_branch(*fresh, branch);
        leftover = holder && !*holder;
      }
    }
  }
  git::FailureDetails details = git::failed_command_details(error);
  return Error::of(GitError(GitError::WorktreeCreationFailed{branch, forge_ref ? std::nullopt : base, details.output,
                                                             details.failed_command, leftover}));
}

// Runs in a fixed order: clear the path, fetch the request, add the worktree, write the tracking
// settings, run the pre-start hooks, record the history. An error before the add succeeds comes
// with no result; a later one comes beside the result, because the worktree then exists and the
// caller has to know of it. The refresh thread is handed over in each outcome after the add.
CreateWorktreeOutcome create_worktree(const git::Repository& repo, const SwitchPlan& plan,
                                      const qv::config::UserConfig& config, bool yes, bool run_pre_start,
                                      const qv::hooks::CollectedHooks& approved, bool pre_switch_ran,
                                      bool base_worktree_wanted) {
  if (const auto* existing = std::get_if<SwitchPlan::Existing>(&plan.value)) {
    // Already being there is no move, so this returns before any history is written.
    if (current_dir_is(existing->path))
      return {SwitchResult{SwitchResult::AlreadyAt{existing->path, existing->branch}}, {}, {}};
    record_history(repo, existing->source, pre_switch_ran);
    return {SwitchResult{SwitchResult::Existing{existing->path, existing->branch}}, {}, {}};
  }

  const auto& create = std::get<SwitchPlan::Create>(plan.value);
  const CreateMethod::Regular* regular = create.method.regular();
  const CreateMethod::ForgeRef* forge = create.method.forge_ref();
  auto fail = [](Error e) { return CreateWorktreeOutcome{std::nullopt, std::move(e), {}}; };

  if (create.clobber) {
    // A concurrent run may have made a worktree there since the plan was made.
    struct stat st{};
    // lstat succeeds for a .git of any kind, the file of a linked worktree as well as the
    // directory of a repository.
    if (::lstat((create.path / ".git").c_str(), &st) == 0)
      return fail(Error::msg("Not moving " + styling::bold(display(create.path)) +
                             " aside: it has become a git worktree or repository"));
    // The path must be free before the add, since git refuses a directory that is not empty.
    auto backup = path::move_to_backup(create.path);
    if (!backup) return fail(std::move(backup).error());
    output::eprintln(styling::warning_message("Moved " + styling::bold(display(create.path)) + " to " +
                                              styling::bold(display(*backup)) + " (--clobber)"));
  }
  if (forge) {
    auto fetched = repo.current_worktree()
                       .run_command_output({"fetch", "--", forge->remote, forge->refspec})
                       .context("Failed to fetch " + request_label(*forge) + " from " + forge->remote);
    if (!fetched) return fail(std::move(fetched).error());
  }
  // Stays false for a new branch and for a request, where worktree_add_args does not read it.
  bool local_exists = false;
  if (regular && !regular->create_branch) {
    auto exists = repo.branch(create.branch).exists_locally();
    if (!exists) return fail(std::move(exists).error());
    local_exists = *exists;
  }
  auto args = worktree_add_args(repo, create, local_exists);
  if (!args) return fail(std::move(args).error());
  auto added = repo.run_git_delayed_stream(
      *args, 400, styling::progress_message("Creating worktree for " + styling::bold(utils::escape_line_for_display(create.branch)) +
                                    "..."));
  // False for a request although its branch is also made with -b; that branch gets its tracking
  // from configure_fork_branch instead.
  bool created_branch = regular && regular->create_branch;
  if (!added)
    return fail(worktree_add_failure(repo, std::move(added).error(), create.branch, regular ? regular->base : std::nullopt,
                                     created_branch, forge != nullptr));

  // Each start waits until its child runs: this one waits beside the rest of the switch.
  std::optional<std::jthread> refresh;
  // The lambda owns copies of the handle, path and branch because the thread is moved into the
  // outcome and can outlive this call. A jthread joins when destroyed, so whoever holds it last
  // waits for it.
  sync::run_beside(refresh, [handle = repo, path = create.path, branch = create.branch] {
    qv::hooks::process::spawn_index_refresh(handle, path, branch);
  });

  SwitchResult::Created result{create.path, create.branch, std::nullopt, std::nullopt, std::nullopt, created_branch};
  if (forge) result.from_remote = request_label(*forge);
  if (regular) result.base_branch = regular->base;
  // Copies the result as filled so far and moves the thread out, so it may be called only once, in
  // a return.
  auto with_result = [&](Error e) { return CreateWorktreeOutcome{SwitchResult{result}, std::move(e), std::move(refresh)}; };

  if (created_branch) git::clear_branch_marker(repo, create.branch);
  if (regular && regular->base && base_worktree_wanted) result.base_worktree_path = base_worktree_path(repo, *regular->base);

  if (forge) {
    if (auto configured = configure_fork_branch(repo, create.branch, *forge); !configured)
      return with_result(std::move(configured).error());
  } else if (created_branch && regular->track) {
    // Tracking origin and main gives remote = origin and merge = refs/heads/main, whatever the new
    // branch is called.
    const std::string key = "branch." + create.branch + ".";
    if (auto r = repo.set_config_value(key + "remote", regular->track->remote); !r) return with_result(std::move(r).error());
    if (auto r = repo.set_config_value(key + "merge", "refs/heads/" + regular->track->branch); !r)
      return with_result(std::move(r).error());
  }
  if (regular && !created_branch && !local_exists) {
    // Facts cached before `git worktree add` know neither the new branch nor the tracking
    // settings git wrote for it: ask a fresh handle, its configuration read again.
    auto fresh = git::Repository::at(repo.path());
    if (!fresh) return with_result(std::move(fresh).error());
    // If the configuration cannot be read again, from_remote stays empty and the switch goes on.
    if (fresh->reload_config_snapshot()) result.from_remote = fresh->branch(create.branch).upstream();
  }
  // With no approved pre-start command nothing runs: no handle on the new worktree, and
  // the history this handle read is still the repository's.
  if (run_pre_start) {
    const auto* entry = commands::hooks::collected_commands_for(approved, create.path, errors::HookType::PreStart);
    // From here on run_pre_start means that there are commands to run, which is also what the
    // history record below goes by.
    run_pre_start = entry && !entry->commands.empty();
  }
  if (run_pre_start) {
    // A failing hook returns before the history is recorded, but the new worktree stays and is
    // named in the result.
    if (auto ran = run_pre_start_hooks(create, result, config, approved, yes); !ran)
      return with_result(std::move(ran).error());
  }
  record_history(repo, create.source, pre_switch_ran || run_pre_start);
  return {SwitchResult{result}, {}, std::move(refresh)};
}

}  // namespace qv::commands::switch_
