/*
 * Gathers the variables that hook templates can use and turns configured commands into prepared
 * steps carrying them. `build_hook_context` looks up facts about the repository and worktree, then
 * lays the operation's own pairs over them; `ExtraVars` and `RemovalVars` produce such pairs.
 * `prepare_command` copies the resulting map into each command, and `expand_command_template` and
 * the printing functions work from such a map. A lookup that fails mostly just leaves its variable
 * out, so a template may meet an undefined name.
 */
#include "hooks/context.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config_expansion/expand.hpp"
#include "git/error.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "output/stream.hpp"
#include "path/name.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace fs = std::filesystem;

namespace {

// The text of a path as the command shell sees it.
std::string shell_form(const fs::path& path) { return path::to_posix_path(utils::utf8_lossy(path.native())); }

// No set means that the caller did not narrow the variables, so every one is looked up.
bool wants(const std::optional<NameSet>& referenced, std::string_view name) {
  return !referenced || referenced->count(name) > 0;
}

// Git ends its output with a newline, which must not end up inside a variable's value.
std::string trimmed(std::string_view text) { return std::string(utils::trim(text)); }

}  // namespace

// The fallback is static because a reference is returned: it has to outlive the call when no
// configuration is set.
const config::UserConfig& CommitContext::user_config() const {
  static const config::UserConfig defaults;
  return config ? *config : defaults;
}

// The selector is resolved from the current repository. If the target lies in another worktree,
// the repository is opened again there, so that `repo` and `worktree_path` of the context agree.
Result<CommitContext> CommitContext::open(const config::UserConfig& config, std::string_view selector, bool yes) {
  QV_TRY(git::Repository current, git::Repository::current());
  QV_TRY(git::WorktreeAt target, git::resolve_worktree_or_branch(current, selector));
  QV_TRY(bool same, git::worktree_containing(current, target.first));
  // `current` may be moved from only now, after both lookups that use it.
  git::Repository repo = std::move(current);
  if (!same) {
    QV_TRY(repo, git::Repository::at(target.first));
  }
  // The context keeps a pointer to `config`, so the caller's configuration must outlive it.
  return CommitContext{.repo = std::move(repo),
                       .branch = std::move(target.second),
                       .worktree_path = std::move(target.first),
                       .config = &config,
                       .yes = yes};
}

// A context without a branch is reported as a detached HEAD, with `action` naming what needed the
// branch.
Result<std::string> CommitContext::require_branch(std::string_view action) const {
  if (branch) return *branch;
  return Error::of(git::GitError(git::GitError::DetachedHead{std::string(action), std::nullopt}));
}

// A failed identifier lookup is not an error here: the configuration is then resolved without a
// project.
config::ResolvedConfig CommitContext::resolved_config() const {
  auto identity = repo.project_identifier();
  return user_config().resolved(identity ? std::optional(*identity) : std::nullopt);
}

std::string path_name_or_unknown(const fs::path& path) { return path::last_component_name(path).value_or("unknown"); }

// Only a missing worktree root is an error. `referenced` narrows just the lookups guarded by
// `wants`; names, paths and the remote's owner are filled in regardless. The order matters:
// `extra` is written last and so replaces looked-up values.
Result<HookContext> build_hook_context(const CommitContext& ctx, const VarPairs& extra,
                                       const std::optional<NameSet>& referenced) {
  const git::Repository& repo = ctx.repo;
  QV_TRY(fs::path root, repo.worktree_root());

  HookContext out;
  out["repo"] = path_name_or_unknown(root);
  if (ctx.branch) out["branch"] = *ctx.branch;
  out["worktree_name"] = path_name_or_unknown(ctx.worktree_path);
  out["repo_path"] = shell_form(root);
  out["worktree_path"] = shell_form(ctx.worktree_path);

  if (auto parts = git::primary_remote_url_parts(repo)) {
    out["owner"] = parts->owner;
    out["remote_repo"] = parts->repo;
  }

  if (wants(referenced, "default_branch")) {
    trace::emit::SpanGuard span("var_default_branch");
    if (auto branch = repo.default_branch()) out["default_branch"] = *branch;
  }
  if (wants(referenced, "primary_worktree_path")) {
    trace::emit::SpanGuard span("var_primary_worktree");
    // Two things can be missing: the lookup may fail, or it may succeed and find no primary
    // worktree. Either way the variable stays unset.
    if (auto primary = git::primary_worktree(repo); primary && *primary)
      out["primary_worktree_path"] = shell_form(**primary);
  }
  // Both variables need the full hash, so one lookup serves them and is skipped only when neither
  // is wanted.
  bool want_commit = wants(referenced, "commit"), want_short = wants(referenced, "short_commit");
  if (want_commit || want_short) {
    trace::emit::SpanGuard span("var_commit");
    std::optional<std::string> commit;
    if (ctx.branch) {
      // The branch is resolved by name, not through the worktree's HEAD. `--verify` demands a
      // single object, and `--end-of-options` keeps a branch name starting with a dash from being
      // read as an option.
      if (auto sha = repo.run_git({"rev-parse", "--verify", "--end-of-options", *ctx.branch})) {
        std::string text = trimmed(*sha);
        if (!text.empty()) commit = std::move(text);
      }
    } else {
      // Without a branch the worktree's own HEAD supplies the commit.
      commit = git::WorkingTree(ctx.worktree_path, repo).head_sha();
    }
    if (commit) {
      if (want_short) {
        // A failure to shorten leaves out `short_commit` alone; `commit` is still set below.
        if (auto short_sha = git::head_short_sha(repo, *commit)) out["short_commit"] = trimmed(*short_sha);
      }
      if (want_commit) out["commit"] = *commit;
    }
  }
  bool want_remote = wants(referenced, "remote"), want_url = wants(referenced, "remote_url"),
       want_upstream = wants(referenced, "upstream");
  if (want_remote || want_url || want_upstream) {
    trace::emit::SpanGuard span("var_remote");
    // All three variables hang on the primary remote: without one, `upstream` is left out too,
    // even if the branch has one configured.
    if (auto remote = git::primary_remote(repo)) {
      if (want_remote) out["remote"] = *remote;
      if (want_url) {
        if (auto url = git::remote_url(repo, *remote)) out["remote_url"] = *url;
      }
      if (want_upstream && ctx.branch) {
        // The lookup must succeed, the local branch must exist and it must have an upstream before
        // the value is read.
        if (auto local = git::local_branch_ref(repo, *ctx.branch); local && *local && (*local)->upstream)
          out["upstream"] = *(*local)->upstream;
      }
    }
  }

  out["cwd"] = shell_form(ctx.worktree_path);
  // The operation's values win over those above, and for a repeated name the last pair wins. With
  // the context at /a and an extra `worktree_path` of /b, the template sees /b there, while `cwd`
  // stays /a unless `extra` names it as well.
  for (const auto& [name, value] : extra) out[name] = value;
  return out;
}

// The context is built once, so the git lookups run once per call however many commands there are;
// each command then gets its own copy.
Result<std::vector<PipelineStep>> prepare_command(const config::CommandConfig& commands, const CommitContext& ctx,
                                                  const VarPairs& extra, HookType hook_type, HookSource source) {
  QV_TRY(HookContext base, build_hook_context(ctx, extra));
  // Assigned after the extras, so it replaces an extra of that name. The arguments below work the
  // other way round: `try_emplace` keeps a value the caller passed and fills in an empty list only
  // when there is none.
  base["hook_type"] = std::string(errors::display_name(hook_type));
  base.try_emplace(std::string(config_expansion::kArgsKey), "[]");

  std::string type_name(errors::display_name(hook_type));
  std::string source_name(errors::display_name(source));
  auto prepared = [&](const config::CommandEntry& entry) {
    PreparedCommand command;
    command.name = entry.name;
    command.template_ = entry.template_;
    command.context = base;
    // `hook_name` goes into the command's own copy, so it never leaks into an unnamed neighbour. A
    // project pre-commit command named lint gets the template name "pre-commit project:lint", an
    // unnamed one "pre-commit project hook".
    if (entry.name) {
      command.context["hook_name"] = *entry.name;
      command.template_name = fmt::format("{} {}:{}", type_name, source_name, *entry.name);
    } else {
      command.template_name = fmt::format("{} {} hook", type_name, source_name);
    }
    command.label = utils::scoped_label(source_name, entry.name ? std::optional<std::string_view>(*entry.name)
                                                                : std::nullopt);
    return command;
  };

  std::vector<PipelineStep> out;
  out.reserve(commands.steps.size());
  // The shape of the configuration is kept: a single command stays a step of its own, and a
  // concurrent group stays one step with its commands in order.
  for (const auto& step : commands.steps) {
    if (const auto* single = std::get_if<config::CommandStep::Single>(&step.step)) {
      out.push_back(PipelineStep{PipelineStep::Single{prepared(single->command)}});
    } else {
      PipelineStep::Concurrent group;
      for (const auto& entry : step.commands()) group.commands.push_back(prepared(entry));
      out.push_back(PipelineStep{std::move(group)});
    }
  }
  return out;
}

// Like the other `with_` methods, this consumes the object and returns it by value. Calls can be
// chained on a temporary; a named object needs `std::move` and is left moved-from.
ExtraVars ExtraVars::with_target(std::string value) && {
  target = std::move(value);
  return std::move(*this);
}

// Both fields are overwritten, so passing none clears a value set earlier.
ExtraVars ExtraVars::with_base(std::optional<std::string> value, std::optional<std::string> worktree) && {
  base = std::move(value);
  base_worktree_path = std::move(worktree);
  return std::move(*this);
}

ExtraVars ExtraVars::with_commit(std::string value, std::string short_value) && {
  commit = std::move(value);
  short_commit = std::move(short_value);
  return std::move(*this);
}

// Sets the path and the name together so that they describe the same worktree; `to_pairs` also
// derives `worktree` from this path.
ExtraVars ExtraVars::with_worktree_path(const fs::path& path) && {
  worktree_path = shell_form(path);
  worktree_name = path_name_or_unknown(path);
  return std::move(*this);
}

ExtraVars ExtraVars::with_target_worktree_path(const fs::path& path) && {
  target_worktree_path = shell_form(path);
  return std::move(*this);
}

// The number is stored as decimal text, 42 as "42", because every pair carries a string. None
// clears an earlier value.
ExtraVars ExtraVars::with_pr(std::optional<uint64_t> number, std::optional<std::string> url) && {
  pr_number = number ? std::optional<std::string>(std::to_string(*number)) : std::nullopt;
  pr_url = std::move(url);
  return std::move(*this);
}

// What counts as the base depends on the outcome. For a created worktree it is the branch it was
// created from; for an existing one it is the place the switch started from, where an empty string
// means there is no value. `source_path` is taken as given, while the outcome's paths pass through
// `shell_form`.
ExtraVars ExtraVars::for_switch(const SwitchOutcome& outcome, const std::optional<std::string>& branch,
                                std::string_view source_branch, std::string_view source_path) {
  ExtraVars out;
  out.target_worktree_path = shell_form(outcome.worktree_path);
  if (branch) out.target = *branch;
  if (outcome.created) {
    if (outcome.base_branch) out.base = *outcome.base_branch;
    if (outcome.base_worktree_path) out.base_worktree_path = shell_form(*outcome.base_worktree_path);
  } else {
    if (!source_branch.empty()) out.base = std::string(source_branch);
    if (!source_path.empty()) out.base_worktree_path = std::string(source_path);
  }
  return out;
}

// Unset fields are omitted, so they do not hide what `build_hook_context` looked up. A field set
// to an empty string is still emitted and does replace it.
VarPairs ExtraVars::to_pairs() const {
  VarPairs out;
  auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) out.emplace_back(std::string(name), *value);
  };
  add("base", base);
  add("base_worktree_path", base_worktree_path);
  add("target", target);
  add("target_worktree_path", target_worktree_path);
  add("worktree_path", worktree_path);
  // The same value under a second name, so that both spellings follow an override.
  add("worktree", worktree_path);
  add("worktree_name", worktree_name);
  add("commit", commit);
  add("short_commit", short_commit);
  add("pr_number", pr_number);
  add("pr_url", pr_url);
  return out;
}

RemovalVars removal_vars(const fs::path& removed, const std::optional<std::string>& commit,
                         const fs::path& destination, const git::Repository& repo) {
  RemovalVars out;
  out.worktree_path = shell_form(removed);
  out.worktree_name = path_name_or_unknown(removed);
  out.target_worktree_path = shell_form(destination);
  // Without a commit, both hash fields keep their defaults.
  if (commit && !commit->empty()) {
    out.commit = *commit;
    auto short_sha = git::head_short_sha(repo, *commit);
    std::string text = short_sha ? trimmed(*short_sha) : std::string();
    // If the hash cannot be shortened, the full one is used, so `short_commit` is filled whenever
    // `commit` is.
    out.short_commit = text.empty() ? *commit : text;
  }
  // The target is the branch checked out at the destination; when there is none,
  // `removal_hook_vars` leaves the variable out.
  out.target = git::WorkingTree(destination, repo).branch();
  return out;
}

// The first six pairs are emitted even when a hash is empty. Passed as extras, they replace the
// values looked up for the context's worktree, so the hook sees those of the removed one.
VarPairs removal_hook_vars(const RemovalVars& vars, const std::optional<std::string>& removed_branch) {
  VarPairs out{
      {"worktree_path", vars.worktree_path},
      {"worktree", vars.worktree_path},
      {"worktree_name", vars.worktree_name},
      {"commit", vars.commit},
      {"short_commit", vars.short_commit},
      {"target_worktree_path", vars.target_worktree_path},
  };
  if (vars.target) out.emplace_back("target", *vars.target);
  if (removed_branch) out.emplace_back("branch", *removed_branch);
  return out;
}

Result<std::string> expand_command_template(std::string_view template_text, const HookContext& context,
                                            const git::Repository& repo, std::string_view template_name) {
  // The context is copied into the expander's own map type; the two mode flags are fixed here, so
  // callers cannot expand with different settings.
  config_expansion::TemplateContext vars(context.begin(), context.end());
  config_expansion::ExpandMode mode{template_name, /*shell=*/true, /*literal_vars=*/true};
  return config_expansion::expand_template(template_text, vars, mode, repo);
}

// The operation's variables are inserted between the worktree part of the common names and the
// rest. With common names a, b, c, a worktree count of 2 and one operation variable x, the order
// is a, b, x, c, then the two hook names. The count must not exceed the length of `kCommonVars`.
std::vector<std::string> hook_template_var_names(HookType hook_type) {
  using config_expansion::kCommonVars;
  using config_expansion::kWorktreeVarCount;
  std::vector<std::string> names(std::begin(kCommonVars), std::begin(kCommonVars) + kWorktreeVarCount);
  for (auto var : errors::hook_row(hook_type).vars) names.emplace_back(errors::operation_var_name(var));
  names.insert(names.end(), std::begin(kCommonVars) + kWorktreeVarCount, std::end(kCommonVars));
  names.insert(names.end(), {"hook_type", "hook_name"});
  return names;
}

std::string format_hook_template_vars(HookType hook_type, const HookContext& context) {
  config_expansion::TemplateContext values(context.begin(), context.end());
  // The shared block masks the credentials of URLs in every value.
  return config_expansion::format_template_vars(hook_template_var_names(hook_type), values, std::nullopt);
}

// Without an announcement nothing is printed. Otherwise the whole block is built first and written
// in one call. Secrets are masked in the raw text, before escaping can alter the characters the
// masking has to recognize.
void print_template_vars(const PreparedCommand& command, const std::optional<StepAnnouncement>& announcement,
                         HookSource source, std::string_view expanded) {
  if (!announcement) return;
  std::string type_name(errors::display_name(announcement->hook_type));
  std::string text = "Running " + type_name + " ";
  if (command.name)
    text += styling::bold(utils::escape_for_display(command.label));
  else
    text += std::string(errors::display_name(source)) + " hook";
  if (announcement->path) text += " @ " + styling::bold(path::format_path_for_terminal(*announcement->path));

  std::string out;
  if (logging::verbosity() >= 1) {
    out += styling::info_message(styling::bold(type_name) + " template variables:") + "\n";
    out += styling::format::format_with_gutter(format_hook_template_vars(announcement->hook_type, command.context));
    // Makes sure that the progress line starts on a line of its own, whether or not the gutter
    // text ended with a newline.
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  out += styling::progress_message(text) + "\n";
  // The text comes from configuration (a project's too): no control sequence reaches the terminal.
  out += styling::format::format_bash_with_gutter(utils::escape_for_display(logging::mask_secrets(expanded)));
  // `eprintln` ends the line itself, so a trailing newline kept here would show up as a blank
  // line.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  output::eprintln(out);
}

}  // namespace qv::hooks
