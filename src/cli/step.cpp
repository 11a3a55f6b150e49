// The `step` subcommands and their conversion into StepCommand.
#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/parser/style.hpp"

namespace qv::cli {

namespace defs {

using parser::CompletionHint;
using parser::ValueRule;
using parser::style::bold;

namespace {

// The help text serves twice: alone as the short help, and as the opening paragraph of the long
// help, ahead of the sentence on the default. No default value is set on the argument itself, so
// an absent target stays absent in the matches.
Arg target_arg(const std::string& help) {
  return branch_positional("target", "TARGET")
      .about(help)
      .long_about(paragraphs(help, "Defaults to default branch."))
      .completion(CompletionHint::BranchAll);
}

// `what` is spliced into the sentence, so it must read as a noun: "commit" gives "after the commit
// completes."
Arg json_format(bool automation, const std::string& what) {
  return output_format_arg(automation, "JSON prints structured result to stdout after the " + what + " completes.");
}

// Completes a command built from an option list. The command must already have its name, because
// the documentation is looked up by it: "commit" is looked up as "step commit".
Command finish(Command c, std::string about, std::string long_rest = {}) {
  c.about = std::move(about);
  // Reads `c.about`, since the parameter `about` has just been moved from. Without further text
  // the long help stays empty instead of repeating the short one, as for `rebase`; `squash` gets
  // its short text followed by the extra paragraph.
  c.long_about = long_rest.empty() ? std::string() : paragraphs(c.about, long_rest);
  c.docs = documentation("step " + c.name);
  return c;
}

// Shared by `commit` and `diff`, which both store it in a field named `branch`.
Arg branch_to_operate_on() {
  return Arg::option("branch", "branch", "BRANCH")
      .short_('b')
      .value_rule(ValueRule::Branch)
      .about("Branch to operate on (defaults to current worktree)")
      .completion(CompletionHint::BranchWorktree);
}

// What commit and squash share after their first option.
template <class Rec>
Options<Rec> commit_like_options(Options<Rec> first, bool commit) {
  // `Rec` must have the fields hook_flags, stage, dry_run, show_prompt and format. The caller's
  // own option is already in `first`, so it precedes these. The two preview flags name each other
  // as conflicts by id, not by the spelling on the command line: "show_prompt", not "show-prompt".
  // Renaming an id therefore means changing the other flag's list too.
  return std::move(first)
      .nest(&Rec::hook_flags, hook_flag_options())
      .add(&Rec::stage, stage_arg())
      .add(&Rec::dry_run, Arg::flag("dry_run", "dry-run")
                              .about(commit ? "Preview prompt, command, and generated message without committing"
                                            : "Preview prompt, command, and generated message without squashing")
                              .conflicts_with({"show_prompt"}))
      .add(&Rec::show_prompt, Arg::flag("show_prompt", "show-prompt")
                                  .hide()
                                  .about("Render prompt to stdout without running LLM")
                                  .conflicts_with({"dry_run"}))
      .add(&Rec::format, json_format(true, commit ? "commit" : "squash"));
}

// Like the other option lists here, this one is built anew for each use: step_command turns it
// into a command, and step_from_arg_matches reads the matches with it. Each option is tied to its
// field in one place, so what is declared and what is read back cannot drift apart.
Options<CommitArgs> commit_options() {
  return commit_like_options(Options<CommitArgs>("CommitArgs").add(&CommitArgs::branch, branch_to_operate_on()), true);
}

// Differs from `commit` in its first option, a positional target instead of `--branch`, and in the
// wording that `false` selects.
Options<SquashArgs> squash_options() {
  return commit_like_options(Options<SquashArgs>("SquashArgs").add(&SquashArgs::target, target_arg("Target branch")),
                             false);
}

// One string gives the id, the long option and, in capitals, the value name: "from" becomes
// `--from` with the value name FROM. An id with an underscore would put that underscore into the
// option's spelling.
Arg worktree_branch_option(const std::string& id, const std::string& help, const std::string& rest) {
  std::string value_name = id;
  // The cast to unsigned char matters because std::toupper is undefined for negative values, which
  // a plain char may hold.
  for (auto& ch : value_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return Arg::option(id, id, value_name)
      .value_rule(ValueRule::Branch)
      .about(help)
      .long_about(paragraphs(help, rest))
      .completion(CompletionHint::BranchWorktree);
}

Options<RebaseArgs> rebase_options() {
  return Options<RebaseArgs>("Rebase")
      .add(&RebaseArgs::target, target_arg("Target branch, tag, or commit"))
      .add(&RebaseArgs::format, json_format(true, "rebase"));
}

// The two flags list each other as overridden, not as conflicts like the preview flags of
// `commit`. They fill separate fields, so both must be kept in step if either id changes.
Options<PushArgs> push_options() {
  return Options<PushArgs>("Push")
      .add(&PushArgs::target, target_arg("Target branch"))
      .add(&PushArgs::no_ff,
           Arg::flag("no_ff", "no-ff").about("Create a merge commit (no fast-forward)").overrides_with({"ff"}))
      .add(&PushArgs::ff, Arg::flag("ff", "ff").hide().about("Allow fast-forward (default)").overrides_with({"no_ff"}))
      .add(&PushArgs::format, json_format(true, "push"));
}

// The target is an ordinary positional, while `extra_args` takes many values and is marked last.
// It isn't required, so a plain `qv step diff` is accepted.
Options<DiffArgs> diff_options() {
  return Options<DiffArgs>("Diff")
      .add(&DiffArgs::target, target_arg("Target branch"))
      .add(&DiffArgs::branch, branch_to_operate_on())
      .add(&DiffArgs::extra_args, Arg::positional_arg("extra_args", "EXTRA_ARGS")
                                      .many()
                                      .make_last()
                                      .about("Extra arguments forwarded to " + bold("git diff")));
}

// The defaults of `--from` and `--to` are stated in the help only; no default value is declared,
// so whoever uses the record must handle their absence.
Options<CopyIgnoredArgs> copy_ignored_options() {
  return Options<CopyIgnoredArgs>("CopyIgnored")
      .add(&CopyIgnoredArgs::from,
           worktree_branch_option("from", "Source worktree branch", "Defaults to primary worktree."))
      .add(&CopyIgnoredArgs::to,
           worktree_branch_option("to", "Destination worktree branch", "Defaults to current worktree."))
      .add(&CopyIgnoredArgs::dry_run, Arg::flag("dry_run", "dry-run").about("Show what would be copied"))
      .add(&CopyIgnoredArgs::force, Arg::flag("force", "force").about("Overwrite existing files in destination"))
      .add(&CopyIgnoredArgs::require_include,
           Arg::flag("require_include", "require-include").about("Require .worktreeinclude to copy anything"))
      .add(&CopyIgnoredArgs::format, json_format(true, "copy"));
}

// The field is called `template_text` because `template` is a C++ keyword; the argument's id has
// no such limit.
Options<EvalArgs> eval_options() {
  return Options<EvalArgs>("Eval")
      .add(&EvalArgs::template_text,
           Arg::positional_arg("template", "TEMPLATE").make_required().about("Template expression to evaluate"))
      .add(&EvalArgs::format, output_format_arg(true, "JSON prints " + bold("{name, template, result}") +
                                                          " to stdout instead of the bare result."));
}

// The command is marked required as well as last, so running `for-each` without one is a parse
// error, unlike `diff` with its optional extra arguments.
Options<ForEachArgs> for_each_options() {
  return Options<ForEachArgs>("ForEach")
      .add(&ForEachArgs::format, output_format_arg(false))
      .add(&ForEachArgs::args, Arg::positional_arg("args", "ARGS")
                                   .many()
                                   .make_last()
                                   .make_required()
                                   .about("Command template (see --help for all variables)"));
}

// The branch is a positional here, not the `-b` option of `commit` and `diff`. The format help is
// written out in full because json_format has no room for the second sentence about the warning.
Options<PromoteArgs> promote_options() {
  return Options<PromoteArgs>("Promote")
      .add(&PromoteArgs::branch,
           branch_positional("branch", "BRANCH")
               .about("Branch to promote to main worktree")
               .long_about(paragraphs("Branch to promote to main worktree",
                                      "Defaults to current branch, or default branch from main worktree."))
               .completion(CompletionHint::BranchWorktree))
      .add(&PromoteArgs::format,
           output_format_arg(true,
                             "JSON prints structured result to stdout after the promote completes. The mismatch "
                             "warning still appears on stderr in JSON mode (safety signal)."));
}

// `--min-age` declares its default in the definition, so leaving the option out reads the same as
// giving `--min-age 1d`.
Options<PruneArgs> prune_options() {
  return Options<PruneArgs>("Prune")
      .add(&PruneArgs::dry_run, Arg::flag("dry_run", "dry-run").about("Show what would be removed"))
      .add(&PruneArgs::all_repos, Arg::flag("all_repos", "all-repos")
                                      .about("Prune every recorded repository (see " +
                                             bold("qv config state repositories") + "), asking once"))
      .add(&PruneArgs::min_age, Arg::option("min_age", "min-age", "MIN_AGE")
                                    .default_value("1d")
                                    .about("Skip worktrees and branches younger than this"))
      .add(&PruneArgs::foreground, foreground_removal_flag())
      .add(&PruneArgs::format, output_format_arg(false));
}

// Takes any number of branches, including none. An empty list stands for all mismatched worktrees,
// as the help says, so code using the record must not treat it as nothing to do.
Options<RelocateArgs> relocate_options() {
  return Options<RelocateArgs>("Relocate")
      .add(&RelocateArgs::branches, branch_positional("branches", "BRANCHES")
                                        .many()
                                        .about("Worktrees to relocate (defaults to all mismatched)")
                                        .completion(CompletionHint::BranchWorktree))
      .add(&RelocateArgs::dry_run, Arg::flag("dry_run", "dry-run").about("Show what would be moved"))
      .add(&RelocateArgs::commit, Arg::flag("commit", "commit").about("Commit uncommitted changes before relocating"))
      .add(&RelocateArgs::clobber,
           Arg::flag("clobber", "clobber")
               .about("Backup non-worktree paths at target locations")
               .long_about(paragraphs("Backup non-worktree paths at target locations",
                                      "Moves blocking paths to " + bold("<path>.bak.<timestamp>") + ".")))
      .add(&RelocateArgs::format, json_format(true, "relocate"));
}

// The whole command line is one required list of separate words, which fits the help's promise
// that no shell is involved.
Options<TetherArgs> tether_options() {
  return Options<TetherArgs>("Tether").add(
      &TetherArgs::command, Arg::positional_arg("command", "COMMAND")
                                .many()
                                .make_last()
                                .make_required()
                                .about("Command to run (after " + bold("--") + ", run directly, no shell)"));
}

}  // namespace

// Builds the `step` node with its subcommands. Each name given to `command()` here must also be
// tested in step_from_arg_matches; a subcommand added only here would parse, then be handed on as
// an external word.
Command step_command() {
  Command step("step");
  step.subcommand(finish(commit_options().command("commit"), "Stage and commit with LLM-generated message"));
  step.subcommand(finish(squash_options().command("squash"), "Squash commits since branching",
                         "Stages changes and generates message with LLM."));
  step.subcommand(finish(rebase_options().command("rebase"), "Rebase onto target"));
  step.subcommand(finish(push_options().command("push"), "Fast-forward target to current branch"));
  step.subcommand(finish(diff_options().command("diff"), "Show all changes since branching",
                         "Includes committed, staged, unstaged, and untracked files."));
  step.subcommand(finish(copy_ignored_options().command("copy-ignored"), "Copy gitignored files to another worktree",
                         "Eliminates cold starts by copying build caches and dependencies."));
  step.subcommand(finish(eval_options().command("eval"), "Evaluate a template expression",
                         "Prints the result to stdout for use in scripts and shell substitutions."));
  step.subcommand(finish(for_each_options().command("for-each"), "Run command in each worktree",
                         "Executes sequentially with real-time output; continues past command failures."));
  step.subcommand(finish(promote_options().command("promote"), "[experimental] Swap a branch into the main worktree",
                         "Exchanges branches and gitignored files between two worktrees."));
  step.subcommand(
      finish(prune_options().command("prune"), "Remove worktrees and branches merged into the default branch"));
  step.subcommand(finish(relocate_options().command("relocate"), "[experimental] Move worktrees to expected paths",
                         "Relocates worktrees whose path doesn't match the " + bold("worktree-path") + " template."));
  step.subcommand(finish(tether_options().command("tether"),
                         "[experimental] Run a command; kill its whole process tree when its worktree is removed",
                         "Teardown is automatic and needs no " + bold("pre-remove") + " hook; the group gets " +
                             bold("SIGTERM") + " then " + bold("SIGKILL") + "."));
  // Lets a word that matches none of the subcommands above through the parser;
  // step_from_arg_matches then passes it to external_words.
  step.allow_external = true;
  step.external_utf8 = true;
  step.group("Step");
  step.about = "Run individual operations";
  step.long_about.clear();
  return step;
}

}  // namespace defs

// Turns the matches of `step` into the record of the chosen subcommand. The subcommand is taken
// out of `m`, so a second call on the same matches would not find it again.
Result<StepCommand> step_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  // Both names refer into `sub`, which therefore has to stay alive until the function returns.
  auto& [word, sm] = *sub;
  Reader r(sm);
  // Reading returns a record even when it fails, with the failure noted in `r`. The argument is
  // evaluated before this body runs, so the check sees the outcome of that read, and a half-filled
  // record is dropped in favour of the error. Being generic, the lambda serves every record type
  // below.
  auto done = [&](auto value) -> Result<StepCommand> {
    if (r.failed()) return r.error();
    return StepCommand{std::move(value)};
  };
  // Checked before any name, so an external word is never read with the options of a built-in
  // subcommand.
  if (!sm.external) {
    if (word == "commit") return done(defs::commit_options().read(r));
    if (word == "squash") return done(defs::squash_options().read(r));
    if (word == "rebase") return done(defs::rebase_options().read(r));
    if (word == "push") return done(defs::push_options().read(r));
    if (word == "diff") return done(defs::diff_options().read(r));
    if (word == "copy-ignored") return done(defs::copy_ignored_options().read(r));
    if (word == "eval") return done(defs::eval_options().read(r));
    if (word == "for-each") return done(defs::for_each_options().read(r));
    if (word == "promote") return done(defs::promote_options().read(r));
    if (word == "prune") return done(defs::prune_options().read(r));
    if (word == "relocate") return done(defs::relocate_options().read(r));
    if (word == "tether") return done(defs::tether_options().read(r));
  }
  // Reached by external words, and by a subcommand word that none of the tests above names. `r`
  // isn't consulted, as nothing has been read through it on this path.
  return StepCommand{external_words(word, sm)};
}

}  // namespace qv::cli
