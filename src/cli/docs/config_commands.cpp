// Documentation of the config subcommands shell, show, update, approvals and alias.
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

// The shell function is needed because a child process has its own working directory, so only code
// running in the shell itself can change the shell's. Like the other constants here, this one is
// const at namespace scope and so has internal linkage unless an earlier declaration makes it
// extern; a new text needs such a declaration before other files can link to it. The subdoc
// markers at the end are HTML comments, which rendered Markdown does not display.
const std::string_view kConfigShell = R"md(A subprocess cannot change its parent shell's directory. Shell integration defines a function that runs the Quorvel binary, then changes the shell's directory when the command requests it. It also enables tab completion.

## Setup

```console
$ qv config shell install
```

Start a new shell after installation to load the wrapper. Invoke `qv` by name. Running a binary path or `git qv` bypasses the wrapper, so the shell's directory stays unchanged.

- `qv config shell install --help` — installation options
- `qv config shell init --help` — manual setup
- `qv config shell uninstall` — remove the integration

## Check the current shell

```console
$ qv config show
```

The SHELL INTEGRATION section reports whether the wrapper is active in the current session. Installation and activation are separate: a configured shell can still be running without the wrapper until its config is reloaded.

In bash, zsh, or fish, `type qv` checks that `qv` resolves to a function. In PowerShell, `Get-Command qv -All` lists the Function and Application definitions.

See [Shell integration](/shell-integration/) for warning messages, installed files, and wrapper behavior.

<!-- subdoc: init -->
<!-- subdoc: install -->
<!-- subdoc: uninstall -->)md";

// The md delimiter of the raw string matters here: the bash and zsh lines contain a parenthesis
// followed by a quote, which would end a plain raw string early. The quotes around the command
// substitution are part of the advice, since without them the shell would split the output into
// words and eval would join its lines with spaces. In PowerShell, Out-String turns the lines of
// output into the single string that Invoke-Expression takes.
const std::string_view kConfigShellInit = R"md(Outputs shell code for `eval` or sourcing. Most users should run `qv config shell install` instead, which adds this automatically.

## Manual setup

For bash, fish, zsh, and PowerShell, add the matching line to the shell config. For Nushell, run the command to save the wrapper in its autoload directory.

Bash (~/.bashrc):
```bash
eval "$(qv config shell init bash)"
```

Fish (~/.config/fish/config.fish):
```fish
qv config shell init fish | source
```

Zsh (~/.zshrc):
```zsh
eval "$(qv config shell init zsh)"
```

Nushell 0.113+ [experimental] — save to vendor autoload directory:
```nu
qv config shell init nu | save -f ($nu.vendor-autoload-dirs | last | path join qv.nu)
```

PowerShell ($PROFILE):
```powershell
Invoke-Expression (& qv config shell init powershell | Out-String)
```)md";

// Two kinds of change are described, and they differ in what happens to existing content. A line
// is appended to a config file that also holds the user's own settings, while for fish and Nushell
// a whole wrapper file is replaced, so edits made in that file are lost on a new install. The link
// depends on the files-created anchor of the shell integration page.
const std::string_view kConfigShellInstall = R"md(Appends an initialization line to bash, zsh, and PowerShell config files. For fish and Nushell, it replaces the autoloaded wrapper file; fish also gets a separate completion file. See [Shell integration](/shell-integration/#files-created) for their locations.

## Examples

Install for all detected shells:
```console
$ qv config shell install
```

Install for specific shell only:
```console
$ qv config shell install zsh
```

Shows proposed changes and waits for confirmation before modifying any files.
Use --yes to skip confirmation.)md";

// Mirrors the split in kConfigShellInstall: single lines are taken out of shared config files,
// whole files are removed for fish and Nushell. The last section promises that the lines shown by
// kConfigShellInit are recognized, so changing a setup line there also means checking that
// uninstall still finds it, in both its old and its new form.
const std::string_view kConfigShellUninstall = R"md(Removes Quorvel initialization lines from bash, zsh, and PowerShell config files, and Quorvel wrapper and completion files for fish and Nushell.

## Examples

Uninstall from all shells:
```console
$ qv config shell uninstall
```

Uninstall from specific shell only:
```console
$ qv config shell uninstall zsh
```

Skip confirmation prompt:
```console
$ qv config shell uninstall --yes
```

## Version tolerance

Uninstall recognizes the standalone setup lines written by Quorvel or shown in `qv config shell init --help`, including older generated forms and custom binary names. Customized initialization lines must be removed manually.)md";

// The list of message types is written by hand, so a new type in the output has to be added here
// too. kConfigShell has markers for init, install and uninstall but none for this text.
const std::string_view kConfigShellShowTheme = R"md(Displays samples of all output message types to preview how quorvel output will appear in the terminal.

## Message types

- Progress, success, error, warning, hint, info
- Gutter formatting for quoted content
- Prompts for user input
- Color palette showing each color rendered in itself)md";

// The exit status is part of what is promised here: a failure is reported only after every section
// has been rendered, and warnings alone still give zero, so a script cannot detect them by status.
// The --full checks depend on other programs and on GitHub, so two machines with the same config
// files can get different results. The line breaks inside the first paragraph are soft breaks in
// Markdown and do not split it.
const std::string_view kConfigShow = R"md(Shows config sources and checks for invalid TOML or list columns, misplaced or
deprecated keys, and commands awaiting approval. It renders every section
before failing; warnings exit zero.

## Full diagnostics

Use `--full` to run diagnostic checks:
```console
$ qv config show --full
```

This tests:

- **CI tool status** — Whether the CLI for the repository's forge (`gh`, `glab`, `tea`, or `az`) is installed and authenticated
- **Commit generation** — Whether the LLM command can generate commit messages
- **Version check** — Whether a newer version is available on GitHub)md";

// The examples go from the prompted update to ones that need less from the user or leave the files
// in place. With --output the result goes to the named file instead of over the config, and a
// single dash in place of the name prints it.
const std::string_view kConfigUpdate = R"md(Updates deprecated settings in user and project config files
to their current equivalents, removes deprecated keys that have no equivalent,
and reports each one. Shows a diff and asks for confirmation.

## Examples

Preview and apply updates:
```console
$ qv config update
```

Apply without confirmation:
```console
$ qv config update --yes
```

Write the migrated config to a file instead of updating in place:
```console
$ qv config update --output migrated.toml
```

Print the migrated config:
```console
$ qv config update --output=-
```)md";

// In the JSON example one of three commands, npm test, is unapproved, and that is enough for
// approval_required; with it approved the state would be approved. The stale npm install has no
// effect on the state. Approval belongs to the template before expansion, so the deploy entry
// stays approved when the branch changes but not when its text does. kApprovalsList and
// kApprovalsAdd link to the heading "Reading approval state", so renaming it breaks both links.
const std::string_view kConfigApprovals = R"md(Project hooks and project aliases prompt for approval on first run to prevent untrusted projects from running arbitrary commands. Approvals from both flows are stored together.

## Examples

List commands and their approval status for current project:
```console
$ qv config approvals list
```

Pre-approve all hook and alias commands for current project:
```console
$ qv config approvals add
```

Pre-approve without prompting, for a container or CI job:
```console
$ qv config approvals add --yes
```

Clear approvals for current project:
```console
$ qv config approvals clear
```

Clear only approvals for commands no longer in the project config:
```console
$ qv config approvals clear --stale
```

Clear global approvals:
```console
$ qv config approvals clear --global
```

Check whether an unattended run would stop for approval:
```console
$ qv config approvals list --format=json | jq -r .state
```

## How approvals work

Approved commands are saved to `~/.config/quorvel/approvals.toml`. Re-approval is required when the command template changes or the project moves.

`--yes` approves project commands for the current run without saving approval. `qv config approvals add --yes` saves approvals for future runs.

## Reading approval state

`qv config approvals list` reads the state without prompting or writing it, so an orchestrator can find out whether a non-interactive run will stop for approval before scheduling one. `--format=json` emits:

```json
{
  "state": "approval_required",
  "commands": [
    {"phase": "pre-start", "name": "deps", "template": "npm ci", "approved": true},
    {"phase": "pre-merge", "template": "npm test", "approved": false},
    {"phase": "alias", "name": "deploy", "template": "make deploy BRANCH={{ branch }}", "approved": true}
  ],
  "stale": ["npm install"]
}
```

`state` is `no_commands` (the project declares none), `approval_required` (at least one is unapproved), or `approved`. `name` is absent for an unnamed command and for the commit-template fragment.

`stale`, which can accompany any `state`, lists approvals whose command has since been edited or removed from the project config.)md";

// The jq example also appears in kConfigApprovals, and the two should change together. Its -r
// option prints the state without JSON quotes, so a script can compare it directly with
// approval_required.
const std::string_view kApprovalsList = R"md(Shows every command the project config declares — hooks, aliases, and commit-message guidance — grouped into APPROVED and UNAPPROVED sections. Approvals recorded for commands no longer in the project config (edited or removed since approval) are listed separately.

Reading is all it does: no prompt, no write. `--format=json` emits the same four distinctions as a structured payload — see [Reading approval state](/config/#qv-config-approvals--reading-approval-state).

## Examples

List the project's commands and their approval status:
```console
$ qv config approvals list
```

Check whether an unattended run would stop for approval:
```console
$ qv config approvals list --format=json | jq -r .state
```)md";

// The two flags act on different things: --all widens what the prompt shows, while --yes removes
// the prompt. Since --yes also accepts templates that changed after an earlier approval, the text
// sends a cautious caller to the list command first.
const std::string_view kApprovalsAdd = R"md(Prompts for approval of all project commands and saves them to approvals.toml.

By default, shows only unapproved commands. Use `--all` to review all commands
including previously approved ones.

`--yes` writes the approvals without prompting, which is how a container or CI job pre-approves a project it has just cloned. It trusts every command the project config declares, including one whose template changed since an earlier approval. A caller that wants to list the commands first reads them as [Reading approval state](/config/#qv-config-approvals--reading-approval-state) describes.

## Examples

Pre-approve every project command without prompting:
```console
$ qv config approvals add --yes
```)md";

// With the data of the JSON example in kConfigApprovals, --stale would remove only npm install,
// while no flag would also remove npm ci and the deploy alias, which would then need approval
// again. --global reaches beyond the current project.
const std::string_view kApprovalsClear = R"md(Removes saved approvals, requiring re-approval on next command run.

By default, clears approvals for the current project. Use `--global` to clear
all approvals across all projects, or `--stale` to clear only approvals for
commands no longer in the project config (edited or removed since approval).)md";

// In the last example the bare -- matters: what follows it belongs to the alias, so --env=staging
// is not taken as an option of dry-run itself. kAliasShow and kAliasDryRun hold the details of the
// two commands used here.
const std::string_view kConfigAlias = R"md(Aliases are command templates configured in user (`~/.config/quorvel/config.toml`) or project (`.config/qv.toml`) config and run as `qv <name>`. See the [Extending Quorvel guide](/extending/#aliases) for the configuration format.

## Examples

Show every configured alias's template:
```console
$ qv config alias show
```

Show the template for `deploy`:
```console
$ qv config alias show deploy
```

Preview an invocation without running it:
```console
$ qv config alias dry-run deploy
$ qv config alias dry-run deploy -- --env=staging
```)md";

// Two orders apply: aliases are sorted by name, but entries under one name follow the order in
// which they run. If both configs define deploy, its user entry comes before its project entry and
// neither hides the other, in line with kConfigTail, which says that aliases accumulate rather
// than replace.
const std::string_view kAliasShow = R"md(With a name, prints each pipeline step's raw template indented with a gutter, tagged by source (user / project). Duplicate names defined in both configs show as two entries in runtime order (user first, then project).

With no name, prints that block for every configured alias in name order — equivalent to running `qv config alias show <name>` for each. `qv --help` shows a compact names-only list and points here.

## Examples

Show every alias's template:
```console
$ qv config alias show
```

Show the template for `deploy`:
```console
$ qv config alias show deploy
```)md";

// The preview is deliberately incomplete for vars: an earlier step may set such a value during the
// real run, so showing the one stored now could be misleading. For a template such as "deploy {{
// vars.target }} {{ branch }}", the branch is filled in and the vars part is printed as written.
const std::string_view kAliasDryRun = R"md(Runs the same parser used at invocation time, applies template expansion (including `{{ args }}` and any `--KEY=VALUE` assignments), and prints the resulting command without executing it. Each `{{ vars.<key> }}` renders as itself while everything around it expands — those values resolve from git config at execution time, after earlier steps have had a chance to set them.

Arguments after `--` are forwarded verbatim as if typed after `qv <name>`.

## Examples

Preview with no arguments:
```console
$ qv config alias dry-run deploy
```

Preview with positional args:
```console
$ qv config alias dry-run deploy -- staging us-east-1
```

Preview with a variable assignment:
```console
$ qv config alias dry-run deploy -- --env=staging
```)md";

}  // namespace qv::cli::docs
