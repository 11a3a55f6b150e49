// Documentation of switch, list (and statusline), remove and merge.
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

// The raw string ends at the first `)md"`, so quotes, backslashes and parentheses can be written
// as they are, but that sequence must not occur in the text. The text begins right after the
// opening parenthesis because a line break there would become part of the page. The include of
// texts.hpp matters too: a namespace-scope const is private to its file unless declared extern
// first, and docs.cpp needs its address. Within the page, the number of preview tabs appears in
// the key table and again in the paragraph below it, so change both together.
const std::string_view kSwitch = R"md(Worktrees are addressed by branch name; paths are computed from a configurable template. Unlike `git switch`, this navigates between worktrees rather than changing branches in place.

<!-- demo: qv-switch.gif 1600x900 | Switching to a worktree, creating one, and creating one that launches an agent -->

## Examples

```console
$ qv switch feature-auth           # Switch to the worktree of a branch
$ qv switch -                      # Back to the previous worktree
$ qv switch --create new-feature   # Create a branch and its worktree
$ qv switch --create hotfix --base production
$ qv switch pr:123                 # The branch of pull request #123
$ qv switch https://github.com/owner/repo/pull/123
```

## Creating a branch

`--create` creates the branch from `--base`, which is the default branch unless given. Without `--create` the branch must already exist. A branch that exists only on a remote gets a local tracking branch on first switch; typing a remote's prefix (`origin/`) before Tab completes that remote's branches.

A new branch tracks the remote branch it starts from only when the two names are equal, so `qv switch --create fix --base origin/main` does not make `fix` push to `main`.

## Creating worktrees

An existing worktree is simply entered. Otherwise these steps run in order:

1. **pre-switch** hooks run, blocking.
2. The worktree is created at the path of the `worktree-path` template, or at `--path`.
3. The shell changes into the new directory.
4. **pre-start** hooks run, blocking.
5. **post-start** and **post-switch** hooks run in the background.

### Custom path [experimental]

`--path` places one worktree outside the `worktree-path` template. `qv list` marks such a worktree `⚐`, and `qv step relocate` offers to move it back to its expected path.

## Naming a worktree

Every argument that takes a branch also takes a worktree path, resolved after branch names. Relative paths resolve against `-C` (else the current directory); a leading `~` resolves against the home directory.

## Shortcuts

| Shortcut | Meaning |
|---|---|
| `^` | The default branch |
| `@` | The current branch or worktree |
| `-` | The previous worktree |
| `pr:{N}` | The branch of GitHub pull request N |
| `mr:{N}` | The branch of GitLab merge request N |

Shortcuts also apply to `--base`: `qv switch --create fix --base @` branches off the current branch.

## Interactive picker

Run `qv switch` without a branch to open the picker. `--branches` adds branches without worktrees, `--remotes` adds remote branches, `--prs` adds open pull requests.

| Key | Action |
|---|---|
| `↑` `↓` | Move the selection |
| (type) | Filter the candidates |
| `Enter` | Switch to the selected worktree |
| `Alt-c` | Create a worktree for the typed name |
| `Alt-x` | Remove the selected worktree |
| `Alt-y` | Copy the branch name |
| `Alt-o` | Open the pull request in the browser |
| `Alt-r` | Refresh |
| `Esc` | Cancel |
| `Alt-1` … `Alt-8` | Jump to a preview tab |
| `Tab` `Shift-Tab` | Cycle the preview tabs |
| `Alt-p` | Toggle the preview |
| `Ctrl-u` `Ctrl-d` | Scroll the preview |

The filter matches the branch, the path, and a pull request's number, title and author; `+` narrows the list to linked worktrees and `@` to the current one.

The eight preview tabs are diff, working, committed, log, remote⇅, summary, pr and comments. Comparisons are made against the default branch (its upstream when that is strictly ahead). The preview pager is set with `pager` under `[switch.picker]`, and `preview = false` in the same table starts with the preview hidden.

## Pull requests and merge requests

`pr:{N}` and `mr:{N}` (or the request's web address) switch to the request's branch. A request from the same repository switches to its branch directly. A request from a fork fetches `refs/pull/N/head` (GitHub) or `refs/merge-requests/N/head` (GitLab) into a local branch and sets its `pushRemote` so that pushing updates the fork. `--create` cannot be combined with a request reference. When the request's branch name is already taken by an unrelated local branch, a prefixed local branch is used instead. `--prs` lists open requests in the picker. These need the forge's command-line tool (`gh` for GitHub, `glab` for GitLab), signed in.

## When qv switch fails

- **The branch does not exist**: pass `--create` to create it.
- **The path is occupied** by another worktree: switch to that worktree, or remove it first.
- **A stale directory** sits at the target path: `--clobber` moves it aside to a backup first.

## See also

- [qv list](https://quorvel.dev/qv/list/): the worktrees and their status
- [qv remove](https://quorvel.dev/qv/remove/): remove a worktree
- [qv merge](https://quorvel.dev/qv/merge/): merge a worktree's branch and clean up)md";

// Nothing in this page is computed: the sample tables, the two-second default of `--watch`, the
// cache times and the symbol lists are fixed text, and have to be edited by hand when the
// behaviour changes. The backslash in `\|` is meant for markdown, where a bare bar would end the
// table cell; the raw string passes it through unchanged. Schema 1 is described through the names
// of schema 2, such as `main_state` for `default_branch.state`, so renaming a field touches both
// sections. The closing subdoc marker names statusline, whose text is the separate constant below.
const std::string_view kList = R"md(Shows uncommitted changes, divergence from the default branch and remote, and optional CI status and LLM summaries.

The table renders progressively: the rows appear at once with placeholders, and each cell fills in as its fact arrives, so a slow check never holds up the rest. When output is not a terminal, the table is printed once everything is known.

<!-- demo: qv-list.gif 1600x900 | Listing worktrees with their status -->

## Full mode

`--full` adds the CI status of each branch's pull request or pipeline and, when configured, an LLM summary of each branch. Both reach the network or an agent, so they are off by default.

## All repositories

`--all-repos` lists the worktrees of every repository qv has been run in (the record under `$XDG_STATE_HOME/quorvel/repositories`; `qv config state repositories` shows and edits it): a section per repository, headed by its path, the current repository first, then the most recently active. The sections share one set of columns and widths and are collected side by side. `--branches`, `--remotes`, `--full` and the `[list]` settings apply to every section, each repository's own project configuration to its section. A repository that cannot be read gives one warning line; the others are listed. With `--format=json` the document has one member per repository, its `path` and its `items`.

## Watching

`--watch[=SECONDS]` keeps the table on screen and brings it up to date in place: at least every SECONDS (default 2), and within half a second when a worktree's HEAD, index or branch refs, or a marker, changes. Between refreshes only the modification times and sizes of those files are looked at, so a quiet repository costs no git process; a change runs the list again and redraws only the lines that changed. The summary line ends with the time of the last refresh (`· refreshed 14:03:07`). `q`, `Esc` or `Ctrl-C` end it and leave the last table on screen.

With `--format=json`, each refresh that changes something writes one complete document on one line (newline-delimited JSON), for scripts and dashboards. Without a terminal, `--watch` needs `--format=json`.

## Examples

```console
$ qv list
```

<!-- qv list -->
```console
$ qv list
  Branch         Status   HEAD±    main↕    Remote⇅  Path
@ feature-auth   + ↑      +12 -3   ↑2                ./feature-auth
^ main           ^                          |        .
○ Showing 2 worktrees, 1 with changes
```

Add CI status and summaries, and include branches without worktrees:

<!-- qv list --branches --full -->
```console
$ qv list --branches --full
  Branch         Status  HEAD±   main↕  CI     Summary
@ feature-auth   + ↑     +12 -3  ↑2     #42    Adds token refresh to the login flow
  old-spike      / ↕             ↕3 5          Experiments with a new parser
○ Showing 1 worktree, 1 branch, 1 with changes
```

Machine-readable output:

```console
$ qv list --format=json
```

## Columns

| Column | Shows |
|---|---|
| Branch | The branch name (with the gutter symbol before it) |
| Status | The status symbols, below |
| @± | Uncommitted changes: lines added and deleted |
| ^↕ | Commits ahead of and behind the default branch |
| ^…± | Lines added and deleted since the merge base with the default branch |
| Summary | The LLM summary of the branch (`--full`) |
| Remote⇅ | Commits ahead of and behind the upstream |
| CI | The pull request number, coloured by its CI state (`--full`) |
| Path | The worktree's path |
| URL | The dev server address from the project's `[list] url` template |
| (custom) | Custom columns |
| Commit | The short commit hash |
| Age | The age of the last commit |
| Message | The last commit's subject |

Counts too large for a column are shortened: `C` for hundreds, `K` for thousands and `∞` for 10,000 or more. Line counts are exact up to 999 and commit counts up to 99. When the terminal is too narrow, columns are dropped from the right and named in the footer; `[list] columns` pins the set to show.

### Gutter

The first column marks `@` the current worktree, `^` the main worktree, `+` other worktrees and `○` branches without a worktree.

### CI status

| Indicator | Meaning | JSON value |
|---|---|---|
| `#` green | Checks passed | `passed` |
| `#` blue | Checks running | `running` |
| `#` red | Checks failed | `failed` |
| `#` yellow | Merge conflicts | `conflicts` |
| `#` gray | No CI configured | `no-ci` |
| `⚠` yellow | The status could not be fetched | `error` |

A dimmed indicator comes from an outdated cache entry. Results are cached for 30 to 60 seconds per worktree, so repeated runs stay fast.

### LLM summaries

With `--full` and a `[list] summary` command configured, each branch gets a one-line summary of its changes from the configured agent. Summaries are cached per branch tip.

### Custom columns [experimental]

Project configuration can add columns of its own, each with a name, a width, a priority for dropping and a template for its value.

## Status symbols

### Working tree

| Symbol | Meaning |
|---|---|
| `+` | Staged changes |
| `!` | Modified files (unstaged) |
| `?` | Untracked files |

### Worktree

| Symbol | Meaning |
|---|---|
| `✘` | Merge conflicts |
| `↻` | A rebase or merge in progress |
| `⊟` | Prunable: the directory is gone |
| `⊞` | Locked |
| `⊘` | Detached HEAD |
| `⚐` | Branch checked out twice, or the worktree is not at its expected path |
| `/` | A branch without a worktree |

### Default branch

| Symbol | Meaning |
|---|---|
| `^` | This is the default branch |
| `∅` | No common history with the default branch |
| `_` | No commits of its own and a clean tree: safe to delete |
| `⊂` | Content already integrated into the default branch: safe to delete |
| `✗` | Merging into the default branch would conflict |
| `–` | Same commit as the default branch, with uncommitted changes |
| `↕` | Diverged from the default branch |
| `↑` | Ahead of the default branch |
| `↓` | Behind the default branch |

### Remote

| Symbol | Meaning |
|---|---|
| `\|` | In sync with the upstream |
| `⇡` | Ahead of the upstream |
| `⇣` | Behind the upstream |
| `⇅` | Diverged from the upstream |

### Marker

The last position shows the branch's marker, set with `qv config state marker set`.

### Placeholder symbols

A dim `·` stands for a fact that is still being collected; it is replaced as soon as the fact arrives.

## JSON output

`--format=json` prints one JSON document on stdout. `qv list --print-schema` prints its JSON Schema.

With `--all-repos` the document is `{"schema": 2, "repositories": [{"path": …, "items": […]}, …]}`, the items as below.

### Schema 2

The default. A member that is **absent** has nothing to report (it does not apply, was not requested, or is empty); a member that is **null** was requested but could not be determined (a timeout, a skipped task, a failed forge fetch).

The envelope:

| Field | Meaning |
|---|---|
| `schema` | Always 2 |
| `repo` | Repository facts: `default_branch` and the `forge` record |
| `collected` | `ci` and `summary`: which gated facts this run requested |
| `items` | One object per row, in table order |

Each item:

| Field | Meaning |
|---|---|
| `branch` | Branch name; null for a detached HEAD |
| `remote` | Remote name, on remote-only rows |
| `head` | `sha`, `short_sha`, `subject` of the HEAD commit; null when unborn |
| `worktree` | Worktree facts (path, state, working-tree changes); absent on branch rows |
| `default_branch` | Relation to the default branch: `state`, counts, integration reason |
| `upstream` | Tracking-branch relation; absent without an upstream |
| `pr` | The open pull or merge request, with its review state |
| `checks` | The CI pipeline state |
| `dev_server` | The dev server address and whether it answers |
| `summary` | The LLM summary |
| `marker` | The branch marker |
| `vars` | The branch's variables |
| `display` | Rendered strings (`symbols` and the like) for prompts |

The `default_branch` state is one of `is_main`, `orphan`, `empty`, `integrated`, `would_conflict`, `same_commit`, `diverged`, `ahead` and `behind`. An integrated branch carries its reason: `ancestor`, `no-added-changes`, `trees-match`, `merge-adds-nothing` or `patch-id-match`. Review states are `draft`, `pending`, `approved` and `changes_requested`.

```console
$ qv list --format=json | jq -r '.items[] | select(.worktree.working_tree.modified) | .branch'
$ qv list --format=json | jq '.items[] | select(.default_branch.state == "integrated") | .branch'
```

### Schema 1

With `[list] json-schema = 1` the document is a bare array of items in the older flat form: `branch`, `path`, `head`, `main_state` (the `default_branch.state` of schema 2), `upstream`, `ci` (the `checks` and `pr` of schema 2) and `symbols` (the `display.symbols` of schema 2).

## See also

- [qv switch](https://quorvel.dev/qv/switch/)
- [qv remove](https://quorvel.dev/qv/remove/)
- [qv step prune](https://quorvel.dev/qv/step/#qv-step-prune)

<!-- subdoc: statusline -->)md";

// The page opens with "The line" without introducing it, because the help display puts this text
// after the command's own description and options. Its key in the page table is "list statusline",
// so it belongs under list. The json row describes the output by linking to the "JSON output"
// heading of the list page, so renaming that heading breaks the link. The text has many characters
// outside ASCII, and the view's size counts bytes: in UTF-8 `×` takes two and a moon symbol four,
// so its length is not a display width.
const std::string_view kStatusline = R"md(The line carries the same cells as the worktree's row in `qv list`. A stale CI status cache makes it reach the network for a second or two, so it fits a status line the host renders in the background (Claude Code's, a `tmux` status bar) better than a prompt the shell blocks on. If you need a mode fast enough for a blocking prompt, [open an issue](https://github.com/quorvel/qv/issues).

## Output formats

| Format | Output |
|---|---|
| `table` (default) | `branch  status  @±  ^↕  ^…±  Remote⇅  CI  URL` |
| `json` | The current [`qv list --format=json`](https://quorvel.dev/qv/list/#json-output) schema: a one-item envelope, or a one-item array with `[list] json-schema = 1` |
| `claude-code` | The `table` cells, preceded by `dir` and followed by `model  context  pace` |

A cell with nothing to show is left out, so most lines are shorter. A line that overruns the terminal drops whole cells, least important first. The CI reference links to its PR/MR, and a dev server URL carrying a port shows as `:3000`, linking to the URL in full and dim until something answers on that port; both are underlined terminal links.

## Claude Code mode

`--format=claude-code` reads JSON context from stdin. `.workspace.current_dir` is required; the rest is optional:

| Field | Meaning |
|---|---|
| `.workspace.current_dir` | Working directory |
| `.model.display_name` | Model name |
| `.context_window.used_percentage` | Context usage 0–100, shown as a moon phase and a percentage (`🌔 65%`); the moon wanes from 🌕 to 🌑 as context fills |
| `.rate_limits.{five_hour,seven_day}.used_percentage` | Rate-limit window usage 0–100 |
| `.rate_limits.{five_hour,seven_day}.resets_at` | Window reset time, Unix epoch seconds |

The pace segment shows only when usage is likely to hit a rate limit before its window resets, and shows the higher-risk window: `2.9×(Tue–Tue 5pm)` reads as 2.9 times the pace that would exactly fill that window. Above 90% used it shows usage instead of pace, `93%(Tue–Tue 5pm)`. Its colour deepens from dim to yellow as more of the window would be spent capped.

See [Claude Code statusline setup](https://quorvel.dev/qv/claude-code/#statusline-claude-code-only) for the `~/.claude/settings.json` entry that feeds this mode.)md";

// Starts with a heading where the switch, list and merge pages start with a paragraph. The
// numbered checks are described as running in order with the first success deciding, so their
// sequence is part of the statement and must follow the code. Checks two to six correspond to the
// reason words on the list page, from `ancestor` to `patch-id-match`; the first, same commit, has
// no word there. The seven `branch_outcome` values and the field names are what scripts match on,
// so they have to be spelled exactly as the JSON output writes them.
const std::string_view kRemove = R"md(## Examples

```console
$ qv remove                      # The current worktree
$ qv remove feature-a feature-b  # Several branches
$ qv remove --no-delete-branch   # Keep the branch
$ qv remove --delete-branch      # Delete it despite [remove] delete-branch = false
$ qv remove -D experiment        # Delete an unmerged branch
```

<!-- qv remove (docs-example) -->
In the `qv switch` picker, `Alt-x` removes the selected worktree.

## Branch cleanup

The branch is deleted when merging it would add nothing. These checks run in order, and the first that holds is enough:

1. **Same commit**: the branch points at the target's commit.
2. **Ancestor**: the branch is an ancestor of the target.
3. **No added changes**: the branch's own commits change no files.
4. **Trees match**: the branch's tree equals the target's.
5. **Merge adds nothing**: a merge into the target would not change the target's tree.
6. **Patch-id match**: a squash-merged copy of the branch's changes is on the target.

The walk of the default branch's history is capped, so very old integrations may not be found. "Target" means the default branch, or its upstream when that is strictly ahead.

## Force flags

- `--force` / `-f` removes a worktree with uncommitted changes. Those changes are first saved to `refs/qv-backup/<branch>`, so they can be recovered.
- `--force-delete` / `-D` deletes a branch that is not merged.

## Background removal

The command returns at once: the worktree is staged for removal and deleted in the background, with output going to `.git/qv/logs/{branch}/internal/remove.log`. `--foreground` waits until the removal is complete.

## Reaping processes [experimental]

`--reap` ends processes whose working directory is at or under the worktree: first SIGTERM, then SIGKILL. Processes that hold a controlling terminal (your shells) are spared. Discovery is by working directory only, so a process that opened files inside the worktree from elsewhere is not found. Unix only; rejected on Windows.

## JSON output

`--format=json` prints one object per removal:

| Field | Meaning |
|---|---|
| `kind` | What was removed |
| `branch` | The branch |
| `path` | The worktree's path |
| `pruned` | In place of `path` for a branch-only removal |
| `branch_outcome` | What happened to the branch |
| `branch_checked_out_at` | Where the branch is still checked out |
| `detached_worktree` | The worktree had a detached HEAD |

`branch_outcome` is one of `deleted`, `deferred`, `not_attempted`, `retained_unmerged`, `retained_checked_out`, `retained_raced` and `retained_failed`.

## Hooks

**pre-remove** hooks run before the worktree is removed and abort the removal on failure; **post-remove** hooks run afterwards in the background. `--no-hooks` skips both.

## Detached HEAD worktrees

A worktree with a detached HEAD has no branch to name it by: pass its path instead (`qv remove ../repo.spike`).

## See also

- [qv switch](https://quorvel.dev/qv/switch/)
- [qv step prune](https://quorvel.dev/qv/step/#qv-step-prune): remove every merged worktree at once
- [qv merge](https://quorvel.dev/qv/merge/))md";

// The numbered pipeline promises an order: hooks that can stop the merge come before the target
// moves, and cleanup comes after it. A step that is moved or added in the merge code needs the
// same change here. The examples lean on that numbering, since flags such as `--no-squash` and
// `--no-remove` each switch off one step. The TOML sample contains double quotes, which need no
// escaping in the raw string. Remove hooks are also described on the remove page and the single
// operations on the step pages, so a change of meaning has to be carried over to those.
const std::string_view kMerge = R"md(Unlike `git merge`, this merges a source branch into the target branch, not the target into the current branch. The source defaults to the current branch; `--branch` names another. The target defaults to the default branch.

<!-- demo: qv-merge.gif 1600x900 | Merging a feature branch -->

## Examples

```console
$ qv merge                          # Into the default branch
$ qv merge develop                  # Into another target
$ qv merge --branch feature         # Merge another worktree's branch
$ qv merge --no-remove              # Keep the worktree afterwards
$ qv merge --no-squash              # Keep the individual commits
$ qv merge --no-ff                  # A merge commit instead of a fast-forward
$ qv merge --no-commit              # Stop after rebasing
$ qv merge --no-commit --no-rebase  # Only check the branch can merge
```

The source branch must have a worktree; that worktree's configuration is used, and a rebase conflict is left there to resolve.

## Pipeline

1. **Commit**: uncommitted changes are committed (a generated message when configured).
2. **Squash**: the branch's commits become one; `--stage` chooses `all`, `tracked` or `none`, and the changes are saved to a backup ref first.
3. **Rebase**: the branch is rebased onto the target.
4. **Pre-merge hooks** run, blocking; a failure stops the merge.
5. **Merge**: the target fast-forwards to the branch, or with `--no-ff` gets a merge commit.
6. **Pre-remove hooks** run.
7. **Cleanup**: the worktree and branch are removed, except when `--no-remove` is given, the worktree is the main one, or it is the current directory of another process.
8. **Post-remove and post-merge hooks** run in the background.

`qv merge` never fetches: it merges what is local.

## Local CI

Pre-merge hooks make a local CI: tests and lints that must pass before anything lands on the target.

```toml
[pre-merge]
test = "cargo test"
lint = "cargo clippy -- -D warnings"
```

## See also

- [qv step](https://quorvel.dev/qv/step/): the individual operations
- [qv remove](https://quorvel.dev/qv/remove/)
- [Hooks](https://quorvel.dev/qv/hook/))md";

}  // namespace qv::cli::docs
