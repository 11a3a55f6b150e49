// Planning a switch: every check that can be made before anything changes.

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commands/switch/forge_target.hpp"
#include "commands/switch/switch.hpp"
#include "commands/switch/types.hpp"
#include "config_expansion/worktree_path.hpp"
#include "app_error/render_style.hpp"
#include "git/git.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/pending_check.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
#include "git/repository_places.hpp"
#include "path/command.hpp"
#include "remote_ref/remote_ref.hpp"
#include "output/stream.hpp"
#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::switch_ {

namespace {

using git::GitError;
using git::RepositoryPlaces;
using git::entry_form;
using git::protecting_place;
using git::repository_places;

// A directory with no readable worktree root yields no source rather than an error, so the switch
// can still be planned from there.
std::optional<SwitchSource> read_source(const git::Repository& repo) {
  git::WorkingTree wt = repo.current_worktree();
  auto root = wt.root_checked();
  if (!root) return std::nullopt;
  return SwitchSource{*root, wt.branch()};
}

// `--path` as typed: "~" expanded, against the -C directory, absolute, normalised lexically.
Result<fs::path> explicit_path(const std::string& typed) {
  fs::path p = path::resolve_user_path(fs::path(typed));
  if (p.empty()) return utils::io_error(utils::IoKind::InvalidInput, "cannot make an empty path absolute");
  std::error_code ec;
  // The error_code form hands a failure back as a Result instead of throwing; making a path
  // absolute can fail because it reads the current directory.
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return utils::os_error(ec.value());
  return path::normalize_lexically(absolute);
}

std::string display(const fs::path& p) { return path::format_path_for_display(p); }


// A worktree placed inside the git directory or inside (or around) another worktree would
// be swept up by that one's operations; the guard runs whether or not the path exists yet.
Result<void> check_path_outside_repository(const git::Repository& repo, const fs::path& explicit_path) {
  // Both sides are canonicalised leniently, as the target may not exist yet, and every listed
  // worktree is compared along with the common git directory. With a worktree at /src/app,
  // `--path` /src is refused for containing it and /src/app/x for lying inside it.
  QV_TRY(const std::vector<git::WorktreeInfo>* list, git::list_worktrees(repo));
  std::vector<std::pair<fs::path, bool>> candidates;  // (path, is the git directory)
  for (const auto& w : *list) candidates.emplace_back(w.path, false);
  candidates.emplace_back(repo.git_common_dir(), true);
  fs::path target = path::canonicalize_lenient(explicit_path);
  const std::string advice = "; choose a directory outside the repository and its worktrees";
  std::string flag = app_error::style::bold("--path " + display(explicit_path));
  for (const auto& [candidate, is_git_dir] : candidates) {
    fs::path c = path::canonicalize_lenient(candidate);
    if (path::same_path(c, target)) {
      // Goes on rather than returning: the remaining candidates still count, so a worktree nested
      // in another one is refused for being inside the outer one.
      if (!is_git_dir) continue;  // an occupied worktree path is judged later
      return Error::msg(flag + " is the repository's git directory" + advice);
    }
    // The first argument is the inner path and the second the outer one; swapping them would
    // exchange the two messages.
    if (qv::path::lies_inside(c, target))
      return Error::msg(flag + " contains " + app_error::style::bold(display(candidate)) + advice);
    if (qv::path::lies_inside(target, c))
      return Error::msg(flag + " is inside " + app_error::style::bold(display(candidate)) + advice);
  }
  return {};
}

// A path computed from the template may never be the git directory, lie inside it (in a
// repository with a work tree) or hold it or any worktree.
Result<void> check_computed_path(const git::Repository& repo, const RepositoryPlaces& places, const fs::path& target,
                                 bool bare) {
  fs::path t = entry_form(target);
  std::string shown = app_error::style::bold(display(target));
  const std::string advice = "; choose a worktree-path outside the repository and its worktrees";
  // This has to precede the containment checks: a match with a registered worktree returns at
  // once, so check_occupied_path can give its more exact error.
  for (const auto& w : places.worktrees)
    if (path::same_path(t, w)) return {};  // an occupied worktree path is judged later
  if (path::same_path(t, places.git_dir))
    return Error::msg("Worktree path " + shown + " is the repository's git directory" + advice);
  // A bare repository may keep its worktrees inside its own git directory, so this refusal is
  // limited to repositories with a work tree.
  if (!bare && qv::path::lies_inside(t, places.git_dir))
    return Error::msg("Worktree path " + shown + " is inside " + app_error::style::bold(display(repo.git_common_dir())) +
                      advice);
  if (qv::path::lies_inside(places.git_dir, t))
    return Error::msg("Worktree path " + shown + " contains " + app_error::style::bold(display(repo.git_common_dir())) +
                      advice);
  // Holding a worktree is refused, but lying inside one is not, unlike with `--path`; a template
  // may place worktrees below the main one.
  for (const auto& w : places.worktrees)
    if (qv::path::lies_inside(w, t))
      return Error::msg("Worktree path " + shown + " contains " + app_error::style::bold(display(w)) + advice);
  return {};
}

// The template that applies to this repository under the loaded configuration, rendered.
Result<fs::path> templated_path(const git::Repository& repo, const qv::config::UserConfig& config,
                                const std::string& branch) {
  return qv::config_expansion::format_worktree_path(qv::config_expansion::worktree_path_template_for(config, repo), repo,
                                                 branch);
}

// Both fields empty means a new branch without a base.
struct StartPoint {
  std::optional<std::string> base;
  // Set when the base is a request from this same repository; a fork's request or an ordinary name
  // leaves it empty.
  std::optional<TrackTarget> track;
};

std::string fetch_context(git::RefType type, uint32_t number, const std::string& remote) {
  return "Failed to fetch " + app_error::style::bold(remote_ref::display_reference(type, number)) + " from " + remote;
}

// A `--base` that names a pull or merge request: its commit is fetched here, since it must
// exist before it can serve as a start point.
Result<StartPoint> base_from_request(const git::Repository& repo, const remote_ref::RemoteRef& ref) {
  QV_TRY(remote_ref::RemoteRefInfo info, look_up_request(repo, ref, "base "));
  if (!info.is_cross_repo) {
    QV_TRY_VOID(fetch_target(repo, info));
    QV_TRY(std::string remote, remote_ref::fetch_remote_ref(repo, info));
    // A local branch of that name is preferred as the base, otherwise the tracking branch just
    // fetched is used, such as origin/fix. The tracking target is the remote branch in both cases.
    QV_TRY(bool local, git::rev_parse_commit(repo, info.source_branch));
    std::string base = local ? info.source_branch : remote + "/" + info.source_branch;
    return StartPoint{base, TrackTarget{remote, info.source_branch}};
  }
  QV_TRY(std::string remote, remote_ref::fetch_remote_ref(repo, info));
  QV_TRY_VOID(repo.current_worktree()
                  .run_command_output({"fetch", "--", remote, remote_ref::fetch_refspec_message(ref.ref_type, ref.number)})
                  .context(fetch_context(ref.ref_type, ref.number, remote)));
  // FETCH_HEAD is read straight after the fetch, because the next fetch overwrites it. Keeping the
  // commit id rather than the ref pins the base to what was fetched here.
  QV_TRY(std::string head, repo.run_git({"rev-parse", "FETCH_HEAD"})
                               .context("Failed to resolve FETCH_HEAD to a commit SHA"));
  return StartPoint{std::string(utils::trim(head)), std::nullopt};
}

// The start point of `--create` with `--base`, resolved before the new name is validated.
Result<StartPoint> resolve_base(const git::Repository& repo, const std::string& raw) {
  // Request references are tried first; anything else goes through worktree name expansion before
  // git is asked about it.
  if (auto ref = parse_remote_ref(raw)) return base_from_request(repo, *ref);
  QV_TRY(git::ExpandedName expanded, git::resolve_worktree_name(repo, raw));
  std::string base = expanded.name;
  QV_TRY(bool commit, git::rev_parse_commit(repo, base));
  if (!commit) {
    QV_TRY(std::vector<std::string> remotes, repo.branch(base).remotes_with_branch());
    // A name found on exactly one remote is qualified with it, so feature becomes origin/feature.
    // With two or more remotes the choice would be ambiguous, and none is picked.
    if (remotes.size() == 1) {
      base = remotes.front() + "/" + base;
    } else if (expanded.is_argument) {
      // As a last resort the argument is read as a path to a worktree, whose branch becomes the
      // base. A detached worktree has no branch and leaves the name unchanged.
      QV_TRY(auto found, git::worktree_at_path(repo, path::resolve_user_path(fs::path(base))));
      if (found && found->second) base = *found->second;
    }
  }
  // Asked again because the name may have been rewritten above; the error then quotes the final
  // form, not the one typed.
  QV_TRY(bool names_commit, git::rev_parse_commit(repo, base));
  if (!names_commit) return Error::of(GitError(GitError::ReferenceNotFound{base, std::string("--base")}));
  return StartPoint{base, std::nullopt};
}

// Written while the start-up batch runs, taken by planning (a run that ends before leaves
// its git child to finish alone).
git::PendingCheck* g_default_branch_check = nullptr;

// Whether a worktree the handle lists has `branch` checked out at a commit, which the branch
// then names.
bool listed_at_commit(const git::Repository& repo, const std::string& branch) {
  // A listing that fails counts as "not seen", which merely means git is asked directly.
  auto worktrees = git::list_worktrees(repo);
  return worktrees && git::listed_branch_tip(**worktrees, branch).has_value();
}

// Whether the stored default branch names a commit, asked beside the other planning
// queries; a default branch not stored yet is worked out (perhaps from the remote) only
// when the plan gets that far, as before.
struct DefaultBranchProbe {
  // Stays empty when `--base` was given or no default branch is stored.
  std::optional<std::string> name;
  // Empty means not asked yet; an error held inside is a question that was asked and failed.
  std::optional<Result<bool>> names_commit;
};

Result<CreateMethod> plan_new_branch(const git::Repository& repo, const std::string& name,
                                     const std::optional<std::string>& base) {
  DefaultBranchProbe probe;
  if (!base) probe.name = git::stored_default_branch(repo);
  // A branch checked out at a commit in an already known listing needs no rev-parse. The listing
  // is not fetched for this alone, hence the test that it is known.
  if (probe.name && git::worktree_list_known(repo) && listed_at_commit(repo, *probe.name)) probe.names_commit = true;
  // The same question asked at start-up already, from the same directory.
  std::unique_ptr<git::PendingCheck> asked(std::exchange(g_default_branch_check, nullptr));
  // The answer from start-up is kept only if it asked exactly this question in this directory.
  // With `--base` there is no probe name, so it is dropped.
  if (asked && !(probe.name && asked->args() == git::rev_parse_commit_args(*probe.name) && asked->dir() == repo.path()))
    asked.reset();
  StartPoint start;
  {
    // The worktree list serves the occupied-path check after planning; these git processes
    // answer independent questions, so they run together (the list is usually known from
    // start-up already).
    std::optional<std::jthread> worktrees;
    // The threads join when this block ends, early error returns included, so the locals they
    // capture by reference outlive them. The result is ignored here, as the later path check asks
    // for the list itself.
    if (!git::worktree_list_known(repo)) worktrees.emplace([&] { (void)git::list_worktrees(repo); });
    std::optional<std::jthread> default_commit;
    // The thread writes names_commit, so nothing may read it before the block has closed and the
    // thread has joined.
    if (probe.name && !asked && !probe.names_commit) default_commit.emplace([&] { probe.names_commit = git::rev_parse_commit(repo, *probe.name); });
    if (base) {
      QV_TRY(start, resolve_base(repo, *base));
    }
    git::Branch branch = repo.branch(name);
    QV_TRY_VOID(branch.validate_name());
    QV_TRY(git::NewNameFacts facts, git::new_name_facts(branch));
    // An existing local branch ends the plan, while one that exists just on a remote brings a
    // warning and the new branch is still planned from the base.
    if (facts.local) return Error::of(GitError(GitError::BranchAlreadyExists{name}));
    if (const auto& remotes = facts.remotes; !remotes.empty()) {
      output::eprintln(styling::warning_message("Branch " + styling::bold(name) + " exists on remote (" +
                                                remotes.front() + "/" + name +
                                                "); creating new branch from base instead"));
      // By the time the user acts on the hint the new branch exists, so it has to be removed
      // first. Running the removal in the foreground makes the && wait until it has finished.
      auto remove = path::ShellCommand::qv().args({"remove", "--foreground"}).operands({name});
      auto again = path::ShellCommand::qv().arg("switch").operands({name});
      output::eprintln(styling::hint_message("To switch to the remote branch, delete this branch and run without " +
                                             styling::underline("--create") + ": " + styling::underline(remove) +
                                             " && " + styling::underline(again)));
    }
  }
  // Waits for the start-up process only now, after the other queries have run, and only if the
  // listing did not answer already.
  if (asked && !probe.names_commit) probe.names_commit = asked->answer();
  if (!base) {
    // A default branch that cannot be determined leaves the new branch without a base.
    if (auto default_branch = git::resolve_branch_name(repo, std::nullopt)) {
      // The early answer counts only if the resolved default branch has the name that was probed;
      // otherwise git is asked anew about the resolved one.
      Result<bool> commit = probe.name == *default_branch && probe.names_commit ? std::move(*probe.names_commit)
                                                                               : git::rev_parse_commit(repo, *default_branch);
      QV_TRY(bool names_commit, std::move(commit));
      // A default branch without a commit, as in a repository with no commits yet, leaves the base
      // empty instead of failing.
      if (names_commit) start.base = *default_branch;
    }
  }
  return CreateMethod{CreateMethod::Regular{true, start.base, start.track}};
}

Result<void> check_branch_exists(const git::Repository& repo, const std::string& name) {
  QV_TRY(bool exists, repo.branch(name).exists());
  if (exists) return {};
  // A name git would not accept as a branch cannot be a missing branch, so it is reported as an
  // unmatched worktree selector. A valid name gets the fuller error with the age of the last
  // fetch.
  if (!git::is_valid_branch_name(name)) return Error::of(GitError(GitError::WorktreeSelectorNotFound{name}));
  return Error::of(GitError(GitError::BranchNotFound{name, true, last_fetch_ago(repo), git::detect_forge_platform(repo)}));
}

// Whether anything, a dangling symbolic link included, sits at the path.
Result<bool> entry_exists(const fs::path& p) {
  struct stat st{};
  // lstat does not follow links, which is how a dangling one is seen. ENOTDIR also means nothing
  // is there, as for /src/file/x where /src/file is a regular file; other errors, such as denied
  // access, are returned rather than read as a free path.
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return utils::os_error(errno).context("Failed to check " + display(p));
}

// Step 11 of planning: what sits at the planned path.
Result<bool> check_occupied_path(const git::Repository& repo, const std::string& branch, const fs::path& target,
                                 bool create_branch, bool from_path_flag, bool clobber) {
  // Registered worktrees are judged first. One still on disk is an occupied path; one whose
  // directory is gone gets the error for a branch without its worktree.
  QV_TRY(auto occupant, git::worktree_at_path(repo, target));
  if (occupant) {
    QV_TRY(bool exists, git::repository::worktrees::path_exists(occupant->first));
    if (exists) return Error::of(GitError(GitError::WorktreePathOccupied{branch, target, occupant->second}));
    return Error::of(GitError::for_branch_without_worktree(occupant->first, occupant->second.value_or(branch)));
  }
  QV_TRY(bool exists, entry_exists(target));
  if (!exists) return false;
  QV_TRY(RepositoryPlaces places, repository_places(repo));
  // This comes before the clobber test, so clobbering cannot reach anything inside the git
  // directory or a worktree.
  if (auto inside = protecting_place(places, target)) {
    std::string where =
        path::same_path(*inside, places.git_dir) ? "the repository's git directory @ " : "the worktree @ ";
    return Error::msg("Directory already exists: " + app_error::style::bold(display(target)) + ", inside " + where +
                      app_error::style::bold(display(*inside)) +
                      "; qv does not move aside or remove anything there: remove it yourself, or choose another "
                      "worktree-path");
  }
  // True tells the plan that something must be cleared from the path; nothing is touched here.
  // False, returned above, means the path is free.
  if (clobber) return true;
  return Error::of(GitError(GitError::WorktreePathExists{branch, target, create_branch, from_path_flag}));
}

}  // namespace

void start_default_branch_check(const cli::SwitchArgs& args) {
  // The default branch matters only for `--create` without `--base`, and a check already running
  // is not started twice.
  if (!args.create || args.base || g_default_branch_check) return;
  const fs::path here = path::base_directory_or_dot();
  // Both known without asking git again, or nothing is started.
  if (!git::git_common_dir_cache().get(here) || !git::config_snapshot_cache().get(here)) return;
  auto repo = git::Repository::at(here);
  if (!repo) return;
  auto name = git::stored_default_branch(*repo);
  if (!name) return;
  // Adopting the listing fetched ahead can settle the question without a process: a default branch
  // checked out at a commit needs no check.
  if (const Result<std::string>* listing = prefetched_worktree_listing(); listing && *listing) {
    git::adopt_worktree_listing(*repo, **listing);
    if (listed_at_commit(*repo, *name)) return;
  }
  // The arguments come from the same helper that plan_new_branch compares against, so the answer
  // is recognised there. Ownership passes to plan_new_branch, or to forget_default_branch_check
  // when planning does not take it.
  g_default_branch_check = new git::PendingCheck(*repo, git::rev_parse_commit_args(*name));
}

// The pointer is cleared as it is taken, and deleting null does nothing, so this may be called
// when no check was started or planning has already claimed it.
void forget_default_branch_check() { delete std::exchange(g_default_branch_check, nullptr); }

// An argument that resolved to a worktree ends early as an Existing plan. Otherwise the branch and
// its creation method are fixed first, then the path, which depends on the branch, then the checks
// on that path, and a Create plan is returned.
Result<SwitchPlan> resolve_switch_target(const git::Repository& repo, const ResolvedArgument& argument, bool create,
                                         const std::optional<std::string>& base,
                                         const std::optional<std::string>& path, bool clobber,
                                         const qv::config::UserConfig& config) {
  std::optional<SwitchSource> source = read_source(repo);
  std::optional<std::string> base_value = base;
  if (base_value && !create) {
    output::eprintln(styling::warning_message("--base flag is only used with --create, ignoring"));
    base_value.reset();
  }
  std::optional<fs::path> explicit_target;
  if (path) {
    // Worked out before the argument is looked at, so an unusable `--path` fails even when the
    // worktree already exists.
    QV_TRY(explicit_target, explicit_path(*path));
  }

  if (const auto* wt = std::get_if<ResolvedArgument::Worktree>(&argument.value)) {
    std::string name = wt->branch ? *wt->branch : path::name_label(wt->path);
    QV_TRY(bool missing, git::is_stale_worktree_path(repo, wt->path));
    if (missing) return Error::of(GitError::for_branch_without_worktree(wt->path, name));
    // Naming the worktree's own location is accepted; a different one is an error, because
    // switching does not move a worktree.
    if (explicit_target && !path::same_path(*explicit_target, wt->path))
      return Error::msg(app_error::style::bold(name) + " already has a worktree @ " +
                        app_error::style::bold(display(wt->path)) + ", not " +
                        app_error::style::bold(display(*explicit_target)) + "; to switch to it, run without " +
                        app_error::style::bold("--path"));
    // If the path cannot be canonicalised, the recorded one is used as it stands.
    fs::path canonical = path::canonicalize(wt->path).value_or(wt->path);
    return SwitchPlan{SwitchPlan::Existing{canonical, wt->branch, source}};
  }

  // The Worktree case has returned above, so the variant is expected to hold a Branch; std::get
  // would throw otherwise.
  const std::string& name = std::get<ResolvedArgument::Branch>(argument.value).name;
  std::optional<PrInfo> pr;
  CreateMethod method{CreateMethod::Regular{}};
  std::string branch = name;
  // A forge argument brings its own branch and method, which replace the typed name, so create and
  // the base play no part in it.
  if (argument.forge) {
    pr = PrInfo{argument.forge->pr_url, argument.forge->pr_number};
    method = argument.forge->method;
    branch = argument.forge->branch;
  } else if (create) {
    QV_TRY(method, plan_new_branch(repo, branch, base_value));
  }

  fs::path target;
  if (explicit_target) {
    target = *explicit_target;
  } else {
    QV_TRY(target, templated_path(repo, config, branch));
  }
  if (explicit_target) {
    QV_TRY_VOID(check_path_outside_repository(repo, *explicit_target));
  } else {
    QV_TRY(RepositoryPlaces places, repository_places(repo));
    // If core.bare cannot be read, the repository is treated as not bare, which keeps the stricter
    // rule against paths inside the git directory.
    auto bare = repo.config_value("core.bare");
    QV_TRY_VOID(check_computed_path(repo, places, target, bare && *bare && git::parse_bool(**bare)));
  }

  const CreateMethod::Regular* regular = method.regular();
  // Only a plain switch must name an existing branch. A new branch was checked in plan_new_branch,
  // and a fork's branch is yet to be made from the fetched ref.
  if (regular && !regular->create_branch) QV_TRY_VOID(check_branch_exists(repo, branch));

  // Runs last, so trouble with the branch name is reported before trouble with what sits at the
  // path.
  QV_TRY(bool clobber_planned, check_occupied_path(repo, branch, target, regular && regular->create_branch,
                                                   explicit_target.has_value(), clobber));
  return SwitchPlan{SwitchPlan::Create{branch, target, pr, source, method, clobber_planned}};
}

}  // namespace qv::commands::switch_
