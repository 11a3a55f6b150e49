// The help pages of the `config` tree hold their headings, examples and sentences; the
// configuration references of the `config` page are the commented templates as markdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/docs.hpp"
#include "cli/docs/texts.hpp"
#include "config/templates.hpp"
#include "styling/format.hpp"
#include "toml/document.hpp"

namespace {

using qv::cli::documentation;
using V = std::vector<std::string>;

// Expects each piece in `page`, in the given order.
void expect_in_order(const std::string& path, const std::string& page, const V& pieces) {
  // The cursor into the page. It moves only forward, past the piece found last, so the pieces have
  // to follow one another without overlapping. In the page "b a b" the pieces "b", "a" succeed,
  // while "a", "b", "a" fail at the last one.
  size_t at = 0;
  for (const auto& piece : pieces) {
    // The search starts at the cursor, so a text that occurs twice has to be listed twice to be
    // checked twice. Anything may stand between two pieces; only their order is fixed. An empty
    // piece is found at the cursor itself and checks nothing.
    size_t next = page.find(piece, at);
    // EXPECT and not ASSERT, so one run reports each piece that is missing from the page. The
    // message carries the page's path because the tables call this helper in a loop and the line
    // number alone would not tell the rows apart.
    EXPECT_NE(next, std::string::npos) << path << ": missing or out of order:\n" << piece;
    // After a miss the cursor stays where it was, because npos plus a length would be no usable
    // position. The pieces that follow are then searched from the last hit, so one changed
    // sentence does not fail the rest of its row.
    if (next != std::string::npos) at = next + piece.size();
  }
}

// A caption line and its console example.
std::string example(const std::string& caption, const V& commands) {
  // The fence opens on the line directly below the caption. For the caption "Set JSON:" and the
  // command "x" the result is "Set JSON:\n```console\n$ x\n```". A blank line between caption and
  // fence in the page would therefore not match.
  std::string out = caption + "\n```console\n";
  // Each command gets a prompt and a line of its own, so a caption with two commands shows them
  // under each other inside one fence.
  for (const auto& c : commands) out += "$ " + c + "\n";
  // The closing fence follows the last command at once, so the match also proves that the block
  // holds no further command. There is no line feed at the end: an example may be the last thing
  // on a page, and a caller can add its own text behind it, as the `config state` row does.
  return out + "```";
}

// One help page and what it must contain. The order of `pieces` is part of the check, because they
// go to expect_in_order as they stand.
struct PageCase {
  // The command words without the leading `qv`, separated by single spaces, as documentation()
  // takes them. The same text labels the failures.
  std::string path;
  V pieces;
};

// Covers the `config` subtree apart from `config state`, `config create` and the `config` page
// itself, which have tests of their own below. Sentences are compared word for word, so an edit to
// a help text needs the same edit here.
TEST(ConfigPages, EachPageHoldsItsHeadingsExamplesAndSentences) {
  // Neighbouring string literals without a comma form one piece, so a long sentence is split only
  // in this source. A "\n" inside a piece is a real line break on the page: the text of `config
  // show` must wrap after "misplaced or". Where a command also occurs with more words behind it,
  // the piece ends with a line feed, so "omp install\n" cannot match "omp install --yes". Links
  // are often matched by their target alone, which leaves the words around them free.
  const std::vector<PageCase> cases = {
      {"config shell",
       {"A subprocess cannot change its parent shell's directory. Shell integration defines a function that runs the "
        "Quorvel binary, then changes the shell's directory when the command requests it. It also enables tab "
        "completion.",
        "## Setup", "$ qv config shell install",
        "Start a new shell after installation to load the wrapper. Invoke `qv` by name. Running a binary path or `git "
        "qv` bypasses the wrapper, so the shell's directory stays unchanged.",
        "`qv config shell install --help` — installation options", "`qv config shell init --help` — manual setup",
        "`qv config shell uninstall` — remove the integration", "## Check the current shell", "$ qv config show",
        "The SHELL INTEGRATION section reports whether the wrapper is active in the current session. Installation and "
        "activation are separate: a configured shell can still be running without the wrapper until its config is "
        "reloaded.",
        "In bash, zsh, or fish, `type qv` checks that `qv` resolves to a function. In PowerShell, `Get-Command qv "
        "-All` lists the Function and Application definitions.",
        "(/shell-integration/)", "for warning messages, installed files, and wrapper behavior",
        "<!-- subdoc: init -->\n<!-- subdoc: install -->\n<!-- subdoc: uninstall -->"}},
      {"config shell init",
       {"Outputs shell code for `eval` or sourcing. Most users should run `qv config shell install` instead, which "
        "adds this automatically.",
        "## Manual setup",
        "For bash, fish, zsh, and PowerShell, add the matching line to the shell config. For Nushell, run the command "
        "to save the wrapper in its autoload directory.",
        "Bash (~/.bashrc):", "eval \"$(qv config shell init bash)\"", "Fish (~/.config/fish/config.fish):\n```fish\n",
        "qv config shell init fish | source", "Zsh (~/.zshrc):\n```zsh\n", "eval \"$(qv config shell init zsh)\"",
        "Nushell 0.113+ [experimental] — save to vendor autoload directory:",
        "qv config shell init nu | save -f ($nu.vendor-autoload-dirs | last | path join qv.nu)",
        "PowerShell ($PROFILE):\n```powershell\n", "Invoke-Expression (& qv config shell init powershell | Out-String)"}},
      {"config shell install",
       {"Appends an initialization line to bash, zsh, and PowerShell config files. For fish and Nushell, it replaces "
        "the autoloaded wrapper file; fish also gets a separate completion file.",
        "(/shell-integration/#files-created)", "for their locations", "## Examples",
        example("Install for all detected shells:", {"qv config shell install"}),
        example("Install for specific shell only:", {"qv config shell install zsh"}),
        "Shows proposed changes and waits for confirmation before modifying any files.",
        "Use --yes to skip confirmation."}},
      {"config shell uninstall",
       {"Removes Quorvel initialization lines from bash, zsh, and PowerShell config files, and Quorvel wrapper and "
        "completion files for fish and Nushell.",
        "## Examples", example("Uninstall from all shells:", {"qv config shell uninstall"}),
        example("Uninstall from specific shell only:", {"qv config shell uninstall zsh"}),
        example("Skip confirmation prompt:", {"qv config shell uninstall --yes"}), "## Version tolerance",
        "Uninstall recognizes the standalone setup lines written by Quorvel or shown in `qv config shell init --help`, "
        "including older generated forms and custom binary names. Customized initialization lines must be removed "
        "manually."}},
      {"config shell show-theme",
       {"Displays samples of all output message types to preview how quorvel output will appear in the terminal.",
        "## Message types", "Progress, success, error, warning, hint, info", "Gutter formatting for quoted content",
        "Prompts for user input", "Color palette showing each color rendered in itself"}},
      {"config show",
       {"Shows config sources and checks for invalid TOML or list columns, misplaced or\ndeprecated keys, and commands "
        "awaiting approval. It renders every section\nbefore failing; warnings exit zero.",
        "## Full diagnostics", "Use `--full` to run diagnostic checks:", "$ qv config show --full", "This tests:",
        "**CI tool status** — Whether the CLI for the repository's forge (`gh`, `glab`, `tea`, or `az`) is installed "
        "and authenticated",
        "**Commit generation** — Whether the LLM command can generate commit messages",
        "**Version check** — Whether a newer version is available on GitHub"}},
      {"config update",
       {"Updates deprecated settings in user and project config files\nto their current equivalents, removes "
        "deprecated keys that have no equivalent,\nand reports each one. Shows a diff and asks for confirmation.",
        "## Examples", example("Preview and apply updates:", {"qv config update"}),
        example("Apply without confirmation:", {"qv config update --yes"}),
        example("Write the migrated config to a file instead of updating in place:",
                {"qv config update --output migrated.toml"}),
        example("Print the migrated config:", {"qv config update --output=-"})}},
      {"config approvals",
       {"Project hooks and project aliases prompt for approval on first run to prevent untrusted projects from running "
        "arbitrary commands. Approvals from both flows are stored together.",
        "## Examples",
        example("List commands and their approval status for current project:", {"qv config approvals list"}),
        example("Pre-approve all hook and alias commands for current project:", {"qv config approvals add"}),
        example("Pre-approve without prompting, for a container or CI job:", {"qv config approvals add --yes"}),
        example("Clear approvals for current project:", {"qv config approvals clear"}),
        example("Clear only approvals for commands no longer in the project config:",
                {"qv config approvals clear --stale"}),
        example("Clear global approvals:", {"qv config approvals clear --global"}),
        example("Check whether an unattended run would stop for approval:",
                {"qv config approvals list --format=json | jq -r .state"}),
        "## How approvals work",
        "Approved commands are saved to `~/.config/quorvel/approvals.toml`. Re-approval is required when the command "
        "template changes or the project moves.",
        "`--yes` approves project commands for the current run without saving approval. `qv config approvals add "
        "--yes` saves approvals for future runs.",
        "## Reading approval state",
        "`qv config approvals list` reads the state without prompting or writing it, so an orchestrator can find out "
        "whether a non-interactive run will stop for approval before scheduling one. `--format=json` emits:",
        "```json", "\"state\"", "\"commands\"", "\"phase\"", "\"name\"", "\"template\"", "\"approved\"", "\"stale\"",
        "`state` is `no_commands` (the project declares none), `approval_required` (at least one is unapproved), or "
        "`approved`. `name` is absent for an unnamed command and for the commit-template fragment.",
        "`stale`, which can accompany any `state`, lists approvals whose command has since been edited or removed "
        "from the project config."}},
      {"config approvals list",
       {"Shows every command the project config declares — hooks, aliases, and commit-message guidance — grouped into "
        "APPROVED and UNAPPROVED sections. Approvals recorded for commands no longer in the project config (edited or "
        "removed since approval) are listed separately.",
        "Reading is all it does: no prompt, no write.",
        "`--format=json` emits the same four distinctions as a structured payload — see [Reading approval "
        "state](/config/#qv-config-approvals--reading-approval-state).",
        "## Examples", "$ qv config approvals list\n",
        example("Check whether an unattended run would stop for approval:",
                {"qv config approvals list --format=json | jq -r .state"})}},
      {"config approvals add",
       {"Prompts for approval of all project commands and saves them to approvals.toml.",
        "By default, shows only unapproved commands. Use `--all` to review all commands\nincluding previously approved "
        "ones.",
        "`--yes` writes the approvals without prompting, which is how a container or CI job pre-approves a project it "
        "has just cloned. It trusts every command the project config declares, including one whose template changed "
        "since an earlier approval.",
        "(/config/#qv-config-approvals--reading-approval-state)", "## Examples", "$ qv config approvals add --yes\n"}},
      {"config approvals clear",
       {"Removes saved approvals, requiring re-approval on next command run.",
        "By default, clears approvals for the current project. Use `--global` to clear\nall approvals across all "
        "projects, or `--stale` to clear only approvals for\ncommands no longer in the project config (edited or "
        "removed since approval)."}},
      {"config alias",
       {"Aliases are command templates configured in user (`~/.config/quorvel/config.toml`) or project "
        "(`.config/qv.toml`) config and run as `qv <name>`.",
        "Extending Quorvel guide](/extending/#aliases)", "for the configuration format", "## Examples",
        example("Show every configured alias's template:", {"qv config alias show"}),
        example("Show the template for `deploy`:", {"qv config alias show deploy"}),
        example("Preview an invocation without running it:",
                {"qv config alias dry-run deploy", "qv config alias dry-run deploy -- --env=staging"})}},
      {"config alias show",
       {"With a name, prints each pipeline step's raw template indented with a gutter, tagged by source (user / "
        "project). Duplicate names defined in both configs show as two entries in runtime order (user first, then "
        "project).",
        "With no name, prints that block for every configured alias in name order — equivalent to running `qv config "
        "alias show <name>` for each. `qv --help` shows a compact names-only list and points here.",
        "## Examples", example("Show every alias's template:", {"qv config alias show"}),
        example("Show the template for `deploy`:", {"qv config alias show deploy"})}},
      {"config alias dry-run",
       {"Runs the same parser used at invocation time, applies template expansion (including `{{ args }}` and any "
        "`--KEY=VALUE` assignments), and prints the resulting command without executing it. Each `{{ vars.<key> }}` "
        "renders as itself while everything around it expands — those values resolve from git config at execution "
        "time, after earlier steps have had a chance to set them.",
        "Arguments after `--` are forwarded verbatim as if typed after `qv <name>`.", "## Examples",
        example("Preview with no arguments:", {"qv config alias dry-run deploy"}),
        example("Preview with positional args:", {"qv config alias dry-run deploy -- staging us-east-1"}),
        example("Preview with a variable assignment:", {"qv config alias dry-run deploy -- --env=staging"})}},
      {"config plugins",
       {"Install and manage Quorvel plugins for AI coding tools.", "## Supported tools",
        "- **claude** — Claude Code plugin (activity tracking + statusline)",
        "- **codex** — Codex plugin (activity tracking + Quorvel configuration skill)",
        "- **omp** — oh-my-pi hook (activity tracking)", "- **opencode** — OpenCode plugin (activity tracking)",
        "- **pi** — Pi extension (activity tracking)", "## Examples",
        "```console\n$ qv config plugins claude install\n$ qv config plugins codex install\n$ qv config plugins omp "
        "install\n$ qv config plugins opencode install\n$ qv config plugins pi install\n```"}},
      {"config plugins claude",
       {"## Examples", example("Install the plugin:", {"qv config plugins claude install"}),
        example("Remove the plugin:", {"qv config plugins claude uninstall"}),
        example("Configure the statusline:", {"qv config plugins claude install-statusline"})}},
      {"config plugins codex",
       {"Installs a configuration skill — documentation Codex can read to help set up LLM commits, project hooks, and "
        "worktree paths — and, as a separate plugin, activity-marker hooks that show 🤖/💬 in `qv list` while a Codex "
        "session runs and clear the marker when it ends.",
        "## Examples", "$ qv config plugins codex install", "$ qv config plugins codex uninstall"}},
      {"config plugins omp",
       {"Activity tracking hook — shows status markers in `qv list`:", "🤖 — agent is working",
        "💬 — agent is waiting for input",
        "oh-my-pi's `session_shutdown` event clears the marker when the session exits.", "## Examples",
        "$ qv config plugins omp install", "$ qv config plugins omp uninstall", "## Hook location",
        "Written to `~/.omp/agent/hooks/pre/quorvel.ts`. Honors `$PI_CONFIG_DIR`,\nthe active `$OMP_PROFILE` / "
        "`$PI_PROFILE` profile, and `$PI_CODING_AGENT_DIR`\nfor the default profile."}},
      {"config plugins opencode",
       {"Activity tracking plugin — shows status markers in `qv list`:", "🤖 — agent is working",
        "💬 — agent is waiting for input", "## Examples", "$ qv config plugins opencode install",
        "$ qv config plugins opencode uninstall", "## Plugin location",
        "Written to `~/.config/opencode/plugins/quorvel.ts`. Follows OpenCode's\nconfig precedence: "
        "`$OPENCODE_CONFIG_DIR` > `$XDG_CONFIG_HOME/opencode` >\n`~/.config/opencode`. An empty `$OPENCODE_CONFIG_DIR` "
        "and an empty or relative\n`$XDG_CONFIG_HOME` are ignored."}},
      {"config plugins pi",
       {"Activity tracking extension — shows status markers in `qv list`:", "🤖 — agent is working",
        "💬 — agent is waiting for input", "Pi's `session_shutdown` event clears the marker when the session exits.",
        "## Examples", "$ qv config plugins pi install", "$ qv config plugins pi uninstall", "## Extension location",
        "Written to `~/.pi/agent/extensions/quorvel.ts`. `$PI_CODING_AGENT_DIR`\nreplaces the agent directory."}},
      {"config plugins claude install",
       {"Adds the Quorvel plugin from the marketplace and installs it. Equivalent to:",
        "$ claude plugin marketplace add quorvel/qv\n$ claude plugin install quorvel@quorvel\n",
        "Requires `claude` CLI. Skips gracefully if already installed."}},
      {"config plugins claude uninstall",
       {"Uninstalls the Quorvel plugin from Claude Code and removes its marketplace. Equivalent to:",
        "$ claude plugin uninstall quorvel@quorvel\n$ claude plugin marketplace remove quorvel\n",
        "Requires `claude` CLI.", "\"already gone\"",
        "Running it again is safe, and finishes an uninstall that removed the plugin and then failed on the "
        "marketplace."}},
      {"config plugins claude install-statusline",
       {"Writes the statusline configuration to `~/.claude/settings.json` (or `$CLAUDE_CONFIG_DIR/settings.json` when "
        "set), setting:",
        "```json\n{\"statusLine\":{\"type\":\"command\",\"command\":\"qv list statusline --format=claude-code\"}}\n```",
        "Preserves existing settings. Creates the config directory and `settings.json` if needed.",
        "Skips gracefully if the statusline is already configured."}},
      {"config plugins codex install",
       {"Adds the Quorvel marketplace and installs its two plugins: `quorvel` for the skills and `quorvel-markers` for "
        "the activity-marker hooks. Equivalent to:",
        "$ codex plugin marketplace add quorvel/qv\n$ codex plugin add quorvel@quorvel\n$ codex plugin add "
        "quorvel-markers@quorvel\n",
        "The hooks ship separately because Codex asks for hook approval again whenever anything in a plugin changes. "
        "Skill updates leave the markers plugin unchanged, so its hooks keep their approval.",
        "Requires `codex` CLI."}},
      {"config plugins codex uninstall",
       {"Uninstalls the Quorvel plugins from Codex and removes their marketplace. Equivalent to:",
        "$ codex plugin remove quorvel-markers@quorvel\n$ codex plugin remove quorvel@quorvel\n$ codex plugin "
        "marketplace remove quorvel\n",
        "Requires `codex` CLI."}},
      {"config plugins omp install",
       {"Writes the Quorvel hook to oh-my-pi's profile-aware user hook directory.", "## Examples",
        "$ qv config plugins omp install\n", "$ qv config plugins omp install --yes\n", "## Hook location",
        "The default location is `~/.omp/agent/hooks/pre/quorvel.ts`. The installer\nhonors `$PI_CONFIG_DIR` and "
        "active `$OMP_PROFILE` / `$PI_PROFILE` profiles.\n`$PI_CODING_AGENT_DIR` overrides the agent directory for "
        "the default profile\nonly — named profiles ignore it, matching oh-my-pi's own resolution."}},
      {"config plugins omp uninstall",
       {"Removes the Quorvel hook from oh-my-pi's active user hook directory.", "## Examples",
        "$ qv config plugins omp uninstall\n"}},
      {"config plugins opencode install",
       {"Writes the quorvel plugin to the OpenCode plugins directory.", "## Examples",
        "$ qv config plugins opencode install\n", "$ qv config plugins opencode install --yes\n", "## Plugin location",
        "The plugin is written to `~/.config/opencode/plugins/quorvel.ts`,\nfollowing OpenCode's global-config "
        "precedence:\n`$OPENCODE_CONFIG_DIR` > `$XDG_CONFIG_HOME/opencode` > `~/.config/opencode`.\nAn empty "
        "`$OPENCODE_CONFIG_DIR` and an empty or relative `$XDG_CONFIG_HOME`\nare ignored."}},
      {"config plugins opencode uninstall",
       {"Removes the quorvel plugin from the OpenCode plugins directory.", "## Examples",
        "$ qv config plugins opencode uninstall\n"}},
      {"config plugins pi install",
       {"Writes the Quorvel extension to Pi's user extension directory.",
        "Where oh-my-pi is on `PATH` and Pi is not — the state a user of the pre-split\n`pi install` is in — the "
        "output names `qv config plugins omp install` before\nwriting anything.",
        "## Examples", "$ qv config plugins pi install\n", "$ qv config plugins pi install --yes\n",
        "## Extension location",
        "The default location is `~/.pi/agent/extensions/quorvel.ts`.\n`$PI_CODING_AGENT_DIR` replaces the agent "
        "directory (`~/.pi/agent`).",
        "extensions/", "oh-my-pi (`omp`) is a separate agent with a\ndifferent hook API — use `qv config plugins omp "
                       "install` for that."}},
      {"config plugins pi uninstall",
       {"Removes the Quorvel extension from Pi's user extension directory.",
        "Where nothing is installed there while an oh-my-pi hook remains — the state an\ninstall from before `pi` and "
        "`omp` became separate commands leaves behind — the\noutput names `qv config plugins omp uninstall` rather "
        "than reporting a removal.",
        "## Examples", "$ qv config plugins pi uninstall\n"}},
  };
  // The rows are independent of each other; the cursor inside expect_in_order starts again at zero
  // for each page.
  for (const auto& c : cases) {
    std::string page = documentation(c.path);
    // An empty string is what documentation() gives for a node without a text of its own, as the
    // next test shows. ASSERT leaves the whole test here, so a mistyped path gives one clear
    // failure and not one for each piece, but the rows behind it are then not checked.
    ASSERT_FALSE(page.empty()) << c.path;
    expect_in_order(c.path, page, c.pieces);
  }
}

// The pages of the `config state` subtree. Besides the pieces in their order, this test fixes how
// a page begins and ends, and which nodes have no text.
TEST(ConfigPages, StatePagesHoldTheirTexts) {
  // Matching is by bytes, so dashes and emoji have to be exactly those of the page: `config state
  // get` writes "30-60s" with a hyphen, `config state cache` writes "30–60s" with a longer dash.
  // In the `config state` row the subdoc markers are joined to the last example, so they must
  // follow its closing fence directly. Their order puts logs before marker, while the list of keys
  // puts logs after vars. The pages for previous-branch, hints and ci-status open with their
  // deprecation notice.
  const std::vector<PageCase> cases = {
      {"config state",
       {"State is stored in `.git/` (config entries and log files), separate from configuration files.", "## Keys",
        "- **cache**: [Regenerable caches — CI status, summaries, git commands, hints, and the `qv switch -` "
        "target](/config/#qv-config-state-cache)",
        "- **default-branch**: [The repository's default branch (`main`, `master`, "
        "etc.)](/config/#qv-config-state-default-branch)",
        "- **marker**: [Custom status marker for a branch (shown in `qv list`)](/config/#qv-config-state-marker)",
        "- **vars**: [Custom variables per branch](/config/#qv-config-state-vars)",
        "- **logs**: [Operation and debug logs](/config/#qv-config-state-logs)",
        "- **repositories**: [The repositories qv has run in, for `--all-repos`](/config/#qv-config-state-repositories)",
        "## Examples",
        example("Get the default branch:", {"qv config state default-branch"}),
        example("Set the default branch manually:", {"qv config state default-branch set main"}),
        example("Set a marker for current branch:", {"qv config state marker set 🚧"}),
        example("Store arbitrary data:", {"qv config state vars set env=staging"}),
        example("Drop the regenerable caches:", {"qv config state cache clear"}),
        example("Show all stored state:", {"qv config state get"}),
        example("Clear all stored state:", {"qv config state clear"}) +
            "\n<!-- subdoc: cache -->\n<!-- subdoc: default-branch -->\n<!-- subdoc: logs -->\n<!-- subdoc: marker "
            "-->\n<!-- subdoc: vars -->\n<!-- subdoc: repositories -->"}},
      {"config state get",
       {"Shows all stored state including:", "- **Default branch**: Cached result of querying remote for default branch",
        "- **Previous branch**: Previous branch for `qv switch -`", "- **Branch markers**: User-defined branch notes",
        "- **Vars**: Custom variables per branch", "- **CI status**: Cached forge CI status per branch (30-60s TTL)",
        "- **Summaries**: Cached LLM-generated branch summaries (shown in `qv list --full` and `qv switch` preview)",
        "- **Git commands cache**: Cached merge-tree, ancestry, diff-stat, and `qv switch` preview results",
        "- **Hints**: One-time hints that have been shown", "- **Log files**: Operation and debug logs",
        "- **Trash**: Staged worktree directories awaiting background deletion",
        "Every category that `qv config state clear` sweeps is shown here.",
        "CI cache entries show status, age, and the commit SHA they were fetched for."}},
      {"config state clear",
       {"Clears all stored state:", "- Default branch cache", "- Previous branch", "- All branch markers",
        "- All variables", "- All caches (CI status, summaries, git commands)", "- All hints", "- All log files",
        "- Stale trash from worktree removal (`.git/qv/trash/`)",
        "Prompts for confirmation before clearing, since this removes hand-authored\nmarkers and vars. Pass `--yes` to "
        "skip the prompt.",
        "To drop only the regenerable caches (CI status, summaries, git commands,\nhints, previous branch), run `qv "
        "config state cache clear` — it needs no\nconfirmation and leaves markers, vars, and the default-branch "
        "override\nuntouched."}},
      {"config state cache",
       {"View or drop quorvel's regenerable caches in one place. Everything here is rebuilt on demand — clearing only "
        "forces recomputation, never data loss.",
        "## What's cached", "- **CI status** — forge CI per branch (30–60s TTL), shown in [`qv list`](/list/#ci-status)",
        "- **Summaries** — LLM-generated branch summaries (`qv list --full`, `qv switch` preview)",
        "- **Git commands** — cached merge-tree, ancestry, diff-stat, and `qv switch` preview results",
        "- **Hints** — one-time hints already shown in this repo",
        "- **Previous branch** — the `qv switch -` target, re-recorded on the next switch",
        "`cache clear` drops all of the above with no prompt. It re-shows one-time hints and forgets the `qv switch -` "
        "target until the next switch — both repopulate on their own.",
        "Without a subcommand, runs `get`.", "## Examples", example("Show cache contents:", {"qv config state cache"}),
        example("Drop all caches:", {"qv config state cache clear"})}},
      {"config state default-branch",
       {"Useful in scripts to avoid hardcoding `main` or `master`:\n\n```console\n$ git rebase $(qv config state "
        "default-branch)\n```",
        "In a hook or alias template, prefer the `{{ default_branch }}` [template "
        "variable](/hook/#template-variables); `$(qv config state default-branch)` is for plain shell scripts.",
        "Without a subcommand, runs `get`. `set` stores the override in the repository's local git config. The "
        "override adds no project file and applies to every linked worktree in the clone. `clear` then `get` "
        "re-detects. The branch must exist locally for `qv list` comparisons.",
        "## Detection", "Quorvel detects the default branch automatically:",
        "1. **Quorvel cache** — Checks `git config quorvel.default-branch`",
        "2. **Git cache** — Detects primary remote and checks its HEAD (e.g., `origin/HEAD`)",
        "3. **Remote query** — If not cached, queries `git ls-remote`, giving up after 10s",
        "4. **Local inference** — If no remote, or the query was abandoned, infers from local branches",
        "Once detected, the result is cached in `quorvel.default-branch` — except a value inferred after the remote "
        "query was abandoned, so an outage can't make a guess permanent. A later change to `origin/HEAD` isn't picked "
        "up automatically: `qv config state` flags the mismatch, `set` adopts the new branch, and `clear` re-detects.",
        "The local inference fallback uses these heuristics in order:", "- If only one local branch exists, uses it",
        "- For bare repos or empty repos, checks `symbolic-ref HEAD`", "- Checks `git config init.defaultBranch`",
        "- Looks for common names: `main`, `master`, `develop`, `trunk`",
        "If none of these match, detection fails; set it explicitly with `qv config state default-branch set "
        "BRANCH`."}},
      {"config state default-branch get",
       {"## Examples", example("Get the default branch:", {"qv config state default-branch"}),
        example("Clear cache and re-detect:",
                {"qv config state default-branch clear && qv config state default-branch get"})}},
      {"config state default-branch set",
       {"## Examples", example("Set the default branch:", {"qv config state default-branch set main"})}},
      {"config state previous-branch",
       {"**Deprecated** — the previous branch is now part of [`qv config state "
        "cache`](/config/#qv-config-state-cache). This subcommand still works but prints a deprecation notice.",
        "Enables `qv switch -` to return to the previous worktree, similar to `cd -` or `git checkout -`.",
        "## How it works",
        "Updated automatically on every `qv switch`. Stored in git config as `quorvel.history`, with the worktree's "
        "path in `quorvel.history-path`.",
        "Without a subcommand, runs `get`. Use `set` to override or `clear` to reset."}},
      {"config state previous-branch get",
       {"## Examples",
        example("Get the previous branch (used by `qv switch -`):", {"qv config state previous-branch"})}},
      {"config state previous-branch set",
       {"## Examples", example("Set the previous branch:", {"qv config state previous-branch set feature"})}},
      {"config state logs",
       {"View and manage log files — hook output, command audit trail, and debug diagnostics.", "## What's logged",
        "Three kinds of logs live in `.git/qv/logs/`:", "### Command log (`commands.jsonl`)",
        "All hook executions and LLM commands are recorded automatically — one JSON object per line. Rotates to "
        "`commands.jsonl.old` at 1MB (~2MB total). Fields:",
        "| Field | Description |", "| `ts` | ISO 8601 timestamp |",
        "| `qv` | The `qv` command that triggered this (e.g., `qv hook pre-merge --yes`) |",
        "| `label` | What ran (e.g., `pre-merge user:lint`, `commit.generation`) |", "| `cmd` | Shell command executed |",
        "| `exit` | Exit code (`null` for background commands) |",
        "| `dur_ms` | Duration in milliseconds (`null` for background commands) |",
        "The command log appends entries and is not branch-specific — it records all activity across all worktrees.",
        "### Hook output logs", "Hook output lives in per-branch subtrees under `.git/qv/logs/{branch}/`:",
        "| Operation | Log path |", "| Background hooks | `{branch}/{source}/{hook-type}/{name}.log` |",
        "| Background removal | `{branch}/internal/remove.log` |",
        "All `post-*` hooks (post-start, post-switch, post-commit, post-merge, post-remove) run in the background and "
        "produce log files. Source is `user` or `project`. Branch and hook names are sanitized for filesystem safety. "
        "Same operation on same branch overwrites the previous log. Removing a branch clears its subtree; orphans from "
        "deleted branches can be swept with `qv config state logs clear`.",
        "### Diagnostic files", "| File | Created when |", "| `trace.log` | Running with `-vv` |",
        "| `trace.jsonl` | Running with `-vv` |", "| `subprocess.log` | Running with `-vv` |",
        "| `diagnostic.md` | Running with `-vv` |",
        "`trace.log` is the human-readable trace of commands and their timings. `trace.jsonl` holds the same events as "
        "JSON lines, which `qv config state logs profile` summarizes into a performance report. `subprocess.log` holds "
        "full subprocess output. `diagnostic.md` is a bug-report bundle; `qv` prints a `gh gist create` command for "
        "it. All four are overwritten on each `-vv` run.",
        "## Location",
        "All logs are stored in `.git/qv/logs/` (in the main worktree's git directory). All worktrees write to the "
        "same directory.",
        "## Structured output",
        "`qv config state logs --format=json` emits three arrays — `command_log`, `hook_output`, `diagnostic`. Each "
        "entry carries a `file` (relative), `path` (absolute), `size`, and `modified_at` (unix seconds). Hook-output "
        "entries additionally expose `branch`, `source` (`user` / `project` / `internal`), `hook_type` (the `post-*` "
        "kind, or `null` for internal ops), and `name`. `branch` is the branch name, or `null` when no local branch "
        "writes to that log directory (e.g. the branch was deleted). `name` is the hook name as it appears in the log "
        "path, which differs from the configured name only when that contains characters unsafe in a filename. Filter "
        "with `jq` to pick out a specific entry.",
        "## Examples", example("List all log files:", {"qv config state logs"}),
        example("Query the command log:", {"tail -5 .git/qv/logs/commands.jsonl | jq ."}),
        example("Path to one hook log (e.g. the `post-start` `server` hook for the current branch):",
                {"qv config state logs --format=json | jq -r --arg branch \"$(git branch --show-current)\" "
                 "'.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, \"user\", "
                 "\"post-start\", \"server\"]) | .path'"}),
        example("Logs for a specific branch:",
                {"qv config state logs --format=json | jq '.hook_output[] | select(.branch == \"feature/auth\")'"}),
        example("Clear all logs:", {"qv config state logs clear"})}},
      {"config state logs get",
       {"Lists every log file — command log, hook output, and diagnostics. Compose with `jq` to pick out a specific "
        "entry.",
        "## Examples", example("List all log files:", {"qv config state logs"}),
        example("Get the absolute path of the current branch's `server` post-start hook log:",
                {"qv config state logs --format=json | jq -r --arg branch \"$(git branch --show-current)\" "
                 "'.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, \"user\", "
                 "\"post-start\", \"server\"]) | .path'"}),
        example("Stream that log with `tail -f`:",
                {"tail -f \"$(qv config state logs --format=json | jq -r --arg branch \"$(git branch "
                 "--show-current)\" '.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, "
                 "\"user\", \"post-start\", \"server\"]) | .path')\""}),
        example("Logs for a background worktree removal (internal op):",
                {"qv config state logs --format=json | jq '.hook_output[] | select(.source == \"internal\" and .name "
                 "== \"remove\")'"}),
        example("Logs for a specific branch:",
                {"qv config state logs --format=json | jq '.hook_output[] | select(.branch == \"feature/auth\")'"})}},
      {"config state logs profile",
       {"Summarize where a single `qv` invocation spent its time, reading the records captured to `trace.jsonl` by a "
        "`-vv` run.",
        "Reads `.git/qv/logs/trace.jsonl` by default, or a trace given as an argument (e.g. a CI artifact, or `-` for "
        "stdin). The report answers three questions: where time goes (subprocess time by command type and by "
        "worktree, plus the slowest individual jobs), how parallel the run was (concurrency factor and peak "
        "concurrency), and where work was wasted (commands re-run with the same context). For a `qv list` capture it "
        "also shows derived latencies (time to skeleton, time to first result) and a timeline of collect milestones; "
        "the skeleton/first-result markers need a terminal (TTY) capture. `--format=json` emits the same data for "
        "scripting.",
        "## Examples",
        example("Profile the last `-vv` run in this repo:", {"qv -vv list", "qv config state logs profile"}),
        example("Profile a trace from elsewhere (e.g. a CI artifact), by path or on stdin:",
                {"qv config state logs profile ci-run.jsonl", "qv config state logs profile - < ci-run.jsonl"}),
        example("JSON for scripting:", {"qv config state logs profile --format=json | jq '.by_type[0]'"})}},
      {"config state hints",
       {"**Deprecated** — hints are now part of [`qv config state cache`](/config/#qv-config-state-cache). This "
        "subcommand still works but prints a deprecation notice.",
        "Some hints show once per repo on first use, then are recorded in git config\nas `quorvel.hints.<name>`, a "
        "count of times the hint has been shown.",
        "## Current hints", "| Name | Trigger | Message |",
        "| `worktree-path` | First `qv switch --create` | Customize worktree locations: qv config create |",
        "| `skip-bare-repo-prompt` | Declining the bare-repo worktree-path prompt | Records the opt-out (no message "
        "shown) |",
        "## Examples",
        "```console\n$ qv config state hints              # list shown hints\n$ qv config state hints clear        # "
        "re-show all hints\n$ qv config state hints clear NAME   # re-show specific hint\n```"}},
      {"config state hints get",
       {"Lists which one-time hints have been shown in this repository.", "## Examples",
        example("List shown hints:", {"qv config state hints"})}},
      {"config state hints clear",
       {"Clears hint state so hints will show again on next trigger.", "## Examples",
        example("Clear all hints:", {"qv config state hints clear"}),
        example("Clear a specific hint:", {"qv config state hints clear worktree-path"})}},
      {"config state ci-status",
       {"**Deprecated** — the CI status cache is now part of [`qv config state cache`](/config/#qv-config-state-cache). "
        "This subcommand still works but prints a deprecation notice.",
        "Status values, display symbols, and fetch behavior: [`qv list` CI status](/list/#ci-status).",
        "Without a subcommand, runs `get` for the current branch. Use `clear` to reset cache for a branch or `clear "
        "--all` to reset all."}},
      {"config state ci-status get",
       {"Returns: passed, running, failed, conflicts, no-ci, or error.", "## Examples",
        example("Get CI status for current branch:", {"qv config state ci-status"}),
        example("Get CI status for a specific branch:", {"qv config state ci-status get --branch=feature"}),
        example("Clear cache and re-fetch:", {"qv config state ci-status clear && qv config state ci-status get"})}},
      {"config state ci-status clear",
       {"## Examples", example("Clear CI status for current branch:", {"qv config state ci-status clear"}),
        example("Clear CI status for a specific branch:", {"qv config state ci-status clear --branch=feature"}),
        example("Clear all CI status cache:", {"qv config state ci-status clear --all"})}},
      {"config state marker",
       {"Custom status text or emoji shown in the `qv list` Status column.", "## Display",
        "Markers appear at the end of the Status column, after git symbols:",
        "<!-- qv list (markers) -->\n```console\nqv list\n```", "## Use cases",
        "- **Work status** — `🚧` WIP, `✅` ready for review, `🔥` urgent",
        "- **Agent tracking** — [Agent plugins](/claude-code/) set markers automatically",
        "- **Notes** — Any short text: `\"blocked\"`, `\"needs tests\"`", "## Storage",
        "Stored in git config as `quorvel.state.<branch>.marker`. Set directly with:\n\n```console\n$ git config "
        "quorvel.state.feature.marker '{\"marker\":\"🚧\",\"set_at\":0}'\n```",
        "When `qv` deletes a branch or `qv switch --create` creates one, it clears that branch's marker. A branch "
        "deleted and recreated with plain `git` keeps its marker until `qv config state marker clear`.",
        "Without a subcommand, runs `get` for the current branch. For `--branch`, use `get --branch=NAME`."}},
      {"config state marker get",
       {"## Examples", example("Get marker for current branch:", {"qv config state marker"}),
        example("Get marker for a specific branch:", {"qv config state marker get --branch=feature"})}},
      {"config state marker set",
       {"## Examples", example("Set marker for current branch:", {"qv config state marker set 🚧"}),
        example("Set marker for a specific branch:", {"qv config state marker set \"✅ ready\" --branch=feature"})}},
      {"config state marker clear",
       {"## Examples", example("Clear marker for current branch:", {"qv config state marker clear"}),
        example("Clear marker for a specific branch:", {"qv config state marker clear --branch=feature"}),
        example("Clear all markers:", {"qv config state marker clear --all"})}},
      {"config state vars",
       {"Store custom variables per branch. Values are stored as-is — plain strings or JSON.", "## Examples",
        example("Set and get values:", {"qv config state vars set env=staging", "qv config state vars get env"}),
        example("Store JSON:", {"qv config state vars set config='{\"port\": 3000, \"debug\": true}'"}),
        example("List all keys:", {"qv config state vars list"}),
        example("Operate on a different branch:", {"qv config state vars set env=production --branch=main"}),
        "## Template access",
        "Variables are available in [hook templates](/hook/#template-variables) as `{{ vars.<key> }}`. Use the "
        "`default` filter for keys that may not be set:\n\n```toml\n# .config/qv.toml\n[post-start]\ndev = \"ENV={{ "
        "vars.env | default('development') }} npm start -- --port {{ vars.port | default('3000') }}\"\n```",
        "JSON object and array values support dot access:\n\n```console\n$ qv config state vars set config='{\"port\": "
        "3000, \"debug\": true}'\n```\n```toml\n# .config/qv.toml\n[post-start]\ndev = \"npm start -- --port {{ "
        "vars.config.port }}\"\n```",
        "## Storage format",
        "Stored in git config as `quorvel.state.<branch>.vars.<key>`. Keys may contain only letters, digits, and "
        "hyphens."}},
      {"config state vars get",
       {"## Examples", example("Get a value for the current branch:", {"qv config state vars get env"}),
        example("Get a value for a specific branch:", {"qv config state vars get env --branch=feature"})}},
      {"config state vars list",
       {"## Examples", example("List keys for current branch:", {"qv config state vars list"}),
        example("List keys for a specific branch:", {"qv config state vars list --branch=feature"})}},
      {"config state vars set",
       {"## Examples", example("Set a plain string:", {"qv config state vars set env=staging"}),
        example("Set JSON:", {"qv config state vars set config='{\"port\": 3000}'"}),
        example("Set for a specific branch:", {"qv config state vars set env=production --branch=main"})}},
      {"config state vars clear",
       {"## Examples", example("Clear a specific key:", {"qv config state vars clear env"}),
        example("Clear all keys for current branch:", {"qv config state vars clear --all"}),
        example("Clear all keys for a specific branch:", {"qv config state vars clear --all --branch=feature"})}},
  };
  // The same steps as for the first table, followed by two checks on the edges of the page that a
  // search for pieces cannot make.
  for (const auto& c : cases) {
    std::string page = documentation(c.path);
    // This also protects the check of the last character below: calling back() on an empty string
    // is undefined, so the test must stop before it gets there.
    ASSERT_FALSE(page.empty()) << c.path;
    expect_in_order(c.path, page, c.pieces);
    // Pages end with their last visible character. A text that gained a line feed at its end would
    // still pass expect_in_order, since that looks for pieces and ignores what follows the last
    // one.
    EXPECT_NE(page.back(), '\n') << c.path << " ends with a line feed";
    // Texts that hold only examples begin with the heading.
    if (c.pieces.front() == "## Examples") {
      // expect_in_order accepts its first piece anywhere on the page. For a page made only of
      // examples the heading has to be at position zero, so stray text or a blank line in front of
      // it fails here and not there.
      EXPECT_TRUE(page.starts_with("## Examples")) << c.path;
    }
  }
  // The list of subdoc markers closes the page, with `repositories` as its last entry. The row in
  // the table shows that the markers occur together but would not notice text added behind them,
  // so the end is checked separately.
  EXPECT_TRUE(documentation("config state").ends_with("\n<!-- subdoc: repositories -->"));
  // The nodes without a text of their own.
  for (const char* path : {"config state cache get", "config state cache clear", "config state default-branch clear",
                           "config state previous-branch clear", "config state logs clear"})
    EXPECT_EQ(documentation(path), "") << path;
}

// --- the configuration references ---

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  // Both searches start at the beginning of the text, so the first occurrence of each marker
  // counts. For "a<O>xy<C>b" with the markers "<O>" and "<C>" this finds 1, and the next line
  // finds 6.
  size_t a = text.find(open);
  size_t b = text.find(close);
  // A missing marker, or a closing one that stands before the opening one, gives an empty string.
  // Without this test the unsigned subtraction below would wrap round to a huge length. The
  // callers compare the result with a whole template, so an empty string shows up there as a
  // failure.
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  // Cuts from just behind the opening marker to just before the closing one. In the example that
  // is substr(1 + 3, 6 - 1 - 3), two characters from position 4, which is "xy". Line feeds written
  // into the markers are removed along with them.
  return text.substr(a + open.size(), b - a - open.size());
}

// The lines of a template with their comment markers removed.
V uncommented(std::string_view tmpl) {
  // A lone "#" stands for an empty line. Other lines lose their first two characters, the "#" and
  // the space behind it. A setting with a comment at its end keeps that comment, since only the
  // front of the line is cut.
  V out;
  // A template line must be "#" alone or at least two characters long: substr(2) throws on
  // anything shorter, so a truly empty line in a template would end the test with an exception.
  // The two characters are removed without a look at what they are; a line without the marker
  // would lose real text and fail the comparison later.
  for (auto line : qv::styling::format::split_lines(tmpl))
    out.emplace_back(line == "#" ? std::string() : std::string(line.substr(2)));
  // One entry for each line of the template, in the same order. This lets the caller compare whole
  // lists, and a difference is reported for the line where it occurs.
  return out;
}

// The lines of a markdown text without its code fences.
V without_fences(const std::string& md) {
  // Collects what is left once the fences are gone, with blank lines kept, so the result can be
  // set beside the output of uncommented().
  V out;
  // A line is dropped when it begins with three backticks, which covers the opening "```toml" and
  // the closing "```" alike. The lines inside a block stay. A fence written in the template itself
  // would be dropped here but kept by uncommented(), so the comparison also requires that the
  // templates contain no fence lines.
  for (auto line : qv::styling::format::split_lines(md))
    if (!line.starts_with("```")) out.emplace_back(line);
  return out;
}

// The fenced `toml` blocks of a markdown text.
V toml_blocks(const std::string& md) {
  // Walks through the lines with a single flag for being inside a block. For "x\n```toml\na =
  // 1\n```\ny" the result is one entry, "a = 1\n"; the lines outside the fence are passed over.
  V out;
  // Holds the text of the block being read. It is used again for the next block, so it has to be
  // emptied whenever a fence opens.
  std::string block;
  // True between an opening "```toml" and the next bare "```". The second and third branches below
  // test it, so a closing fence that belongs to a block of another language is ignored.
  bool in = false;
  for (auto line : qv::styling::format::split_lines(md)) {
    // The whole line has to match. A fence for another language, such as "```console", does not
    // start a block, and neither does an indented one.
    if (line == "```toml") {
      in = true;
      // push_back below stores a copy and leaves the old text in place. Without this call the
      // second block would begin with the contents of the first.
      block.clear();
    } else if (in && line == "```") {
      in = false;
      // Only a closed block is stored. The flag was cleared just before, so the prose that follows
      // does not run into it.
      out.push_back(block);
    } else if (in) {
      // The lines come without their line feeds, so one is put back after each. Without it two
      // settings would run together into one line and the block would no longer parse.
      block += std::string(line) + "\n";
    }
  }
  // A block still open at the end of the text is not included, since nothing has stored it. Empty
  // blocks are included, as empty strings.
  return out;
}

// Compares the references in the `config` page with the templates in two ways: against the output
// of template_markdown, and against the template's own lines without using that converter. A fault
// in the converter would pass the first comparison if the page were built with it, but not the
// second.
TEST(ConfigPages, ReferencesAreTheTemplatesAsMarkdown) {
  const std::string page = documentation("config");
  // The opening marker is given with its line feed behind it and the closing one with its line
  // feed in front, so `user` starts at the heading and ends at the last visible character. This
  // matches template_markdown, whose result does not end in a line feed, as the last test in the
  // file shows.
  const std::string user = between(page, "<!-- USER_CONFIG_START -->\n", "\n<!-- USER_CONFIG_END -->");
  // The project reference has its own pair of markers, so the order of the two references on the
  // page does not matter to this cut.
  const std::string project = between(page, "<!-- PROJECT_CONFIG_START -->\n", "\n<!-- PROJECT_CONFIG_END -->");
  // Equality and not a search for pieces: extra text between the markers fails as much as missing
  // text. A template can therefore not be changed without the page following it.
  EXPECT_EQ(user, qv::cli::docs::template_markdown(qv::config::USER_CONFIG_TEMPLATE));
  EXPECT_EQ(project, qv::cli::docs::template_markdown(qv::config::PROJECT_CONFIG_TEMPLATE));
  // Line for line the template, only the comment markers gone and fences added.
  EXPECT_EQ(without_fences(user), uncommented(qv::config::USER_CONFIG_TEMPLATE));
  // The line counts have to agree as well. A blank line added around a fence would make the page's
  // list longer than the template's, so fences may only be placed directly between existing lines.
  EXPECT_EQ(without_fences(project), uncommented(qv::config::PROJECT_CONFIG_TEMPLATE));
  // Every fenced block holds settings only: each parses as TOML on its own.
  size_t blocks = 0;
  // Both references are handled in one loop with one counter. The braces copy the two strings into
  // a temporary list that lives until the loop ends, so the reference `ref` stays valid.
  for (const std::string& ref : {user, project})
    for (const auto& block : toml_blocks(ref)) {
      // Counted before the parse, so a block that does not parse still counts and the total below
      // depends only on how many fences were found.
      ++blocks;
      // Blocks are parsed separately, so none can lean on a table header given in an earlier one.
      // A line of prose that slipped into a fence would normally fail here. The block is printed
      // because its text is the quickest way to find the place in the template.
      EXPECT_TRUE(qv::toml::parse(block)) << block;
    }
  // Guards against a loop that never ran: if the fences changed their spelling, toml_blocks would
  // return nothing and the parse check above would pass without having parsed anything. The limit
  // applies to both references together, so at least 31 blocks are needed.
  EXPECT_GT(blocks, 30u);

  // The line feeds around a heading fix its level and its whole text: "\n### List\n" matches
  // neither "#### List" nor "### List columns". The first heading has none in front because the
  // cut text begins with it. A match uses up its closing line feed, so two headings in the list
  // need at least one more between them, which the blank line below a heading provides. The
  // default templates are matched together with their marker and fence, so the fence must open on
  // the line right below the marker.
  expect_in_order("config", user,
                  {"# User Configuration\n", "\n## Worktree path template\n", "\n## LLM commit messages\n",
                   "\n### Claude Code\n", "\n### Codex\n", "\n### OpenCode\n", "\n### llm\n", "\n### aichat\n",
                   "\n## Command config\n", "\n### List\n", "\n#### Custom columns [experimental]\n", "\n### Commit\n",
                   "\n### Merge\n", "\n### Remove\n", "\n### Switch\n", "\n### Step\n", "\n### User aliases\n",
                   "\n### User project-specific settings\n", "\n#### Matching several repositories with one entry\n",
                   "\n#### Forge platform and hostname\n", "\n### Custom prompt templates\n",
                   "\n#### Commit template\n", "<!-- DEFAULT_TEMPLATE_START -->\n```toml\n[commit.generation]\n",
                   "<!-- DEFAULT_TEMPLATE_END -->", "\n#### Squash template\n",
                   "<!-- DEFAULT_SQUASH_TEMPLATE_START -->\n```toml\n", "<!-- DEFAULT_SQUASH_TEMPLATE_END -->",
                   "\n#### Appending to the prompt\n", "\n## User hooks\n"});
  // The same check for the project reference, run on its own text. A heading that wandered from
  // one template into the other is therefore missed here, even though the whole page would still
  // contain it.
  expect_in_order("config", project,
                  {"# Project Configuration\n", "\n## Project hooks\n", "\n## Dev server URL\n", "\n## Forge platform\n",
                   "\n## Commit-message append\n", "\n## Copy-ignored excludes\n", "\n## Project aliases\n"});
}

// Checks the parts of the `config` page around the two references: the examples in front of them,
// and the sections on shell integration, environment variables, inline overrides and precedence
// behind them.
TEST(ConfigPages, ConfigPageFrame) {
  // The whole page is searched here, including the references, and not a part cut out with
  // between().
  const std::string page = documentation("config");
  // Listing a START marker and then its END marker moves the cursor across that reference, so the
  // later pieces cannot be satisfied by text inside it. Several pieces stop before a value that
  // may change, such as "command = " and the mock command after "echo". The rows of the table of
  // other variables are matched by their purpose and not by the variable's name. The subdoc
  // markers form one piece, so they have to stand on consecutive lines in this order.
  expect_in_order(
      "config", page,
      {"## Examples",
       example("Install shell integration (required for directory switching):", {"qv config shell install"}),
       example("Create user config file with documented examples:", {"qv config create"}),
       example("Create project config file (`.config/qv.toml`) for hooks:", {"qv config create --project"}),
       example("Show current configuration and file locations:", {"qv config show"}), "## Configuration files",
       "| File | Location | Contains | Committed & shared |", "`~/.config/quorvel/config.toml`",
       "Worktree path template, LLM commit configs, etc", "`.config/qv.toml`", "Project hooks, dev server URL",
       "Organizations can deploy a system-wide config file for shared defaults — run `qv config show` for the "
       "platform-specific location.",
       "```toml\n# ~/.config/quorvel/config.toml\nworktree-path = \".worktrees/{{ branch | sanitize }}\"",
       "[commit.generation]\ncommand = ", "```toml\n# .config/qv.toml\n[pre-start]\ndeps = \"npm ci\"",
       "[pre-merge]\ntest = \"npm test\"", "<!-- USER_CONFIG_START -->", "<!-- USER_CONFIG_END -->",
       "<!-- PROJECT_CONFIG_START -->", "<!-- PROJECT_CONFIG_END -->", "# Shell Integration", "`qv config shell`",
       "### First-run prompts",
       "On first run without shell integration, Quorvel offers to install it. On first commit without LLM "
       "configuration, it offers to configure a detected tool (`claude`, `codex`, `opencode`). Declining sets "
       "`skip-shell-integration-prompt` or `skip-commit-generation-prompt` automatically.",
       "# Other", "## Environment variables",
       "All user config options can be overridden with environment variables using the `QUORVEL_` prefix.",
       "### Naming convention",
       "Config keys use kebab-case (`worktree-path`), while env vars use SCREAMING_SNAKE_CASE "
       "(`QUORVEL_WORKTREE_PATH`). The conversion happens automatically.",
       "For nested config sections, use double underscores to separate levels:", "`QUORVEL_WORKTREE_PATH`",
       "`QUORVEL_COMMIT__GENERATION__COMMAND`", "`QUORVEL_COMMIT__STAGE`", "### Example: CI/testing override",
       "Override the LLM command in CI to use a mock:", "QUORVEL_COMMIT__GENERATION__COMMAND=\"echo",
       "### Other environment variables", "| Variable | Purpose |",
       "Override binary path for shell wrappers; useful for testing dev builds", "Override user config file location",
       "Override system config file location",
       "Override project config file location (defaults to `.config/qv.toml`); relative paths resolve from the "
       "worktree root",
       "Max parallel git commands (default: 32). Lower if hitting file descriptor limits.",
       "Verbosity level (`0`/`1`/`2`), like `-v`/`-vv` but applied everywhere — including shell completion, which no "
       "flag can reach",
       "Logging directive (e.g. `quorvel=debug`); overrides the verbosity baseline for what reaches stderr",
       "Disable colored output", "Force colored output even when not a TTY",
       "## Inline config overrides (`--config-set`)",
       "`--config-set <toml>` overrides any user config key for a single invocation. The value is a TOML fragment, so "
       "arrays and tables work directly; the flag is global (works before or after the subcommand), repeatable, and a "
       "later `--config-set` replaces an earlier one for the same key.",
       "$ qv --config-set list.full=true list",
       "$ qv step copy-ignored --config-set 'step.copy-ignored.exclude=[\"target\", \"dist\"]'",
       "This composes with aliases — an alias body can invoke `qv --config-set … <command>` to render a named view "
       "without changing the saved config.",
       "## Precedence",
       "A `--config-set` that names a project entry is both the highest layer and the most specific key, so it beats "
       "the same flag's global key:",
       "Hooks, aliases and `step.copy-ignored.exclude` accumulate rather than replace, so an env-set hook and a "
       "project's hook both run.",
       "<!-- subdoc: shell -->\n<!-- subdoc: show -->\n<!-- subdoc: update -->\n<!-- subdoc: approvals -->\n<!-- "
       "subdoc: alias -->\n<!-- subdoc: state -->"});
}

// Unlike the `config` page, this page shows the templates as they are, with their comment markers,
// because it describes the content of the files that get created.
TEST(ConfigPages, CreatePageShowsBothTemplatesWhole) {
  const std::string page = documentation("config create");
  // Each template is matched together with both of its fences, so it must be there from its first
  // to its last character with nothing added. The explicit std::string is needed for + to join it
  // with the literals. No line feed is written between the template and the closing fence: the
  // fence stands on its own line only because the template ends with one. The user template has to
  // come first, followed by the `--project` part.
  expect_in_order("config create", page,
                  {"## User config\n", "Creates `~/.config/quorvel/config.toml` with the following content:",
                   "```toml\n" + std::string(qv::config::USER_CONFIG_TEMPLATE) + "```", "## Project config\n",
                   "With `--project`, creates `.config/qv.toml` in the current repository:",
                   "```toml\n" + std::string(qv::config::PROJECT_CONFIG_TEMPLATE) + "```"});
}

// Runs the converter on a small template that gathers the cases where settings and prose are
// easily confused. The page tests above compare whole templates and would only show that something
// differs, whereas this one shows which rule broke.
TEST(ConfigPages, TemplateMarkdownFencesRunsOfSettings) {
  // The input in order: a heading, a bare "#" and a line of prose, then a table header that starts
  // a run of settings. The run has a setting with a comment at its end, a quoted key, and a string
  // in triple quotes that holds a list-like line and a bare "#". After the string comes a list
  // item that contains " = " but is prose, and then a last setting with nothing behind it.
  const std::string md = qv::cli::docs::template_markdown(
      "# ## Title\n#\n# Some prose:\n# [a]\n# b = 1  # note\n# \"c.d\".e = \"\"\"\n# - x\n#\n# \"\"\"\n#\n# - `k` = "
      "prose\n# k = 2\n");
  // One fence covers everything from "[a]" to the closing triple quotes. The "- x" and the blank
  // line inside the string must not end the run, although outside a string both would be prose.
  // The blank line after the string stands outside the fence. The list item stays prose despite
  // its equals sign, and "k = 2" opens a second fence with no blank line added before it. The end
  // of the input closes that fence, and the final line feed of the template is not carried over.
  EXPECT_EQ(md,
            "## Title\n\nSome prose:\n```toml\n[a]\nb = 1  # note\n\"c.d\".e = \"\"\"\n- x\n\n\"\"\"\n```\n\n- `k` = "
            "prose\n```toml\nk = 2\n```");
}

}  // namespace
