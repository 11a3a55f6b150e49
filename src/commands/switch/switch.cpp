/*
 * Carries a switch from its parsed arguments to its printed outcome. handle_switch loads the
 * configuration, opens the repository and packs both with the flags into a SwitchRequest;
 * switch_worktree then takes that request through resolving, planning, hook approval, creation and
 * finish. A failing step returns its error at once, and the checks on templates stand before
 * create_worktree so that a bad one leaves nothing behind. The only state shared between calls is
 * the prefetched worktree listing, which the start-up query's callback fills and handle_switch
 * consumes, so the query has to finish before handle_switch starts.
 */
#include "commands/switch/switch.hpp"

#include "commands/switch/execute.hpp"
#include "commands/switch/finish.hpp"
#include "commands/switch/forge_target.hpp"
#include "commands/switch/path_offer.hpp"
#include "config_expansion/checks.hpp"
#include "config_expansion/context.hpp"
#include "config/loading/project_match.hpp"
#include "errors/overloaded.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/recover.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/approval.hpp"
#include "hooks/context.hpp"
#include "hooks/foreground.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/base_directory.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"

namespace qv::commands::switch_ {
namespace {

using errors::overloaded;
using git::GitError;
using qv::hooks::HookSource;
using qv::hooks::HookType;
namespace expansion = qv::config_expansion;

// The forge field stays empty here; resolve_switch_argument fills it in for its callers.
ResolvedArgument worktree_or_branch(const std::optional<std::filesystem::path>& worktree, std::string branch) {
  if (worktree) return ResolvedArgument{ResolvedArgument::Worktree{*worktree, std::move(branch)}, std::nullopt};
  return ResolvedArgument{ResolvedArgument::Branch{std::move(branch)}, std::nullopt};
}

// The branch's worktree when one has it checked out, else the branch.
Result<ResolvedArgument> resolve_branch_target(const git::Repository& repo, std::string branch) {
  QV_TRY(auto worktree, git::worktree_for_branch(repo, branch));
  return worktree_or_branch(worktree, std::move(branch));
}

Error resolution_error(Error error) { return std::move(error).context("Failed to resolve branch name"); }

// With `create` the target is only expanded to a name, and no worktree or existing branch is
// looked for. Otherwise an existing worktree wins, then a local branch, then the local name of a
// remote branch.
Result<ResolvedArgument> resolve_argument(const git::Repository& repo, std::string_view target, bool create) {
  if (create) {
    auto expanded = git::resolve_worktree_name(repo, target);
    if (!expanded) return resolution_error(std::move(expanded).error());
    return ResolvedArgument{ResolvedArgument::Branch{expanded->name}, std::nullopt};
  }
  auto found = git::resolve_worktree_arg(repo, target);
  if (!found) return resolution_error(std::move(found).error());
  const git::ResolvedWorktree& resolved = *found;
  if (const auto* w = std::get_if<git::ResolvedWorktree::Worktree>(&resolved.value))
    return ResolvedArgument{ResolvedArgument::Worktree{w->path, w->branch}, std::nullopt};
  // A directory that is no worktree is an error here, not a branch name to try.
  if (const auto* d = std::get_if<git::ResolvedWorktree::Directory>(&resolved.value))
    return Error::of(GitError(GitError::WorktreeNotFoundAtPath{d->path}));
  std::string name = std::get<git::ResolvedWorktree::BranchOnly>(resolved.value).branch;
  // The full refs/heads/ prefix limits the lookup to local branches. It comes before the remote
  // lookup so that a local branch really called "origin/feature" keeps its whole name instead of
  // being cut to "feature".
  QV_TRY(bool local, git::rev_parse_commit(repo, "refs/heads/" + name));
  if (local) return ResolvedArgument{ResolvedArgument::Branch{name}, std::nullopt};
  // "origin/feature" names the remote branch; its local name is what gets a worktree.
  if (auto local_name = git::branch_of_remote_ref(repo, name)) return resolve_branch_target(repo, *local_name);
  // Neither a local branch nor a remote one: the name goes on unchanged, and no error is raised at
  // this point.
  return ResolvedArgument{ResolvedArgument::Branch{name}, std::nullopt};
}

std::string posix_text(const std::filesystem::path& p) { return path::to_posix_path(p.string()); }

// The variables of the pre-switch hooks: where the switch starts and where it goes.
qv::hooks::ExtraVars pre_switch_vars(const git::Repository& repo, const ResolvedArgument& argument) {
  git::WorkingTree here = repo.current_worktree();
  std::optional<std::string> base = here.branch();
  auto root = here.root_checked();
  std::optional<std::string> base_path;
  // An unreadable root is no failure here; the hooks then get the base without a path.
  if (root) base_path = posix_text(*root);
  qv::hooks::ExtraVars vars = qv::hooks::ExtraVars{}.with_base(base, base_path);
  if (auto target = argument.branch_name()) vars = std::move(vars).with_target(*target);
  if (argument.forge) vars = std::move(vars).with_pr(argument.forge->pr_number, argument.forge->pr_url);
  if (const auto* w = std::get_if<ResolvedArgument::Worktree>(&argument.value)) {
    vars = std::move(vars).with_target_worktree_path(w->path).with_worktree_path(w->path);
    // A detached worktree has no branch to offer as target, so the commit identifies it. Both the
    // full and the short id must be readable, otherwise neither is set.
    if (!w->branch) {
      auto sha = git::WorkingTree(w->path, repo).head_sha();
      auto short_sha = sha ? git::head_short_sha(repo, *sha) : Result<std::string>(Error::msg("no HEAD"));
      if (sha && short_sha) vars = std::move(vars).with_commit(*sha, *short_sha);
    }
  }
  return vars;
}

// The pre-switch hooks in the invoking worktree; true when a command ran.
Result<bool> run_pre_switch(const SwitchRequest& request, const ResolvedArgument& argument) {
  const git::Repository& repo = request.repository;
  // The two fields describe different places: the branch is the one being switched to, while the
  // path is the worktree the command was started in.
  qv::hooks::CommitContext ctx{.repo = repo, .branch = argument.branch_name(),
                               .worktree_path = repo.current_worktree().path(), .config = &request.config};
  ctx.yes = request.options.yes;
  QV_TRY(bool approved, qv::hooks::approve_hook_type(ctx, {HookType::PreSwitch}, {}));
  // Declining is no error. The caller reads false as "nothing ran", keeps its resolved argument
  // and goes on switching.
  if (!approved) return false;
  return qv::hooks::run_blocking_hooks(ctx, HookType::PreSwitch, pre_switch_vars(repo, argument).to_pairs(), false);
}

// Every approved hook command that will run later, checked as a template of its type; those
// that read `vars` are left to the run, since their values are stored at run time.
Result<void> check_hook_templates(const git::Repository& repo, const std::vector<qv::hooks::CollectedHookEntry>& entries,
                                  const std::vector<HookType>& types) {
  // The types form the outer loop, so the first error reported follows the order of `types`, not
  // that of the entries.
  for (HookType type : types)
    for (const auto& entry : entries) {
      if (entry.hook_type != type) continue;
      for (const auto& [source, commands] : entry.commands)
        for (const auto& step : commands.steps)
          for (const auto& command : step.commands()) {
            std::string label = expansion::hook_command_label(type, source, command);
            // Quoting is checked before the `vars` test below, so templates that read `vars` get
            // this check too and skip only the validation.
            QV_TRY_VOID(expansion::check_shell_quoting(command.template_, label));
            if (expansion::template_references_var(command.template_, "vars")) continue;
            QV_TRY_VOID(
                expansion::validate_scope_template(command.template_, expansion::TemplateScope::of(type), repo, label));
          }
    }
  return ok();
}

// Written by the start-up batch before dispatch.
std::optional<Result<std::string>> g_prefetched_worktrees;

Result<void> print_outcome(const SwitchResult& result) {
  return output::json::print_json(output::json::to_json(switch_outcome(result).to_json(result.branch())));
}

}  // namespace

// Trailing arguments alone make no suggestion: with neither a path nor an execute template the
// result is none, whatever `execute_args` holds. With path "../wt" and no template, the extra
// flags are "--path" and "../wt".
std::optional<errors::SwitchSuggestionCtx> switch_suggestion(const std::optional<std::string>& path,
                                                             const std::optional<std::string>& execute,
                                                             const std::vector<std::string>& execute_args) {
  errors::SwitchSuggestionCtx ctx;
  if (path) ctx.extra_flags.insert(ctx.extra_flags.end(), {"--path", *path});
  if (execute) ctx.extra_flags.insert(ctx.extra_flags.end(), {"--execute", *execute});
  if (ctx.extra_flags.empty()) return std::nullopt;
  ctx.trailing_args = execute_args;
  return ctx;
}

git::StartupQuery worktree_list_query() {
  // The Result is stored as it arrives, so a failed listing also counts as prefetched and its
  // error is passed on.
  return git::worktree_listing_query(path::base_directory_or_dot(),
                                     [](Result<std::string> listing) { g_prefetched_worktrees = std::move(listing); });
}

// The pointer leads into the global that handle_switch moves from and resets, so it must not be
// kept across that call.
const Result<std::string>* prefetched_worktree_listing() {
  return g_prefetched_worktrees ? &*g_prefetched_worktrees : nullptr;
}

git::NewBranchCheck new_branch_queries(const cli::SwitchArgs& args) {
  // The test for a missing branch has to stand before the dereferences. An empty check means there
  // is nothing to ask at start-up.
  if (!args.create || !args.branch || *args.branch == "HEAD" || !git::is_valid_branch_name(*args.branch)) return {};
  return git::new_branch_check_queries(path::base_directory_or_dot(), *args.branch);
}

Result<ResolvedArgument> resolve_switch_argument(const git::Repository& repo, std::string_view target, bool create,
                                                 const std::optional<ForgeTarget>& forge) {
  // A forge target replaces the typed argument: its local branch is looked up, and `target` and
  // `create` are ignored.
  Result<ResolvedArgument> resolved = forge ? resolve_branch_target(repo, forge->branch)
                                            : resolve_argument(repo, target, create);
  if (!resolved) return resolved;
  resolved->forge = forge;
  return resolved;
}

// The request is taken by value because step 4 may replace its repository handle.
Result<void> switch_worktree(SwitchRequest request) {
  // 1. A pull or merge request becomes a local branch before anything else.
  std::optional<ForgeTarget> forge;
  if (auto ref = parse_remote_ref(request.target)) {
    QV_TRY(ForgeTarget target, prepare_forge_target(request.repository, *ref, request.base.has_value(), request.create));
    forge = std::move(target);
  }
  // 2.
  QV_TRY(ResolvedArgument argument, resolve_switch_argument(request.repository, request.target, request.create, forge));
  // 3.
  if (auto branch = argument.branch_name())
    QV_TRY_VOID(offer_bare_repo_worktree_path(request.repository, request.config, *branch));
  // 4. A pre-switch command may create or check out the target: look again on fresh facts.
  bool pre_switch_ran = false;
  // After a removed directory there is no invoking worktree for these hooks to run in, so they are
  // skipped.
  if (request.run_hooks && !request.cwd_removed) {
    QV_TRY(bool ran, run_pre_switch(request, argument));
    pre_switch_ran = ran;
    if (ran) {
      // Answers gathered before the hook may be outdated now, so the default branch check is
      // dropped and the repository reopened before resolving again. The forge target is reused,
      // which avoids preparing the request a second time.
      forget_default_branch_check();
      QV_TRY(git::Repository reopened, git::Repository::at(request.repository.path()));
      request.repository = std::move(reopened);
      QV_TRY(ResolvedArgument again, resolve_switch_argument(request.repository, request.target, request.create, forge));
      argument = std::move(again);
    }
  }
  const git::Repository& repo = request.repository;
  // 5.
  std::string source_branch, source_path;
  // Read after the pre-switch hooks, so a checkout made by one of them counts as the source, and
  // before anything is created. Empty strings stand for a detached, unreadable or removed source.
  if (!request.cwd_removed) {
    git::WorkingTree here = repo.current_worktree();
    source_branch = here.branch().value_or("");
    if (auto root = here.root_checked()) source_path = posix_text(*root);
  }
  // 6.
  auto planned =
      resolve_switch_target(repo, argument, request.create, request.base, request.path, request.clobber, request.config);
  if (!planned) {
    Error error = std::move(planned).error();
    // Only an error whose outermost layer is a GitError can carry the suggestion; others are
    // returned as they are.
    if (request.suggestion && error.outermost<GitError>())
      return Error::of(GitError::with_switch_suggestion(*error.outermost<GitError>(), *request.suggestion));
    return error;
  }
  const SwitchPlan& plan = *planned;
  // 7.
  qv::hooks::CollectedHooks collected{request.config, std::nullopt, std::nullopt, {}};
  bool hooks_approved = false;
  // The start hooks belong to new worktrees only; switching to an existing one collects just the
  // post-switch hooks.
  std::vector<HookType> types = plan.creates()
                                    ? std::vector<HookType>{HookType::PreStart, HookType::PostStart, HookType::PostSwitch}
                                    : std::vector<HookType>{HookType::PostSwitch};
  if (request.run_hooks) {
    QV_TRY(auto for_repo, qv::hooks::CollectedHooks::for_repository(repo, request.config));
    collected = std::move(for_repo);
    qv::hooks::collect_hook_commands(collected, plan.worktree_path(), types);
    // Three results are possible: an error ends the switch, a list replaces the collected entries,
    // and none means the user declined.
    QV_TRY(auto approved, qv::hooks::approve_hooks(collected.entries, collected.project_identity, request.options.yes));
    if (approved) {
      collected.entries = std::move(*approved);
      hooks_approved = true;
    } else {
      // `collected` is handed to creation and finish in either case, so declined commands must be
      // removed from it.
      collected.entries.clear();
      output::eprintln(styling::info_message(plan.creates() ? "Commands declined, continuing worktree creation without hooks"
                                                            : "Commands declined, switching without hooks"));
    }
  }
  // 8. and 9. Nothing has been created yet.
  const SwitchOptions& options = request.options;
  if (options.execute) QV_TRY_VOID(check_execute_templates(repo, *options.execute, options.execute_args));
  if (hooks_approved) QV_TRY_VOID(check_hook_templates(repo, collected.entries, types));
  // 10.
  // Only the hooks and the `--execute` program read where the base is checked out.
  bool hook_vars_used = (hooks_approved && !collected.entries.empty()) || options.execute.has_value();
  // `hooks_approved` doubles as the permission to run pre-start hooks. If approval covered an
  // empty list and there is no `--execute`, `hook_vars_used` is false and the lookup of the base's
  // worktree is skipped.
  CreateWorktreeOutcome created = create_worktree(repo, plan, request.config, options.yes, hooks_approved, collected,
                                                  pre_switch_ran, hook_vars_used);
  if (!created.ok()) {
    // A result beside a failure means the worktree already exists, so JSON readers are told of it
    // before the error is returned.
    if (created.result && options.json) QV_TRY_VOID(print_outcome(*created.result));
    return std::move(created.status);
  }
  // The reference points into `created`, which must therefore live through the finish; its index
  // refresh thread is joined when this function returns.
  const SwitchResult& result = *created.result;
  // 11.
  std::optional<PrInfo> pr;
  if (argument.forge) pr = PrInfo{argument.forge->pr_url, argument.forge->pr_number};
  SwitchFinishContext finish{
      .repository = repo,
      .result = result,
      .options = options,
      .config = request.config,
      .source_branch = source_branch,
      .source_worktree_path = source_path,
      .pr = pr,
      .hooks_approved = hooks_approved,
      .approved_hooks = collected,
      .cwd_removed = request.cwd_removed,
  };
  // The status is held back, not returned at once, so that the JSON document can still be printed.
  Result<void> finished = finish_switch(finish);
  // 12. The document follows the finish, also a failed one.
  if (options.json) QV_TRY_VOID(print_outcome(result));
  return finished;
}

// `args.branch` must be set, since it is dereferenced without a test when the request is built.
Result<void> handle_switch(const cli::SwitchArgs& args, const SwitchInvocation& invocation) {
  auto loaded = qv::config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  auto recovered = git::recover::recover_deleted_cwd();
  // Being outside a repository is reported bare; other failures get the added context.
  if (!recovered && git::repository::outside_repository(recovered.error())) return std::move(recovered).error();
  if (!recovered) return std::move(recovered).error().context("Failed to switch worktree");
  auto [repo, cwd_removed] = std::move(*recovered);
  if (g_prefetched_worktrees) {
    // The listing was read for the original base directory, so it is not adopted when the
    // repository was reopened from an ancestor. It is cleared in both cases, which keeps a later
    // call from using an old listing.
    if (!cwd_removed) git::adopt_worktree_listing(repo, std::move(*g_prefetched_worktrees));
    g_prefetched_worktrees.reset();
  }

  bool change_dir = true;
  // `--cd` wins over `--no-cd`, either flag wins over the configuration, and without any setting
  // the directory is changed.
  if (args.cd) {
    change_dir = true;
  } else if (args.no_cd) {
    change_dir = false;
  } else {
    std::optional<qv::config::ProjectIdentity> identity;
    // A project that cannot be identified is no failure; the configuration is then resolved
    // without an identity.
    if (auto id = repo.project_identifier()) identity = std::move(*id);
    change_dir = loaded->resolved(identity).switch_.cd.value_or(true);
  }

  std::optional<std::string> path;
  if (args.path) path = args.path->string();
  // The repository and the configuration are moved into the request, so whatever reads them, such
  // as the `cd` setting above, has to come first.
  SwitchRequest request{
      .suggestion = switch_suggestion(path, args.execute, args.execute_args),
      .repository = std::move(repo),
      .config = std::move(*loaded),
      .target = *args.branch,
      .base = args.base,
      .path = path,
      .options = {.execute = args.execute,
                  .execute_args = args.execute_args,
                  .invoked_as = invocation.invoked_as,
                  .change_dir = change_dir,
                  .yes = invocation.yes,
                  .json = args.format == cli::OutputFormat::Json},
      .create = args.create,
      .clobber = args.clobber,
      .run_hooks = invocation.run_hooks,
      .cwd_removed = cwd_removed,
  };
  return switch_worktree(std::move(request));
}

}  // namespace qv::commands::switch_
