// Arguments of switch, list, remove, merge, select and the internal commands.
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/parser/style.hpp"
#include "styling/hyperlink.hpp"
#include "utils/product.hpp"

namespace qv::cli::defs {

using parser::ArgAction;
using parser::CompletionHint;
using parser::ValueRule;
using parser::style::bold;

// Joins a short help text and its continuation with a blank line. The rest is not checked for
// being empty: paragraphs("A", "") would end in two line breaks, which is why output_format_arg
// tests its text first.
std::string paragraphs(const std::string& first, const std::string& rest) { return first + "\n\n" + rest; }

// The common base of the --format options: id, flag and value name are fixed, while the caller
// supplies the words and the default. The default is passed as plain text, so it has to be spelled
// like one of the given values, such as "table" for list or "text" for the commands with
// structured results.
Arg format_arg(std::vector<parser::PossibleValue> values, std::string default_word) {
  return Arg::option("format", "format", "FORMAT")
      .choices(std::move(values))
      .default_value(std::move(default_word))
      .about("Output format");
}

// Builds on format_arg with the OutputFormat words. A false automation_heading leaves the option
// under its usual heading, and an empty long_rest leaves it without long help.
Arg output_format_arg(bool automation_heading, std::string long_rest) {
  Arg a = format_arg(possible_values<OutputFormat>(), "text");
  if (automation_heading) a.heading = "Automation";
  // The first paragraph repeats the short text set in format_arg, so the two have to be changed
  // together.
  if (!long_rest.empty()) a.long_help = paragraphs("Output format", long_rest);
  return a;
}

// Returned by value, so switch can add a heading and conflicts to its own copy while list and
// select use the flag as it is.
Arg include_branches_flag() { return Arg::flag("branches", "branches").about("Include branches without worktrees"); }
Arg include_remotes_flag() { return Arg::flag("remotes", "remotes").about("Include remote branches"); }
Arg foreground_removal_flag() {
  return Arg::flag("foreground", "foreground").about("Run removal in foreground (block until complete)");
}

// The id is the name by which other arguments refer to this one, as in requires_args({"branch"}),
// while value_name is the placeholder shown to the user. Callers add their own help and
// completion; the shared part is the branch rule.
Arg branch_positional(std::string id, std::string value_name) {
  return Arg::positional_arg(std::move(id), std::move(value_name)).value_rule(ValueRule::Branch);
}

// The "[default: all]" is part of the help text and no default is registered with the option, so
// leaving --stage out stays distinguishable from giving --stage all. Code that changes the default
// must change this text as well.
Arg stage_arg() {
  return Arg::option("stage", "stage", "STAGE")
      .choices(possible_values<StageMode>())
      .about("What to stage before committing [default: all]");
}

// Describes the hook flags that switch and remove nest into their own options. The merge command
// declares separate flags instead, and there the id "verify" belongs to a positive --verify flag,
// not to --no-hooks as it does here.
Options<HookFlags> hook_flag_options() {
  std::string about = "Shared " + bold("--no-hooks") + " / " + bold("--no-verify") +
                      " flags for commands that resolve hook skipping to a plain " + bold("bool") + " (" +
                      bold("switch") + ", " + bold("remove") + ", " + bold("step commit") + ", " + bold("step squash") +
                      ")";
  // Composed from the short text before that text is moved into describe() below; the other order
  // would build it from a moved-from string.
  std::string long_about =
      paragraphs(about, bold("qv merge") + " does not use this record; all commands share one deprecation notice.");
  // The verify flag is stored inverted: it defaults to true, and --no-hooks sets it to false. The
  // old spelling has a field of its own, so --no-verify leaves verify true and sets
  // no_verify_deprecated. Whoever reads the record has to look at both fields to know whether
  // hooks run, and can tell from the second that the deprecated spelling was used.
  return Options<HookFlags>("HookFlags")
      .add(&HookFlags::verify, Arg::flag("verify", "no-hooks")
                                   .act(ArgAction::SetFalse)
                                   .default_value("true")
                                   .help_heading("Automation")
                                   .about("Skip hooks"))
      .add(&HookFlags::no_verify_deprecated,
           Arg::flag("no_verify_deprecated", "no-verify").hide().about("Skip hooks (deprecated alias for --no-hooks)"))
      .describe(std::move(about), std::move(long_about));
}

namespace {

// Supplies the long part of the --execute help. The text is joined with + and not passed through a
// formatter, so template examples such as {{ branch }} appear exactly as typed; with fmt::format
// their braces would have to be doubled. The inner quotes and $1 in the examples are also meant
// literally, as the user would type them in a shell.
std::string switch_execute_help() {
  return "Runs one external program after switching, with full terminal control. Arguments after " + bold("--") +
         " go directly to that program, without shell parsing by qv; program lookup and argument decoding follow the "
         "operating system. Shell syntax needs an explicit shell, for example " +
         bold("-x sh -- -c 'npm install && npm test'") + ". On Windows, shell shims need their extension (" +
         bold("-x code.cmd") + ") or an explicit shell such as " + bold("-x cmd.exe -- /C code") +
         ".\n\nWithout a branch argument the interactive picker opens and the command runs against the selected "
         "worktree, so " +
         bold("qv switch -x claude") +
         " picks a worktree and then launches Claude Code there.\n\nThe program starts in the worktree the switch "
         "selected whether or not the shell follows it there: " +
         bold("--no-cd") + " governs only the shell.\n\nSupports " +
         parser::style::paint(
             styling::Style().underline(),
             styling::hyperlink::link(std::string(utils::kDocsSite) + "/hook/#template-variables", "hook template variables")) +
         " (" + bold("{{ branch }}") + ", " + bold("{{ worktree_path }}") + ", etc.) and filters. " +
         bold("{{ base }}") + " and " + bold("{{ base_worktree_path }}") +
         " describe the source: the selected base with " + bold("--create") +
         ", or the invoking worktree when switching to an existing worktree.\n\nA variable inside a shell body is "
         "substituted before that shell parses it, so a path with spaces splits into several arguments. Pass it as a "
         "separate argument instead (" +
         bold("sh") + " binds the first one to " + bold("$0") + ", so the path arrives as " + bold("$1") +
         "):\n\n    " + bold("qv switch feature -x sh -- -c 'cd \"$1\" && npm test' sh '{{ worktree_path }}'") +
         "\n\nEspecially useful with shell aliases:\n\n    " + bold("alias sc='qv switch --create -x claude'") +
         "\n    " + bold("sc feature-branch -- 'Fix the auth bug'") +
         "\n\nCalled with a branch name alone, the alias creates the worktree and launches Claude Code. Arguments "
         "after " +
         bold("--") + " are passed to the command, so the prompt reaches " + bold("claude") +
         " as its argument and starts Claude with that prompt.\n\nTemplate examples: " +
         bold("-x code -- '{{ worktree_path }}'") + " opens VS Code at the worktree, " +
         bold("-x tmux -- new -s '{{ branch | sanitize }}'") + " starts a tmux session named after the branch.";
}

}  // namespace

// Binds the members of SwitchArgs to their arguments. The strings in requires_args, conflicts_with
// and overrides_with are ids, not flag names, so renaming an id means changing every list that
// mentions it: --no-cd is "no_cd" there. Without a branch the command opens the picker, so the
// options that make sense for a named worktree alone (create, base, path, clobber) require
// "branch". --execute does not, because it can run on the worktree chosen in the picker.
Options<SwitchArgs> switch_options() {
  // Ids of the options that cannot be combined with the picker flags --branches, --remotes and
  // --prs; for instance, --prs with --create is refused. --path is not in this list because it
  // declares the same conflict from its own side. A new option for creating worktrees needs one or
  // the other.
  const std::vector<std::string> picker_conflicts{"create", "base", "clobber"};
  // What follows -- goes to execute_args and is refused without --execute: "-x code -- ." gives
  // the program "code" and the single argument ".". The flags --no-cd and --cd override each
  // other, so the later one counts, which lets a user undo a --no-cd that an alias already
  // contains.
  return Options<SwitchArgs>("SwitchArgs")
      .add(&SwitchArgs::branch,
           branch_positional("branch", "BRANCH")
               .about("Branch, worktree path, shortcut, or PR/MR URL")
               .long_about(paragraphs("Branch, worktree path, shortcut, or PR/MR URL",
                                      "Opens interactive picker if omitted. Shortcuts: " + bold("^") +
                                          " (default branch), " + bold("-") + " (previous), " + bold("@") +
                                          " (current), " + bold("pr:{N}") + " (GitHub PR), " + bold("mr:{N}") +
                                          " (GitLab MR)"))
               .completion(CompletionHint::BranchSwitch))
      .add(&SwitchArgs::branches,
           include_branches_flag().help_heading("Picker Options").conflicts_with(picker_conflicts))
      .add(&SwitchArgs::remotes, include_remotes_flag().help_heading("Picker Options").conflicts_with(picker_conflicts))
      .add(&SwitchArgs::prs, Arg::flag("prs", "prs")
                                 .about("Include open PRs/MRs")
                                 .help_heading("Picker Options")
                                 .conflicts_with(picker_conflicts))
      .add(&SwitchArgs::create,
           Arg::flag("create", "create").short_('c').about("Create a new branch").requires_args({"branch"}))
      .add(&SwitchArgs::base,
           Arg::option("base", "base", "BASE")
               .short_('b')
               .value_rule(ValueRule::Branch)
               .about("Base branch")
               .long_about(paragraphs("Base branch",
                                      "Defaults to default branch. Supports the same shortcuts as the "
                                      "branch argument: " +
                                          bold("^") + ", " + bold("@") + ", " + bold("-") + ", " + bold("pr:{N}") +
                                          ", " + bold("mr:{N}") + "."))
               .requires_args({"branch"})
               .completion(CompletionHint::BranchAll))
      .add(&SwitchArgs::path,
           Arg::option("path", "path", "PATH")
               .value_rule(ValueRule::OsText)
               .about("Worktree directory for a new worktree [experimental]")
               .long_about(paragraphs("Worktree directory for a new worktree [experimental]",
                                      "Overrides the " + bold("worktree-path") +
                                          " template for this worktree. Relative paths resolve from the current "
                                          "directory, as with " +
                                          bold("git worktree add") +
                                          ". The branch keeps its own name; afterwards, switch by branch or by path."))
               .requires_args({"branch"})
               .conflicts_with({"branches", "remotes", "prs"})
               .completion(CompletionHint::Directory))
      .add(&SwitchArgs::execute, Arg::option("execute", "execute", "EXECUTE")
                                     .short_('x')
                                     .value_rule(ValueRule::NonEmpty)
                                     .about("Program to run after switch")
                                     .long_about(paragraphs("Program to run after switch", switch_execute_help())))
      .add(&SwitchArgs::execute_args,
           Arg::positional_arg("execute_args", "EXECUTE_ARGS")
               .many()
               .make_last()
               .about("Additional arguments for --execute command (after --)")
               .long_about(paragraphs("Additional arguments for --execute command (after --)",
                                      "Each argument is expanded for templates and passed directly to the program."))
               .requires_args({"execute"}))
      .add(&SwitchArgs::clobber,
           Arg::flag("clobber", "clobber").about("Remove stale paths at target").requires_args({"branch"}))
      .add(&SwitchArgs::no_cd,
           Arg::flag("no_cd", "no-cd")
               .about("Skip directory change after switching")
               .long_about(paragraphs(
                   "Skip directory change after switching",
                   "Hooks still run normally, and an " + bold("--execute") +
                       " program still starts in the worktree — only your shell stays put, so " +
                       bold("qv switch feature --no-cd -x code -- .") +
                       " opens the worktree in an editor and leaves your terminal where it was. Useful when hooks "
                       "handle navigation (e.g., tmux workflows) or for CI/automation. Use --cd to override."))
               .overrides_with({"cd"}))
      .add(&SwitchArgs::cd,
           Arg::flag("cd", "cd").about("Change directory after switching").hide().overrides_with({"no_cd"}))
      .nest(&SwitchArgs::hook_flags, hook_flag_options())
      .add(&SwitchArgs::format,
           output_format_arg(true,
                             "JSON prints one structured result to stdout once the switch, including any --execute "
                             "command, completes. A "
                             "worktree created before a later failure remains in place and is included in the result. "
                             "Read stdout even when "
                             "the exit status is nonzero. Errors, diagnostics, and --execute output go to stderr. "
                             "Failure before a result "
                             "exists and canceling the interactive picker produce no result. Background hooks run "
                             "independently of the "
                             "result. Designed for tool integration (e.g., Claude Code WorktreeCreate hooks)."));
}

Command switch_command() {
  Command c("switch");
  switch_options().add_to(c);
  c.about = "Switch to a worktree; create if needed";
  // Cleared after the options are added, so the command has its one-line text and the
  // documentation page but no long text of its own.
  c.long_about.clear();
  // The page is looked up by the command's path below qv, which for a nested command has several
  // words, as in "list statusline".
  c.docs = documentation("switch");
  return c;
}

// The old --claude-code flag and --format=claude-code are stored in separate fields. Giving the
// flag leaves format at "table", so the code that uses these arguments has to check the flag as
// well.
Options<StatuslineArgs> statusline_options() {
  return Options<StatuslineArgs>("Statusline")
      .add(&StatuslineArgs::format, format_arg(possible_values<StatuslineFormat>(), "table"))
      .add(&StatuslineArgs::claude_code,
           Arg::flag("claude_code", "claude-code").hide().about("Deprecated: use --format=claude-code"));
}

// Not a top-level command: list_command attaches it, and the user types "qv list statusline".
// Hence the name here is the last word alone, while the documentation key has both.
Command statusline_command() {
  Command c("statusline");
  statusline_options().add_to(c);
  c.about = "Single-line status for the current worktree";
  c.docs = documentation("list statusline");
  return c;
}

// Uses format_arg directly, so --format here starts from "table" and has neither the Automation
// heading nor long help. --progressive and --no-progressive are two fields that override each
// other; when neither is given both stay unset, which is the automatic choice that the help
// describes for a terminal.
Options<ListArgs> list_options() {
  // The value of --watch may be left out: a bare --watch means 2 seconds, --watch 5 means 5, and
  // no flag means no watching. The 2 also stands in the help text, and so does the half second
  // within which changes show, so a change to either figure has to reach that text too.
  return Options<ListArgs>("ListArgs")
      .add(&ListArgs::format, format_arg(possible_values<ListFormat>(), "table"))
      .add(&ListArgs::branches, include_branches_flag())
      .add(&ListArgs::remotes, include_remotes_flag())
      .add(&ListArgs::full, Arg::flag("full", "full").about("Show CI status and LLM summaries"))
      .add(&ListArgs::all_repos,
           Arg::flag("all_repos", "all-repos")
               .about("List the worktrees of every recorded repository")
               .long_about(paragraphs("List the worktrees of every recorded repository",
                                      "A section per repository the program has been used in, the current one "
                                      "first, then by last activity, collected side by side.")))
      .add(&ListArgs::progressive,
           Arg::flag("progressive", "progressive")
               .about("Show fast info immediately, update with slow info")
               .long_about(
                   paragraphs("Show fast info immediately, update with slow info",
                              "Displays local data (branches, paths, status) first, then updates with remote data "
                              "(CI, upstream) as it arrives. Use --no-progressive to force buffered rendering. "
                              "Auto-enabled for TTY."))
               .overrides_with({"no_progressive"}))
      .add(&ListArgs::no_progressive, Arg::flag("no_progressive", "no-progressive")
                                          .about("Force buffered rendering")
                                          .hide()
                                          .overrides_with({"progressive"}))
      .add(&ListArgs::watch,
           Arg::option("watch", "watch", "SECONDS")
               .value_optional("2")
               .value_rule(ValueRule::Seconds)
               .about("Keep the table on screen, brought up to date")
               .long_about(paragraphs(
                   "Keep the table on screen, brought up to date",
                   "The table stays on the terminal and is refreshed in place at least every SECONDS (default 2), "
                   "and within half a second when a worktree's HEAD, index or refs, or a marker, changes; only the "
                   "lines that changed are redrawn, and the summary line ends with the time of the last refresh "
                   "(\"· refreshed 14:03:07\"). A refresh in which nothing changed runs no git command. " +
                       bold("q") + ", " + bold("Esc") + " or " + bold("Ctrl-C") +
                       " ends it and leaves the last table on screen; a resize redraws it for the new width. With " +
                       bold("--format=json") +
                       ", each refresh that changes something writes one complete document on one line "
                       "(newline-delimited JSON). With --all-repos every recorded repository is watched, and "
                       "a refresh collects only the sections whose repository changed. Without a terminal, --watch "
                       "needs --format=json.")));
}

Command list_command() {
  Command c("list");
  // The table is what list shows by itself; statusline is a subcommand with its own, separate
  // --format words.
  c.subcommand(statusline_command());
  c.about = "Subcommands for " + bold("qv list");
  list_options().add_to(c);
  // List's own options and a subcommand exclude each other, so --full cannot be put before
  // statusline. Options for the status line come after its name, where they are matched against
  // its own set.
  c.args_conflict_with_subcommands = true;
  c.about = "List worktrees and their status";
  c.docs = documentation("list");
  return c;
}

// The list of branches may be empty, which stands for the current worktree. Two kinds of force are
// kept apart: -f removes a worktree with uncommitted changes, and -D deletes a branch that is not
// merged. Neither implies the other here, so a dirty worktree on an unmerged branch needs both.
Options<RemoveArgs> remove_options() {
  // --delete-branch and --no-delete-branch override each other, and the later one wins. They are
  // separate fields, so "neither given" remains visible, and that is the case in which the
  // [remove] delete-branch setting named in the help can decide. Folding them into one bool would
  // lose it.
  return Options<RemoveArgs>("RemoveArgs")
      .add(&RemoveArgs::branches, branch_positional("branches", "BRANCHES")
                                      .many()
                                      .about("Branch name or worktree path [default: current]")
                                      .completion(CompletionHint::BranchLocal))
      .add(&RemoveArgs::no_delete_branch, Arg::flag("no_delete_branch", "no-delete-branch")
                                              .about("Keep branch after removal")
                                              .overrides_with({"delete_branch"}))
      .add(&RemoveArgs::delete_branch,
           Arg::flag("delete_branch", "delete-branch")
               .about("Delete branch after removal (overrides config " + bold("[remove] delete-branch = false") + ")")
               .overrides_with({"no_delete_branch"}))
      .add(&RemoveArgs::force_delete,
           Arg::flag("force_delete", "force-delete").short_('D').about("Delete unmerged branches"))
      .add(&RemoveArgs::foreground, foreground_removal_flag())
      .add(&RemoveArgs::reap,
           Arg::flag("reap", "reap")
               .about("Kill processes started in the worktree [experimental]")
               .long_about(
                   paragraphs("Kill processes started in the worktree [experimental]",
                              "Before removal, terminate processes whose working directory is under the worktree "
                              "— dev servers, watchers, language servers. Processes holding a controlling "
                              "terminal (interactive shells, terminal editors) are left alone. Unix only.")))
      .nest(&RemoveArgs::hook_flags, hook_flag_options())
      .add(&RemoveArgs::force,
           Arg::flag("force", "force")
               .short_('f')
               .about("Force worktree removal")
               .long_about(
                   paragraphs("Force worktree removal",
                              "Remove a dirty worktree, including staged, modified, and untracked files. Without "
                              "this flag, removal fails if the worktree has any uncommitted changes.")))
      .add(&RemoveArgs::format,
           output_format_arg(true, "JSON prints structured result to stdout after removal completes."));
}

Command remove_command() {
  Command c("remove");
  remove_options().add_to(c);
  c.about = "Remove worktree; delete branch if merged";
  // Reads c.about, so it has to stay below the line that sets it; otherwise the first paragraph
  // would not be the short text.
  c.long_about = paragraphs(c.about, "Defaults to the current worktree.");
  c.docs = documentation("remove");
  return c;
}

// Most choices of merge come as a pair of opposite flags with a field for each, so the result
// tells "on", "off" and "not given" apart. The flag that confirms the usual behaviour, such as
// --squash or --ff, is hidden from help, and the one that departs from it is shown.
Options<MergeArgs> merge_options() {
  // One of a pair of flags where the later given wins; the long name is the id with dashes.
  auto pair = [](const std::string& id, const std::string& other, const std::string& help, bool hidden) {
    // A copy, because the id itself must keep its underscores: "no_squash" stays the id that other
    // flags refer to, while the user types --no-squash.
    std::string long_name = id;
    for (auto& ch : long_name)
      if (ch == '_') ch = '-';
    // The other flag is named by its id, and both members of a pair have to name each other. With
    // that, --squash --no-squash leaves no_squash set and the reverse order leaves squash set; if
    // one side were missing, one of the two orders would not be resolved.
    Arg a = Arg::flag(id, long_name).about(help).overrides_with({other});
    // Hiding affects the help alone; the flag is still accepted on the command line.
    if (hidden) a.hidden = true;
    return a;
  };
  // The branch to merge is the option -b and the target is the positional, so "qv merge -b feature
  // main" merges feature into main. In switch the positional is the branch and -b is the base. The
  // hook flags form a group of three, where --verify, --no-hooks and --no-verify each override the
  // other two; a further spelling would have to be added to all three lists. Since they replace
  // the shared hook record, hook_flag_options must not be nested here as well, or the id "verify"
  // would be declared twice.
  return Options<MergeArgs>("MergeArgs")
      .add(&MergeArgs::branch, Arg::option("branch", "branch", "BRANCH")
                                   .short_('b')
                                   .value_rule(ValueRule::Branch)
                                   .about("Branch to merge (defaults to the current branch)")
                                   .completion(CompletionHint::BranchWorktree))
      .add(&MergeArgs::target, branch_positional("target", "TARGET")
                                   .about("Target branch")
                                   .long_about(paragraphs("Target branch", "Defaults to default branch."))
                                   .completion(CompletionHint::BranchAll))
      .add(&MergeArgs::squash, pair("squash", "no_squash", "Force commit squashing", true))
      .add(&MergeArgs::no_squash, pair("no_squash", "squash", "Skip commit squashing", false))
      .add(&MergeArgs::commit, pair("commit", "no_commit", "Force commit and squash", true))
      .add(&MergeArgs::no_commit, pair("no_commit", "commit", "Skip commit and squash", false))
      .add(&MergeArgs::rebase, pair("rebase", "no_rebase", "Force rebasing onto target", true))
      .add(&MergeArgs::no_rebase,
           pair("no_rebase", "rebase", "Skip rebase; require the target to fast-forward to the resulting tip", false))
      .add(&MergeArgs::remove, pair("remove", "no_remove", "Force worktree removal after merge", true))
      .add(&MergeArgs::no_remove, pair("no_remove", "remove", "Keep worktree after merge", false))
      .add(&MergeArgs::no_ff, pair("no_ff", "ff", "Create a merge commit (no fast-forward)", false))
      .add(&MergeArgs::ff, pair("ff", "no_ff", "Allow fast-forward (default)", true))
      .add(&MergeArgs::verify,
           Arg::flag("verify", "verify").hide().about("Force running hooks").overrides_with({"no_hooks", "no_verify"}))
      .add(&MergeArgs::no_hooks, Arg::flag("no_hooks", "no-hooks")
                                     .help_heading("Automation")
                                     .about("Skip hooks")
                                     .overrides_with({"verify", "no_verify"}))
      .add(&MergeArgs::no_verify, Arg::flag("no_verify", "no-verify")
                                      .hide()
                                      .about("Skip hooks (deprecated alias for --no-hooks)")
                                      .overrides_with({"verify", "no_hooks"}))
      .add(&MergeArgs::stage, stage_arg())
      .add(&MergeArgs::format,
           output_format_arg(true, "JSON prints structured result to stdout after merge completes."));
}

Command merge_command() {
  Command c("merge");
  merge_options().add_to(c);
  c.about = "Merge a branch into the target branch";
  // As in remove_command, this extends c.about and so depends on the line above it.
  c.long_about = paragraphs(c.about, "Squash & rebase, fast-forward the target branch, remove the worktree.");
  c.docs = documentation("merge");
  return c;
}

// The two flags carry no conflicts here, unlike in switch, because select has no create, base or
// clobber option for them to clash with.
Options<SelectArgs> select_options() {
  return Options<SelectArgs>("Select")
      .add(&SelectArgs::branches, include_branches_flag())
      .add(&SelectArgs::remotes, include_remotes_flag());
}

// Kept so that the old command name still parses; the help points to switch, which offers the same
// two flags for its picker.
Command select_command() {
  Command c("select");
  select_options().add_to(c);
  c.about = "Deprecated: use " + bold("qv switch") + " instead";
  c.long_about = paragraphs(c.about, "Interactive worktree picker (now integrated into " + bold("qv switch") + ").");
  // Leaves the command out of the listing while it can still be called by name.
  c.hidden = true;
  return c;
}

// Exactly one of --expected-tip and --force-delete must be given: the tip is required unless the
// force flag is present, and it conflicts with that flag. Giving neither or both is refused, so a
// deletion without a known tip has to be asked for explicitly. The target, unlike the branch,
// carries no branch rule and is taken as plain text.
Options<DeleteBranchIfSafeArgs> delete_branch_if_safe_options() {
  return Options<DeleteBranchIfSafeArgs>("InternalDeleteBranchIfSafe")
      .add(&DeleteBranchIfSafeArgs::branch,
           Arg::option("branch", "branch", "BRANCH").value_rule(ValueRule::Branch).make_required())
      .add(&DeleteBranchIfSafeArgs::target, Arg::option("target", "target", "TARGET").make_required())
      .add(&DeleteBranchIfSafeArgs::expected_tip, Arg::option("expected_tip", "expected-tip", "EXPECTED_TIP")
                                                      .conflicts_with({"force_delete"})
                                                      .required_unless_present("force_delete"))
      .add(&DeleteBranchIfSafeArgs::force_delete, Arg::flag("force_delete", "force-delete"));
}

// An internal command: the leading underscore is part of the name that has to be typed or spawned,
// and the entry is hidden from help. Its arguments carry no help texts for the same reason, so
// their meaning has to be read from the options above.
Command delete_branch_if_safe_command() {
  Command c("_delete-branch-if-safe");
  delete_branch_if_safe_options().add_to(c);
  c.about = "Complete a detached branch deletion after worktree removal";
  c.hidden = true;
  return c;
}

// Has no options record because it takes no arguments: the trash directory follows from the
// repository in which the command runs. Like the command above, it is hidden but can be called by
// name.
Command drain_trash_command() {
  Command c("_drain-trash");
  c.about = "Delete the worktrees staged in this repository's trash directory";
  c.hidden = true;
  return c;
}

}  // namespace qv::cli::defs
