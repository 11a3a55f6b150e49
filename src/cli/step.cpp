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

Arg target_arg(const std::string& help) {
  return branch_positional("target", "TARGET")
      .about(help)
      .long_about(paragraphs(help, "Defaults to default branch."))
      .completion(CompletionHint::BranchAll);
}

Arg json_format(bool automation, const std::string& what) {
  return output_format_arg(automation, "JSON prints structured result to stdout after the " + what + " completes.");
}

Command finish(Command c, std::string about, std::string long_rest = {}) {
  c.about = std::move(about);
  c.long_about = long_rest.empty() ? std::string() : paragraphs(c.about, long_rest);
  c.docs = documentation("step " + c.name);
  return c;
}

Command commit_like(const std::string& name) {
  Command c(name);
  bool commit = name == "commit";
  if (commit) {
    c.arg(Arg::option("branch", "branch", "BRANCH")
              .short_('b')
              .value_rule(ValueRule::Branch)
              .about("Branch to operate on (defaults to current worktree)")
              .completion(CompletionHint::BranchWorktree));
  } else {
    c.arg(target_arg("Target branch"));
  }
  add_hook_flags(c);
  c.arg(stage_arg());
  c.arg(Arg::flag("dry_run", "dry-run")
            .about(commit ? "Preview prompt, command, and generated message without committing"
                          : "Preview prompt, command, and generated message without squashing")
            .conflicts_with({"show_prompt"}));
  c.arg(Arg::flag("show_prompt", "show-prompt")
            .hide()
            .about("Render prompt to stdout without running LLM")
            .conflicts_with({"dry_run"}));
  c.arg(json_format(true, commit ? "commit" : "squash"));
  c.group(commit ? "CommitArgs" : "SquashArgs");
  return commit ? finish(std::move(c), "Stage and commit with LLM-generated message")
                : finish(std::move(c), "Squash commits since branching", "Stages changes and generates message with LLM.");
}

Arg worktree_branch_option(const std::string& id, const std::string& help, const std::string& rest) {
  std::string value_name = id;
  for (auto& ch : value_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return Arg::option(id, id, value_name)
      .value_rule(ValueRule::Branch)
      .about(help)
      .long_about(paragraphs(help, rest))
      .completion(CompletionHint::BranchWorktree);
}

}  // namespace

Command step_command() {
  Command step("step");
  step.subcommand(commit_like("commit"));
  step.subcommand(commit_like("squash"));
  {
    Command c("rebase");
    c.arg(target_arg("Target branch, tag, or commit"));
    c.arg(json_format(true, "rebase"));
    c.group("Rebase", {"target", "format"});
    step.subcommand(finish(std::move(c), "Rebase onto target"));
  }
  {
    Command c("push");
    c.arg(target_arg("Target branch"));
    c.arg(Arg::flag("no_ff", "no-ff").about("Create a merge commit (no fast-forward)").overrides_with({"ff"}));
    c.arg(Arg::flag("ff", "ff").hide().about("Allow fast-forward (default)").overrides_with({"no_ff"}));
    c.arg(json_format(true, "push"));
    c.group("Push", {"target", "no_ff", "ff", "format"});
    step.subcommand(finish(std::move(c), "Fast-forward target to current branch"));
  }
  {
    Command c("diff");
    c.arg(target_arg("Target branch"));
    c.arg(Arg::option("branch", "branch", "BRANCH")
              .short_('b')
              .value_rule(ValueRule::Branch)
              .about("Branch to operate on (defaults to current worktree)")
              .completion(CompletionHint::BranchWorktree));
    c.arg(Arg::positional_arg("extra_args", "EXTRA_ARGS")
              .many()
              .make_last()
              .about("Extra arguments forwarded to " + bold("git diff")));
    c.group("Diff", {"target", "branch", "extra_args"});
    step.subcommand(finish(std::move(c), "Show all changes since branching",
                           "Includes committed, staged, unstaged, and untracked files."));
  }
  {
    Command c("copy-ignored");
    c.arg(worktree_branch_option("from", "Source worktree branch", "Defaults to primary worktree."));
    c.arg(worktree_branch_option("to", "Destination worktree branch", "Defaults to current worktree."));
    c.arg(Arg::flag("dry_run", "dry-run").about("Show what would be copied"));
    c.arg(Arg::flag("force", "force").about("Overwrite existing files in destination"));
    c.arg(Arg::flag("require_include", "require-include").about("Require .worktreeinclude to copy anything"));
    c.arg(json_format(true, "copy"));
    c.group("CopyIgnored", {"from", "to", "dry_run", "force", "require_include", "format"});
    step.subcommand(finish(std::move(c), "Copy gitignored files to another worktree",
                           "Eliminates cold starts by copying build caches and dependencies."));
  }
  {
    Command c("eval");
    c.arg(Arg::positional_arg("template", "TEMPLATE").make_required().about("Template expression to evaluate"));
    c.arg(output_format_arg(true, "JSON prints " + bold("{name, template, result}") +
                                      " to stdout instead of the bare result."));
    c.group("Eval", {"template", "format"});
    step.subcommand(finish(std::move(c), "Evaluate a template expression",
                           "Prints the result to stdout for use in scripts and shell substitutions."));
  }
  {
    Command c("for-each");
    c.arg(output_format_arg(false));
    c.arg(Arg::positional_arg("args", "ARGS")
              .many()
              .make_last()
              .make_required()
              .about("Command template (see --help for all variables)"));
    c.group("ForEach", {"format", "args"});
    step.subcommand(finish(std::move(c), "Run command in each worktree",
                           "Executes sequentially with real-time output; continues past command failures."));
  }
  {
    Command c("promote");
    c.arg(branch_positional("branch", "BRANCH")
              .about("Branch to promote to main worktree")
              .long_about(paragraphs("Branch to promote to main worktree",
                                     "Defaults to current branch, or default branch from main worktree."))
              .completion(CompletionHint::BranchWorktree));
    c.arg(output_format_arg(true, "JSON prints structured result to stdout after the promote completes. The mismatch "
                                  "warning still appears on stderr in JSON mode (safety signal)."));
    c.group("Promote", {"branch", "format"});
    step.subcommand(finish(std::move(c), "[experimental] Swap a branch into the main worktree",
                           "Exchanges branches and gitignored files between two worktrees."));
  }
  {
    Command c("prune");
    c.arg(Arg::flag("dry_run", "dry-run").about("Show what would be removed"));
    c.arg(Arg::option("min_age", "min-age", "MIN_AGE")
              .default_value("1d")
              .about("Skip worktrees and branches younger than this"));
    c.arg(Arg::flag("foreground", "foreground").about("Run removal in foreground (block until complete)"));
    c.arg(output_format_arg(false));
    c.group("Prune", {"dry_run", "min_age", "foreground", "format"});
    step.subcommand(finish(std::move(c), "Remove worktrees and branches merged into the default branch"));
  }
  {
    Command c("relocate");
    c.arg(branch_positional("branches", "BRANCHES")
              .many()
              .about("Worktrees to relocate (defaults to all mismatched)")
              .completion(CompletionHint::BranchWorktree));
    c.arg(Arg::flag("dry_run", "dry-run").about("Show what would be moved"));
    c.arg(Arg::flag("commit", "commit").about("Commit uncommitted changes before relocating"));
    c.arg(Arg::flag("clobber", "clobber")
              .about("Backup non-worktree paths at target locations")
              .long_about(paragraphs("Backup non-worktree paths at target locations",
                                     "Moves blocking paths to " + bold("<path>.bak.<timestamp>") + ".")));
    c.arg(json_format(true, "relocate"));
    c.group("Relocate", {"branches", "dry_run", "commit", "clobber", "format"});
    step.subcommand(finish(std::move(c), "[experimental] Move worktrees to expected paths",
                           "Relocates worktrees whose path doesn't match the " + bold("worktree-path") + " template."));
  }
  {
    Command c("tether");
    c.arg(Arg::positional_arg("command", "COMMAND")
              .many()
              .make_last()
              .make_required()
              .about("Command to run (after " + bold("--") + ", run directly, no shell)"));
    c.group("Tether", {"command"});
    step.subcommand(finish(std::move(c),
                           "[experimental] Run a command; kill its whole process tree when its worktree is removed",
                           "Teardown is automatic and needs no " + bold("pre-remove") + " hook; the group gets " +
                               bold("SIGTERM") + " then " + bold("SIGKILL") + "."));
  }
  step.allow_external = true;
  step.external_utf8 = true;
  step.group("Step");
  step.about = "Run individual operations";
  step.long_about.clear();
  return step;
}

}  // namespace defs

Result<StepCommand> step_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  Reader r(sm);
  auto done = [&](auto value) -> Result<StepCommand> {
    if (r.failed()) return r.error();
    return StepCommand{std::move(value)};
  };
  if (!sm.external) {
    if (word == "commit") {
      CommitArgs a;
      a.branch = r.opt_text("branch");
      if (!r.failed()) r.nested(hook_flags_from_arg_matches(sm), a.hook_flags);
      a.stage = r.opt_choice<StageMode>("stage");
      a.dry_run = r.flag("dry_run");
      a.show_prompt = r.flag("show_prompt");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "squash") {
      SquashArgs a;
      a.target = r.opt_text("target");
      if (!r.failed()) r.nested(hook_flags_from_arg_matches(sm), a.hook_flags);
      a.stage = r.opt_choice<StageMode>("stage");
      a.dry_run = r.flag("dry_run");
      a.show_prompt = r.flag("show_prompt");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "rebase") {
      RebaseArgs a;
      a.target = r.opt_text("target");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "push") {
      PushArgs a;
      a.target = r.opt_text("target");
      a.no_ff = r.flag("no_ff");
      a.ff = r.flag("ff");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "diff") {
      DiffArgs a;
      a.target = r.opt_text("target");
      a.branch = r.opt_text("branch");
      a.extra_args = r.list("extra_args");
      return done(std::move(a));
    }
    if (word == "copy-ignored") {
      CopyIgnoredArgs a;
      a.from = r.opt_text("from");
      a.to = r.opt_text("to");
      a.dry_run = r.flag("dry_run");
      a.force = r.flag("force");
      a.require_include = r.flag("require_include");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "eval") {
      EvalArgs a;
      a.template_text = r.text("template");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "for-each") {
      ForEachArgs a;
      a.format = r.choice<OutputFormat>("format");
      a.args = r.list("args");
      return done(std::move(a));
    }
    if (word == "promote") {
      PromoteArgs a;
      a.branch = r.opt_text("branch");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "prune") {
      PruneArgs a;
      a.dry_run = r.flag("dry_run");
      a.min_age = r.text("min_age");
      a.foreground = r.flag("foreground");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "relocate") {
      RelocateArgs a;
      a.branches = r.list("branches");
      a.dry_run = r.flag("dry_run");
      a.commit = r.flag("commit");
      a.clobber = r.flag("clobber");
      a.format = r.choice<OutputFormat>("format");
      return done(std::move(a));
    }
    if (word == "tether") {
      TetherArgs a;
      a.command = r.list("command");
      return done(std::move(a));
    }
  }
  return StepCommand{external_words(word, sm)};
}

}  // namespace qv::cli
