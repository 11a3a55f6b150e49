/*
 * Selects the hook commands configured by the user and the project, and either runs them or groups
 * them without running them. run_blocking_hooks loads both entries and passes them to
 * run_hook_commands, which has the whole selection filtered, prepared and checked before
 * execute_commands starts the first command. plan_hooks_of_type follows the same path up to the
 * selection, then appends it to the caller's groups. collect_hook_commands works on the
 * configuration itself and merges entries by worktree and hook type. Both the selection and the
 * collected entries put user commands before project commands.
 */
#include "hooks/foreground.hpp"

#include <algorithm>

#include "config_expansion/checks.hpp"
#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/repository/project_config.hpp"
#include "hooks/executor.hpp"
#include "path/canonical.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace fs = std::filesystem;

namespace {

std::optional<config::CommandConfig> entry_of(const config::HooksConfig& hooks, HookType type) { return hooks.get(type); }

// An entry whose steps hold no commands counts as not configured, the same as a missing entry.
bool has_commands(const std::optional<config::CommandConfig>& entry) {
  if (!entry) return false;
  return std::any_of(entry->steps.begin(), entry->steps.end(), [](const auto& s) { return !s.commands().empty(); });
}

// One matching filter is enough. A filter with an empty name keeps all commands of the sources it
// applies to, which is the only way an unnamed command passes a non-empty filter list.
bool keeps(const config::CommandEntry& command, HookSource source, const std::vector<NameFilter>& filters) {
  if (filters.empty()) return true;
  for (const auto& f : filters) {
    if (!f.applies_to(source)) continue;
    if (f.name.empty()) return true;
    if (command.name && *command.name == f.name) return true;
  }
  return false;
}

// The entry with only its kept commands; none when nothing is kept.
std::optional<config::CommandConfig> filtered(const config::CommandConfig& entry, HookSource source,
                                              const std::vector<NameFilter>& filters) {
  config::CommandConfig out;
  for (const auto& step : entry.steps) {
    if (const auto* single = std::get_if<config::CommandStep::Single>(&step.step)) {
      if (keeps(single->command, source, filters)) out.steps.push_back(step);
      continue;
    }
    // Members of a concurrent step are filtered one by one, so a step may shrink or disappear
    // while the order of the rest stays the same.
    std::vector<config::CommandEntry> kept;
    for (const auto& c : step.commands())
      if (keeps(c, source, filters)) kept.push_back(c);
    if (kept.empty()) continue;
    // A lone survivor becomes a single step: filtering a group of a, b and c by "b" gives one
    // ordinary command, which the executor then runs through run_single instead of the concurrent
    // relay.
    if (kept.size() == 1)
      out.steps.push_back(config::CommandStep::single(std::move(kept.front())));
    else
      out.steps.push_back(config::CommandStep{config::CommandStep::Concurrent{std::move(kept)}});
  }
  // Returning none instead of an empty entry lets select_hook_commands skip the source altogether.
  if (out.steps.empty()) return std::nullopt;
  return out;
}

std::string_view source_word(HookSource s) { return errors::display_name(s); }

}  // namespace

// The second half compares two booleans: a project filter against the project source gives false
// == false, so it applies, while against the user source it gives false == true, so it does not.
bool NameFilter::applies_to(HookSource s) const {
  return source == Source::Any || (source == Source::User) == (s == HookSource::User);
}

// The comparison is purely textual and does not touch the file system: "/w/feat/" equals
// "/w/feat", but a symbolic link and its target differ, and so do a relative and an absolute form
// of one path.
bool same_worktree_path(const fs::path& a, const fs::path& b) {
  // Component by component: a trailing or doubled separator makes no difference.
  auto parts = [](const fs::path& p) {
    // Iterating a path that ends in a separator yields an empty last component, which is dropped
    // here so that it cannot make two paths unequal.
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

// A project configuration that fails to load fails the call, whereas a project without an
// identifier just leaves project_identity unset.
Result<CollectedHooks> CollectedHooks::for_repository(const git::Repository& repo,
                                                      const config::UserConfig& user_config) {
  CollectedHooks out;
  out.user_config = user_config;
  QV_TRY(auto project, git::project_config(repo));
  if (project) out.project_hooks = project->hooks;
  if (auto identity = repo.project_identifier()) out.project_identity = *identity;
  return out;
}

Result<HookEntries> load_hook_entries(const CommitContext& ctx, HookType hook_type) {
  QV_TRY(auto project, git::project_config(ctx.repo));
  std::optional<config::ProjectIdentity> identity;
  // A failed identifier lookup is not an error: identity stays empty and effective_hooks is asked
  // without a project.
  if (auto id = ctx.repo.project_identifier()) identity = *id;
  HookEntries out;
  out.user = entry_of(ctx.user_config().effective_hooks(identity), hook_type);
  if (project) out.project = entry_of(project->hooks, hook_type);
  return out;
}

// Returns what run_hook_commands returns, with no name filters applied, so false means that no
// command was selected.
Result<bool> run_blocking_hooks(const CommitContext& ctx, HookType hook_type, const VarPairs& extra,
                                bool continue_on_failure) {
  QV_TRY(HookEntries entries, load_hook_entries(ctx, hook_type));
  auto ran = run_hook_commands(ctx, entries.user, entries.project, hook_type, extra, {}, continue_on_failure);
  if (ran) return ran;
  Error error = std::move(ran).error();
  // Only a hook command failure at the outermost level is wrapped with the hint. An interruption,
  // a template error or a configuration error reaches the caller unchanged.
  if (const auto* app = error.outermost<app_error::AppError>(); app && app->as<app_error::AppError::HookCommandFailed>())
    return Error::of(app_error::HookErrorWithHint{*app, hook_type});
  return error;
}

Result<bool> run_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                               const std::optional<config::CommandConfig>& project, HookType hook_type,
                               const VarPairs& extra, const std::vector<std::string>& name_filters,
                               bool continue_on_failure) {
  return run_hook_commands(ctx, user, project, hook_type, extra, name_filters, continue_on_failure,
                           announce_path_unless_cwd(ctx.worktree_path));
}

// None means the commands run where the user already is, so the announcement needs no path. If the
// current directory cannot be read, the path is shown.
std::optional<fs::path> announce_path_unless_cwd(const fs::path& worktree_path) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && path::same_path(worktree_path, cwd)) return std::nullopt;
  return worktree_path;
}

// The result is false when nothing was selected and true once the steps have run. In continue mode
// true does not mean that they succeeded, since failures are printed by the executor and not
// returned.
Result<bool> run_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                               const std::optional<config::CommandConfig>& project, HookType hook_type,
                               const VarPairs& extra, const std::vector<std::string>& name_filters,
                               bool continue_on_failure, const std::optional<fs::path>& announce_path) {
  QV_TRY(HookSelection selection, select_hook_commands(ctx, user, project, hook_type, extra, name_filters));
  if (selection.empty()) return false;

  std::vector<ExecutionStep> steps;
  // Read once, so all steps of this run are handed the same file.
  auto directive = directive_file_from_env();
  // Each step is moved out of the selection, which must not be used after this loop. The source is
  // copied into both the mapper and the step, because the failure and the announcement each need
  // it.
  for (auto& [step, source] : selection) {
    ExecutionStep s;
    s.step = std::move(step);
    s.directive_file = directive;
    s.announcement = StepAnnouncement{hook_type, announce_path};
    s.failure_mapper = hook_failure_mapper(HookFailureMapper{hook_type, source, false});
    s.source = source;
    s.stdout_to_stderr = true;
    s.stdin_mode = ctx.stdin_mode;
    steps.push_back(std::move(s));
  }
  QV_TRY_VOID(execute_commands(steps, ctx.repo, ctx.worktree_path, continue_on_failure));
  return true;
}

// "user:" alone gives a user filter with an empty name, meaning the whole source;
// "project:install" gives a project filter for "install". A text with any other prefix, such as
// "ci:lint", is taken whole as a name to look for in both sources.
std::vector<NameFilter> parse_name_filters(const std::vector<std::string>& filters) {
  std::vector<NameFilter> out;
  for (const auto& text : filters) {
    if (text.size() >= 5 && text.starts_with("user:"))
      out.push_back({NameFilter::Source::User, text.substr(5)});
    else if (text.size() >= 8 && text.starts_with("project:"))
      out.push_back({NameFilter::Source::Project, text.substr(8)});
    else
      out.push_back({NameFilter::Source::Any, text});
  }
  return out;
}

Result<HookSelection> select_hook_commands(const CommitContext& ctx, const std::optional<config::CommandConfig>& user,
                                           const std::optional<config::CommandConfig>& project, HookType hook_type,
                                           const VarPairs& extra, const std::vector<std::string>& name_filters) {
  auto filters = parse_name_filters(name_filters);
  std::vector<std::pair<HookSource, config::CommandConfig>> kept;
  // The user's entry is added first, and the preparation keeps this order, so user commands run
  // before project commands.
  if (user)
    if (auto f = filtered(*user, HookSource::User, filters)) kept.emplace_back(HookSource::User, std::move(*f));
  if (project)
    if (auto f = filtered(*project, HookSource::Project, filters)) kept.emplace_back(HookSource::Project, std::move(*f));
  QV_TRY(HookSelection selection, prepare_hook_commands(kept, ctx, extra, hook_type));
  // An empty selection is fine when no filter was given, as the hook simply has nothing to run.
  // With filters it means that nothing matched, and the rest of the function picks the error to
  // report.
  if (filters.empty() || !selection.empty()) return selection;

  // Filters without any name ask for whole sources, so the useful answer is that a source has no
  // commands. As soon as one filter carries a name, the error is about the command not found.
  bool any_named = std::any_of(filters.begin(), filters.end(), [](const auto& f) { return !f.name.empty(); });
  if (!any_named) {
    for (const auto& f : filters) {
      if (f.source == NameFilter::Source::Any) continue;
      HookSource wanted = f.source == NameFilter::Source::User ? HookSource::User : HookSource::Project;
      const auto& entry = wanted == HookSource::User ? user : project;
      if (has_commands(entry)) continue;
      HookSource other = wanted == HookSource::User ? HookSource::Project : HookSource::User;
      const auto& other_entry = other == HookSource::User ? user : project;
      // Filled only when the other source does have commands: for "user:" with project commands
      // alone, the error carries "user" as the missing source and "project" as the other one.
      std::optional<std::string> other_word;
      if (has_commands(other_entry)) other_word = std::string(source_word(other));
      return Error::of(git::GitError(
          git::GitError::HookSourceNotConfigured{std::string(source_word(wanted)), hook_type, std::move(other_word)}));
    }
  }
  std::vector<std::string> available;
  // Limits the listed commands to sources that some filter covers, so "project:foo" lists project
  // commands and leaves out the user's.
  auto applies = [&](HookSource s) {
    return std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return f.applies_to(s); });
  };
  if (user && applies(HookSource::User))
    for (auto& label : available_command_labels(*user, HookSource::User)) available.push_back(std::move(label));
  if (project && applies(HookSource::Project))
    for (auto& label : available_command_labels(*project, HookSource::Project)) available.push_back(std::move(label));
  // Joined from the original texts and not the parsed filters, which have lost their prefixes:
  // "lint" and "user:test" give "lint, user:test".
  std::string typed;
  for (const auto& text : name_filters) typed += (typed.empty() ? "" : ", ") + text;
  return Error::of(git::GitError(git::GitError::HookCommandNotFound{typed, std::move(available)}));
}

Result<HookSelection> prepare_hook_commands(const std::vector<std::pair<HookSource, config::CommandConfig>>& entries,
                                            const CommitContext& ctx, const VarPairs& extra, HookType hook_type) {
  HookSelection out;
  for (const auto& [source, entry] : entries) {
    QV_TRY(auto steps, prepare_command(entry, ctx, extra, hook_type, source));
    for (auto& step : steps) {
      // Templates are checked here, while the selection is being built, so a broken template in
      // the last step is reported before the first command has run.
      auto check = [&](const PreparedCommand& c) -> Result<void> {
        QV_TRY_VOID(config_expansion::check_template_syntax(c.template_, c.template_name));
        return config_expansion::check_shell_quoting(c.template_, c.template_name);
      };
      if (const auto* single = std::get_if<PipelineStep::Single>(&step.step)) {
        QV_TRY_VOID(check(single->command));
      } else {
        for (const auto& c : std::get<PipelineStep::Concurrent>(step.step).commands) QV_TRY_VOID(check(c));
      }
      out.emplace_back(std::move(step), source);
    }
  }
  return out;
}

// The groups are changed only in the last call, so an error in loading or selecting leaves the
// caller's list as it was.
Result<void> plan_hooks_of_type(std::vector<HookGroup>& groups, const CommitContext& ctx, HookType hook_type,
                                const VarPairs& extra, const std::optional<fs::path>& announce_path) {
  QV_TRY(HookEntries entries, load_hook_entries(ctx, hook_type));
  QV_TRY(HookSelection selection, select_hook_commands(ctx, entries.user, entries.project, hook_type, extra, {}));
  group_hook_commands(groups, std::move(selection), ctx, hook_type, announce_path);
  return ok();
}

void group_hook_commands(std::vector<HookGroup>& groups, HookSelection selection, const CommitContext& ctx,
                         HookType hook_type, const std::optional<fs::path>& announce_path) {
  // Runs of consecutive steps of one source, appended after whatever the list held.
  size_t first_new = groups.size();
  for (auto& item : selection) {
    // The size test keeps new steps out of groups from earlier calls, which may belong to another
    // hook type or worktree, and keeps back() off an empty list. Reading front() is valid because
    // a group is created with its first step. Steps from user, user and project give two groups,
    // of two steps and one.
    if (groups.size() > first_new && groups.back().steps.front().second == item.second) {
      groups.back().steps.push_back(std::move(item));
      continue;
    }
    HookGroup group;
    group.worktree_path = ctx.worktree_path;
    group.branch = ctx.branch;
    group.announce_path = announce_path;
    group.hook_type = hook_type;
    group.steps.push_back(std::move(item));
    groups.push_back(std::move(group));
  }
}

// May be called repeatedly on one collection: a second call for the same worktree and hook type
// extends the existing entry instead of adding another.
void collect_hook_commands(CollectedHooks& collected, const fs::path& worktree_path,
                           const std::vector<HookType>& hook_types) {
  config::HooksConfig user_hooks = collected.user_config.effective_hooks(collected.project_identity);
  for (HookType type : hook_types) {
    std::vector<std::pair<HookSource, config::CommandConfig>> pairs;
    if (auto user = entry_of(user_hooks, type)) pairs.emplace_back(HookSource::User, std::move(*user));
    if (collected.project_hooks)
      if (auto project = entry_of(*collected.project_hooks, type)) pairs.emplace_back(HookSource::Project, std::move(*project));
    // A type with no configuration from either source leaves no entry behind.
    if (pairs.empty()) continue;
    auto it = std::find_if(collected.entries.begin(), collected.entries.end(), [&](const CollectedHookEntry& e) {
      return e.hook_type == type && same_worktree_path(e.worktree_path, worktree_path);
    });
    if (it == collected.entries.end()) {
      collected.entries.push_back(CollectedHookEntry{worktree_path, std::move(pairs), type});
      continue;
    }
    for (auto& p : pairs) it->commands.push_back(std::move(p));
    // Appending can place user commands after project ones, so the sources are separated again.
    // The sort is stable to keep the order of arrival within a source: U1, P1 followed by U2, P2
    // becomes U1, U2, P1, P2.
    std::stable_sort(it->commands.begin(), it->commands.end(), [](const auto& a, const auto& b) {
      return a.first == HookSource::User && b.first == HookSource::Project;
    });
  }
}

// Unnamed commands are left out, since a name filter could not select them.
std::vector<std::string> available_command_labels(const config::CommandConfig& entry, HookSource source) {
  std::vector<std::string> out;
  for (const auto& step : entry.steps)
    for (const auto& c : step.commands())
      if (c.name) out.push_back(utils::scoped_label(source_word(source), std::string_view(*c.name)));
  return out;
}

}  // namespace qv::hooks
