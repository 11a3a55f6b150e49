/*
 * Brings worktrees to the path the configured template gives for their branch. The live worktrees
 * are narrowed to the selected ones, then to those at a wrong path; a dry run ends there, having
 * changed nothing. A real run passes them through the gates, which may skip or commit, then hands
 * the remainder to the planner and the mover. Commits come before the moves because they are made
 * at the old paths. Each stage adds its skips to one report, which is printed as JSON or summed up
 * as text.
 */
#include "commands/step/relocate/relocate.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/commit/commit.hpp"
#include "commands/step/relocate/moves.hpp"
#include "commands/step/relocate/report.hpp"
#include "commands/step/relocate/types.hpp"
#include "config_expansion/worktree_path.hpp"
#include "config/records/user.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/approval.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "shell_exec/shell.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::relocate {

namespace {

using styling::warning_message;

Error message_error(std::string text) { return Error::of(git::GitError(git::GitError::Other{std::move(text)})); }

std::string error_path(const fs::path& p) { return path::format_path_for_terminal(p); }

// An expected path often does not exist yet and cannot be resolved; it is then compared as
// written.
fs::path canonical_or_given(const fs::path& p) { return path::canonicalize(p).value_or(p); }

// Stages everything and commits it with a generated message, without the commit hooks.
Result<commands::commit::CommitOutcome> commit_worktree(const git::WorkingTree& worktree,
                                                        const config::CommitGenerationConfig& settings,
                                                        const std::optional<std::string>& guidance) {
  QV_TRY_VOID(worktree.stage_changes(config::StageMode::All));
  auto made = commands::commit::commit_changes(settings, guidance, worktree, false, false, config::StageMode::All);
  if (!made.ok()) return std::move(*made.error);
  return std::move(*made.outcome);
}

// The commit-generation settings for this repository's project (none matched when the
// identifier cannot be found).
config::CommitGenerationConfig generation_settings(const git::Repository& repo, const config::UserConfig& config) {
  auto identity = repo.project_identifier();
  return config.commit_generation(identity ? std::optional<config::ProjectIdentity>(*identity) : std::nullopt);
}

// The worktrees the arguments name, in argument order, each once; every record when none
// is named.
Result<std::vector<git::WorktreeInfo>> select_worktrees(const git::Repository& repo,
                                                        const std::vector<git::WorktreeInfo>& live,
                                                        const std::vector<std::string>& branches) {
  // Detached worktrees stay in this list and are passed over by mismatched_worktrees, while one
  // named explicitly is an error below.
  if (branches.empty()) return live;
  std::vector<git::WorktreeInfo> selected;
  for (const auto& argument : branches) {
    QV_TRY(git::WorktreeAt resolved, git::resolve_worktree_or_branch(repo, argument));
    // Both sides are canonicalised, since the resolved path and the listed one may spell the same
    // directory differently through a symbolic link.
    fs::path wanted = canonical_or_given(resolved.first);
    const git::WorktreeInfo* record = nullptr;
    for (const auto& w : live)
      if (canonical_or_given(w.path) == wanted) record = &w;
    // The caller left prunable records out of `live`, so a worktree that resolves but has no
    // record here is treated as stale. One such argument fails the whole command before anything
    // is changed.
    if (!record)
      return message_error("Cannot relocate worktree @ " + error_path(resolved.first) +
                           " — it is stale; to clear the entry, run " + app_error::style::bold("qv step prune"));
    if (!record->branch)
      return message_error("Cannot relocate detached worktree @ " + error_path(resolved.first) + " — the " +
                           app_error::style::bold("worktree-path") + " template needs a branch name");
    // Compared by the record's path, so naming a worktree once by branch and once by path selects
    // it once, at its first position.
    bool seen = false;
    for (const auto& s : selected) seen = seen || s.path == record->path;
    if (!seen) selected.push_back(*record);
  }
  return selected;
}

// The selected worktrees not at their expected path; the branches whose path could not be
// computed go to `template_errors`.
std::vector<RelocationCandidate> mismatched_worktrees(const git::Repository& repo, const config::UserConfig& config,
                                                      const std::vector<git::WorktreeInfo>& selected,
                                                      std::vector<SkippedWorktree>& template_errors) {
  std::string path_template = config_expansion::worktree_path_template_for(config, repo);
  std::vector<RelocationCandidate> mismatched;
  for (const auto& w : selected) {
    // Without a branch there is nothing to fill the template with.
    if (!w.branch) continue;
    auto expected = config_expansion::format_worktree_path(path_template, repo, *w.branch);
    if (!expected) {
      const Error& e = expected.error();
      output::eprintln(warning_message("Skipping " + shown_branch(*w.branch) + " due to template error:"));
      output::eprintln(git::error::first_in_chain(e).value_or(e.message()));
      template_errors.push_back(skipped(*w.branch, SkipReason::TemplateError));
      continue;
    }
    // A worktree reached through a symbolic link is in place when both paths resolve to the same
    // directory.
    if (canonical_or_given(w.path) == canonical_or_given(*expected)) continue;
    mismatched.push_back(RelocationCandidate{w, *expected, false});
  }
  return mismatched;
}

// What the gates let through and what they held back. Each candidate examined without an error
// lands in either `plan` or `skipped`; one that was committed is in `plan` and also has a record
// in `commits`.
struct GateOutcome {
  std::vector<RelocationCandidate> plan;
  std::vector<SkippedWorktree> skipped;
  std::vector<RelocationCommit> commits;
};

// The checks of a real run: locked worktrees, a dirty main worktree, and with `--commit`
// the commits before the moves.
Result<void> apply_gates(const git::Repository& repo, const config::UserConfig& config, const fs::path& root,
                         std::vector<RelocationCandidate> mismatched, bool commit, bool yes, GateOutcome& out) {
  std::optional<std::string> guidance;
  if (commit) {
    auto settings = generation_settings(repo, config);
    // Approval is asked for once, ahead of the loop, so it is settled before the first commit.
    // Without a generation command there is nothing to approve and `guidance` stays empty.
    if (settings.command && !utils::trim(*settings.command).empty()) {
      hooks::CommitContext ctx{repo};
      ctx.config = &config;
      ctx.yes = yes;
      QV_TRY(guidance, hooks::approve_commit_guidance(ctx));
    }
  }
  // An error in here ends the run before any worktree moves, but commits already made for earlier
  // candidates remain.
  for (auto& c : mismatched) {
    const std::string& branch = c.branch();
    // The presence of the value means locked; a lock set without a reason holds an empty string,
    // and the message then reads just "(locked)".
    if (c.worktree.locked) {
      const std::string& reason = *c.worktree.locked;
      output::eprintln(warning_message(fmt::format("Skipping {} (locked{})", shown_branch(branch),
                                                   reason.empty() ? "" : ": " + utils::escape_for_display(reason))));
      out.skipped.push_back(skipped(branch, SkipReason::Locked));
      continue;
    }
    // The mover depends on this flag: git cannot move the main worktree, so that one is switched
    // to the default branch and its branch gets a new linked worktree.
    c.is_main = path::same_path(c.path(), root);
    git::WorkingTree wt(canonical_or_given(c.path()), repo);
    QV_TRY(bool dirty, wt.is_dirty());
    if (!dirty) {
      out.plan.push_back(std::move(c));
      continue;
    }
    if (!commit) {
      if (!c.is_main) {
        out.plan.push_back(std::move(c));  // the move carries the changes along
        continue;
      }
      // The new worktree for the main worktree's branch is checked out from its commit, so
      // uncommitted changes would not come along.
      output::eprintln(warning_message("Skipping " + shown_branch(branch) + " (uncommitted changes in main worktree)"));
      output::eprintln(styling::hint_message("To auto-commit changes before relocating, use " +
                                             styling::underline("--commit")));
      out.skipped.push_back(skipped(branch, SkipReason::Uncommitted));
      continue;
    }
    // Must precede the commit: staging everything would mark conflicted files as resolved and
    // commit their conflict markers.
    QV_TRY(std::vector<std::string> unmerged, wt.unmerged_paths());
    if (!unmerged.empty()) {
      output::eprintln(warning_message(fmt::format("Skipping {} ({} {} with unresolved conflicts)", shown_branch(branch),
                                                   unmerged.size(), unmerged.size() == 1 ? "path" : "paths")));
      std::vector<std::string> shown;
      for (const auto& p : unmerged) shown.push_back(utils::escape_for_display(p));
      output::eprintln(styling::format::format_with_gutter(utils::join(shown, "\n")));
      out.skipped.push_back(skipped(branch, SkipReason::Unmerged));
      continue;
    }
    output::eprintln(styling::progress_message("Committing changes in " + shown_branch(branch) + "..."));
    QV_TRY(commands::commit::CommitOutcome made, commit_worktree(wt, generation_settings(repo, config), guidance));
    // Recorded before the next line moves `c` away, as the path is read from it.
    out.commits.push_back(RelocationCommit{branch, c.path(), made.commit, made.message, commands::commit::stage_mode_word(made.stage_mode)});
    out.plan.push_back(std::move(c));
  }
  return ok();
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Result<void> handle_relocate(const cli::RelocateArgs& args, bool yes) {
  const bool json = args.format == cli::OutputFormat::Json;
  QV_TRY(git::Repository repo, git::recover::current_or_recovered());
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  const config::UserConfig& config = *loaded;
  auto default_branch = repo.default_branch();
  if (!default_branch || default_branch->empty())
    return message_error("Cannot determine default branch; to configure one, run " +
                         app_error::style::bold("qv config state default-branch set BRANCH"));
  QV_TRY(fs::path root, repo.worktree_root());
  QV_TRY(const std::vector<git::WorktreeInfo>* listed, git::list_worktrees(repo));
  // Prunable records are dropped here, which is what lets select_worktrees recognise a stale
  // argument.
  std::vector<git::WorktreeInfo> live;
  for (const auto& w : *listed)
    if (!w.prunable) live.push_back(w);

  QV_TRY(std::vector<git::WorktreeInfo> selected, select_worktrees(repo, live, args.branches));
  RelocateReport report;
  std::vector<RelocationCandidate> mismatched = mismatched_worktrees(repo, config, selected, report.skipped);
  // Taken now, while `report.skipped` holds template errors alone; later stages append their own
  // skips to the same list.
  const size_t template_errors = report.skipped.size();

  // This return comes before the dry-run branch, so the flag is copied into the report here as
  // well.
  if (mismatched.empty()) {
    report.dry_run = args.dry_run;
    if (json) return print_document(report);
    print_nothing_to_relocate(template_errors);
    return ok();
  }
  // Stops short of the gates, so locked or dirty worktrees are listed too, and nothing is
  // committed or backed up.
  if (args.dry_run) {
    report.dry_run = true;
    if (!json) {
      print_dry_run(mismatched);
      return ok();
    }
    // In a dry run the entries are the intended moves; after a real run they are the moves carried
    // out.
    for (const auto& c : mismatched) report.entries.push_back(RelocationEntry{c.branch(), c.path(), c.expected_path});
    return print_document(report);
  }

  GateOutcome gates;
  QV_TRY_VOID(apply_gates(repo, config, root, std::move(mismatched), args.commit, yes, gates));
  append(report.skipped, gates.skipped);
  report.commits = std::move(gates.commits);
  if (gates.plan.empty()) {
    if (json) return print_document(report);
    print_all_skipped(report.skipped.size());
    return ok();
  }

  auto planned = plan_relocations(repo, std::move(gates.plan), args.clobber);
  if (!planned) {
    // The gates may already have committed, so the JSON document is printed with those commits
    // before the planning error is returned.
    if (json) QV_TRY_VOID(print_document(report));
    return std::move(planned).error();
  }
  RelocationPlan& plan = *planned;
  // Kept instead of returned at once: after a failure the plan still lists the moves that were
  // made, and the JSON document must include them.
  Result<void> moved = relocate_worktrees(plan, *default_branch, shell_exec::shell_cwd());
  report.entries = plan.relocated;
  append(report.skipped, plan.skipped);
  if (json) {
    QV_TRY_VOID(print_document(report));
    return moved;
  }
  // In text mode a failure returns without a summary; the mover has already printed a line for
  // each finished move.
  if (!moved) return moved;
  print_summary(report.entries.size(), report.skipped.size());
  return ok();
}

}  // namespace qv::commands::step::relocate
