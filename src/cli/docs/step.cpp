// Documentation of step and its twelve subcommands.
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

// The header's extern declaration is what gives this constant external linkage, since a const at
// namespace scope is otherwise local to its file. The md delimiter lets the markdown hold quotes
// and parentheses freely; only a closing parenthesis followed by md and a quote ends the literal.
// Text starts right after the opening and stops right before the close, so no stray newline is
// added at either end. The subdoc markers name the same twelve subcommands as the Operations list,
// in the same order, so a new subcommand needs an entry in both places.
const std::string_view kStep = R"md(## Examples

```console
$ qv step commit                  # Commit with a generated message
$ qv step squash --stage=tracked  # Squash, staging tracked changes only
$ qv step diff -- --stat          # What qv merge would include
$ qv step for-each -- git status --short
```

## Operations

- `commit`: stage and commit with a generated message
- `squash`: squash the branch's commits into one
- `rebase`: rebase onto the target
- `push`: fast-forward the target to the current branch
- `diff`: all changes since branching
- `copy-ignored`: copy gitignored files between worktrees
- `eval`: evaluate a template expression
- `for-each`: run a command in every worktree
- `promote` [experimental]: swap a branch into the main worktree
- `prune`: remove worktrees and branches merged into the default branch
- `relocate` [experimental]: move worktrees to their expected paths
- `tether` [experimental]: run a command that ends when its worktree is removed
- Configured aliases run as `qv step <alias>`.

## See also

- [qv merge](https://quorvel.dev/qv/merge/): commit, squash, rebase and push in one command
- [Aliases](https://quorvel.dev/qv/config/#aliases)

<!-- subdoc: commit -->
<!-- subdoc: squash -->
<!-- subdoc: rebase -->
<!-- subdoc: push -->
<!-- subdoc: diff -->
<!-- subdoc: copy-ignored -->
<!-- subdoc: eval -->
<!-- subdoc: for-each -->
<!-- subdoc: promote -->
<!-- subdoc: prune -->
<!-- subdoc: relocate -->
<!-- subdoc: tether -->)md";

// The staging table and the dry-run paragraph have near twins in kSquash, so a change to the stage
// values or to what a dry run prints belongs in both texts. The text also fixes the fallback: with
// no generation command and only README.md staged, the message is `Changes to README.md`. A dry
// run is not free of cost, because the agent is really called; only staging, hooks and the commit
// are left out.
const std::string_view kCommit = R"md(Message generation is configured as [LLM commit messages](https://quorvel.dev/qv/llm-commits/) describes. Without a `[commit.generation]` command the commit still happens, with a message built from the staged file names (`Changes to README.md`).

## Operating on another worktree

`--branch` commits in another worktree's branch without leaving the current one:

```console
$ qv step commit --branch feature
```

That branch must have a worktree of its own; staging, hooks and the commit all happen there.

## Hooks

**pre-commit** hooks run before the commit and abort it on failure. **post-commit** hooks run after it, in the background, with their output logged. `--no-hooks` skips both.

## Options

### Staging

| Value | Stages |
|---|---|
| `all` | All changes, untracked files included (default) |
| `tracked` | Only modified tracked files |
| `none` | Nothing: commit only what is already staged |

```console
$ qv step commit --stage=tracked
```

The default is set in the user configuration:

```toml
# ~/.config/quorvel/config.toml
[commit]
stage = "tracked"
```

### Dry run

`--dry-run` renders the prompt, prints the agent command, generates the message and exits without staging, running hooks or committing. It prints three sections: the rendered prompt, the shell command that would invoke the agent, and the message it returned. The agent call still happens.)md";

// The backup promise is deliberately limited to what the squash includes. With `--stage=tracked`,
// an edited tracked file is staged and so saved under the backup ref, while an untracked file
// stays in the working tree without a copy; with `none`, only what was staged by hand is saved.
// Because the commit is made on a detached HEAD, a git commit hook that asks for the current
// branch name gets none.
const std::string_view kSquash = R"md(Message generation is configured as [LLM commit messages](https://quorvel.dev/qv/llm-commits/) describes. Without a `[commit.generation]` command the squash still happens, with a message that lists the squashed commits' subjects under `Squash commits from <branch>`.

## Hooks

**pre-commit** hooks run before the squash commit and abort it on failure; **post-commit** hooks run after it in the background; `--no-hooks` skips both. The squash commit is made on a detached HEAD, as `git rebase` does, so git's own commit hooks run and see no current branch.

## Recovering staged changes

Before squashing, the uncommitted changes the squash includes (everything staged, by hand or by `--stage`) are saved to `refs/qv-backup/<branch>`. Changes left out stay in the working tree and are not backed up. The output prints a command that recovers the saved changes in a new worktree, which works even after `qv merge` has removed the original worktree.

## Options

### Staging

| Value | Stages |
|---|---|
| `all` | All changes, untracked files included (default) |
| `tracked` | Only modified tracked files |
| `none` | Don't stage anything; squash commits plus what's already staged |

```console
$ qv step squash --stage=none
```

### Dry run

`--dry-run` renders the prompt, prints the agent command, generates the squash message and exits without staging, running hooks or squashing. It prints the rendered prompt, the shell command that would invoke the agent, and the message it returned. The agent call still happens.)md";

// The rows of the outcome table overlap, so their order carries meaning. With target and branch on
// the same commit, each is an ancestor of the other and the first row decides: up to date. Target
// at A and branch at A-B is also up to date; branch at A and target at A-B fast-forwards. If the
// branch holds a merge commit above the target, the first two rows both fail and the commits are
// replayed. Reordering the rows would change the documented behaviour.
const std::string_view kRebase = R"md(A rebase puts the branch's commits on top of the target, which `qv step push` needs: a push fast-forwards only when the target is an ancestor of the branch. `qv merge` runs this step in its pipeline. The target is any commit: a branch, a tag or a commit id.

## Examples

```console
$ qv step rebase          # Onto the default branch
$ qv step rebase develop  # Onto another branch
$ qv step rebase v1.2.0   # Onto a tag
```

## Outcomes

The first matching row wins:

| Situation | Result |
|---|---|
| The target is already an ancestor of the branch, with no merge commit in between | `Already up to date`; nothing runs |
| The branch is an ancestor of the target (no commits of its own) | `Fast-forwarded to <target>` |
| Otherwise | The branch's commits replay onto the target's tip; refused when the two share no history |

## Conflicts

A conflicting commit leaves the rebase open and the worktree keeps git's conflict markers. The ways out are git's own: `git rebase --continue` after resolving, `git rebase --skip` to drop the commit, or `git rebase --abort` to go back. Until the rebase is settled, `qv step rebase`, `qv step squash`, `qv step push` and `qv merge` refuse to run.)md";

// The ancestor rule can be traced with two histories. With the target at A and the branch at
// A-B-C, the ref moves from A to C and no commit is lost. With the target at A-D, moving it to C
// would drop D, so the push is refused until a rebase gives A-D-B-C. The `--no-ff` example changes
// only the shape of the result, a merge commit; it is not a way round this rule. kRebase relies on
// the same condition when it explains why a rebase comes first.
const std::string_view kPush = R"md(No commits leave the repository: the target branch's ref moves forward locally, and a worktree holding that branch is updated with it. Publishing is a separate `git push`.

The target must already be an ancestor of the current branch. A target that has moved ahead is refused, there is no force variant, and `qv step rebase` puts the branch back on top of it first.

## Examples

```console
$ qv step push          # Fast-forward the default branch
$ qv step push develop  # Fast-forward another branch
$ qv step push --no-ff  # A merge commit instead of a fast-forward
```

## Target worktree

When the target branch has a worktree, its files move to the new commits too. Uncommitted changes there never move: files the push does not touch stay exactly as they are, staged or not. A change touching a file the push changes is refused upfront, naming the file. An update that cannot be applied is rolled back, leaving branch and worktree as they were.)md";

// Diffing from the merge base keeps the target's newer work out of the output: if the branch left
// at B and the target has since gained D, the diff starts at B and D does not show up as a
// removal. In the last example the first `--` ends qv's own options and the second reaches git,
// where it separates revisions from paths. The quotes stop the calling shell from expanding `*.rs`
// before git sees it.
const std::string_view kDiff = R"md(This is what `qv merge` would include: a single diff against the merge base, covering committed, staged, unstaged and untracked changes.

## Operating on another worktree

`--branch` diffs another worktree's branch without leaving the current one; that branch must have a worktree of its own.

## Extra git diff arguments

Arguments after `--` are forwarded to `git diff`:

```console
$ qv step diff -- --stat
$ qv step diff -- --name-only
$ qv step diff -- -- '*.rs'
```

The output can be piped to a pager or diff viewer.)md";

// The filters described here narrow the set step by step: gitignored files, minus the built-in and
// configured excludes, and, if a `.worktreeinclude` exists, only those it lists. So an ignored
// `.env` that is listed is copied, an ignored `dist/` that is not listed stays behind, and a
// tracked file is left alone even when listed. Without that file the default is to copy everything
// ignored, which `--require-include` turns into copying nothing. kPromote refers to these
// discovery rules instead of repeating them, so a change here alters the meaning of that page too.
const std::string_view kCopyIgnored = R"md(## Setup

Add the command to the project configuration as a **post-start** hook:

```toml
# .config/qv.toml
[post-start]
copy = "qv step copy-ignored"
```

## Choosing source and destination

By default the copy runs from the primary worktree into the current one, which is what a **post-start** hook needs: the new worktree is where the hook runs. `--from` and `--to` name either end by branch, so a copy can run between two worktrees from anywhere:

```console
$ qv step copy-ignored --from main --to feature
$ qv step copy-ignored --from feature   # into the current worktree
```

A branch named by `--from` or `--to` must have a worktree.

## What gets copied

All gitignored files, except built-in excluded directories: version-control metadata (`.bzr/`, `.hg/`, `.jj/`, `.pijul/`, `.sl/`, `.svn/`), tool state (`.conductor/`, `.entire/`, `.worktrees/`) and nested worktrees. Tracked files are never touched. Discovery honours nested `.gitignore` files, global excludes and `.git/info/exclude`.

Files that already exist in the destination are skipped, so re-running is safe; `--force` overwrites them.

A `.worktreeinclude` file with gitignore-style patterns limits the copy to files that are both gitignored and listed. Further gitignore-style excludes come from `exclude` under `[step.copy-ignored]` in the user configuration, in per-project user overrides, or in the project configuration.

`--require-include` copies nothing unless `.worktreeinclude` exists; the command then reports that nothing was copied and why. Putting it in a user-configuration **post-start** hook applies that rule to every repository.

## Common patterns

| Kind | Entries |
|---|---|
| Dependencies | `node_modules/`, `.venv/`, `target/`, `vendor/`, `Pods/` |
| Build caches | `.cache/`, `.next/`, `.parcel-cache/`, `.turbo/` |
| Generated assets | `dist/`, generated sources |
| Environment files | `.env`, `.env.local` |

## Copy-on-write

Files are reflinked where the file system supports it (APFS, btrfs, XFS, ReFS): a reflinked copy shares disk blocks until one side writes. On ext4 and NTFS every file is copied in full. The summary says `(reflinked, no extra disk)` or `(full copy)`.

Reflinks are per file, so copy time grows with the file count. Run the command from **post-start** to copy in the background, or from **pre-start** when later hooks or an `--execute` program need the copied files at once.

## Language-specific notes

### Rust

A large `target/` directory is the main win: a reflinked copy saves most of a first build.

### Node.js

`node_modules` can be copied, or a **pre-start** hook can symlink it from the primary worktree instead.

### Python

Virtual environments hold absolute paths to their own location and are not worth copying: recreate them.

## Behavior vs Claude Code on desktop

The `.worktreeinclude` file is shared with Claude Code on desktop, which requires it. This command copies all gitignored files by default; `--require-include` matches Claude Code's behaviour. Here the copy runs as a configurable hook.)md";

// The examples depend on shell quoting. Single quotes hand the braces and the pipe inside them to
// qv untouched, where an unquoted `|` would start a shell pipeline. In the curl example they still
// work inside double quotes, because `$(...)` opens a quoting context of its own. That
// substitution captures stdout alone, which is why the `-v` listing must stay on stderr: otherwise
// the headed blocks would end up in the URL.
const std::string_view kEval = R"md(All hook template variables and filters are available.

## Examples

```console
$ qv step eval '{{ branch | hash_port }}'
$ curl "http://localhost:$(qv step eval '{{ branch | hash_port }}')/health"
$ qv step eval '{{ branch }},{{ worktree_path }}'
$ qv step eval '{{ branch | sanitize_db }}'
```

With `-v` the template variables, the source and the result are listed on stderr, in blocks headed "eval template variables", "eval source" and "eval result"; the result alone goes to stdout.)md";

// Two points of timing explain the examples. Without `sh -c`, a `>` typed on the command line is
// taken by the calling shell, which would write one last.txt where it stands instead of one in
// every worktree. In the same way an alias renders its templates before for-each starts, so a `{{
// branch }}` consumed there is fixed to the invoking worktree's branch for all runs. In the pull
// example, `@{u}` fails to resolve where there is no upstream, and `&&` then skips the pull.
const std::string_view kForEach = R"md(A summary of successes and failures is shown at the end. Each run gets a JSON object of every template variable (flat) on its stdin.

## Arguments

Arguments after `--` are the program and its arguments, run directly without a shell. Pipes, redirects, variables and globs need `sh -c`:

```console
$ qv step for-each -- sh -c 'git log -1 --format=%s > last.txt'
```

## Template variables

The variables substitute into each argument before the program starts, freshly in every worktree, so `{{ branch }}` is that worktree's branch. An alias that wraps `for-each` renders its own templates earlier, in the invoking worktree.

## Examples

Pull updates in the worktrees that have an upstream:

```console
$ qv step for-each -- sh -c 'git rev-parse @{u} >/dev/null 2>&1 && git pull --ff-only'
```)md";

// In the sample listings the paths stay put and the branches trade places: `~/repo` goes from main
// to feature, and `~/repo.feature` from feature to main. The directory name therefore no longer
// matches its branch until the swap is undone, and promoting the default branch is that undo. The
// meaning of a call without an argument depends on where it is made, so both cases need to stay in
// the text. The experimental label is repeated in the list in kStep.
const std::string_view kPromote = R"md(**Experimental.** Meant for temporary testing when the main worktree has special significance (a dev server bound to its path, an editor that only opens it). The usual workflow gives every worktree a full environment instead. `promote` is the only command that changes the branch of an existing worktree.

## Example

```console
$ qv list
  Branch   Path
^ main     ~/repo
+ feature  ~/repo.feature
$ qv step promote feature
$ qv list
  Branch   Path
^ feature  ~/repo
+ main     ~/repo.feature
```

`qv step promote main` from anywhere, or `qv step promote` from the main worktree, restores the original layout. Without an argument the current branch is promoted, or the default branch restored when run from the main worktree.

## Requirements

Both worktrees must be clean, and the branch must have a worktree.

## Gitignored files

Gitignored files are swapped along with the branches, discovered as `qv step copy-ignored` does and filtered by `.worktreeinclude`.)md";

// The age guard exists because a new branch points at a commit the default branch already has, so
// it looks exactly like a merged one (`_`, same commit) until its first commit. A limit of `0s`
// lets such branches be removed. The JSON fields differ by mode: `branch_outcome` for a live run,
// `branch_deleted`, `reason` and `target` for a dry run, and under `--all-repos` either kind sits
// inside `items`. The text holds a character outside ASCII, so its size in bytes is larger than
// its count of characters.
const std::string_view kPrune = R"md(Removes, in bulk, the worktrees and branches integrated into the default branch, by the criteria of `qv remove`'s branch cleanup. Stale worktree entries are cleaned up too, except one whose git metadata holds staged changes or an operation in progress. In `qv list`, candidates show `_` (same commit) or `⊂` (content integrated).

Locked worktrees, worktrees with uncommitted changes and the main worktree are always skipped. The current worktree is removed last, which moves the shell to the primary worktree.

**pre-remove** and **post-remove** hooks run for each removal. A candidate whose hooks include an unapproved project command is skipped with `(approval required)`: approve beforehand with `qv config approvals add`, or pass `--yes`. Worktrees are removed concurrently, so hooks that write shared resources must coordinate.

## Min-age guard

Candidates younger than `--min-age` (one day by default) are skipped, so a branch just created is not pruned before its first commit. A worktree's age is its creation time; a branch without a worktree takes its age from its reflog, and a branch without a reflog can look new again after git maintenance or a branch deletion.

```console
$ qv step prune --min-age=0s   # No guard
$ qv step prune --min-age=2d
```

## Every repository

`--all-repos` prunes every repository qv has recorded (`qv config state repositories`) by the same checks. The candidates are listed under each repository's path and one question covers them all (`--yes` skips it; `--dry-run` only lists them). Each repository then removes its own; one that fails is reported under its path, the others go on, and the exit status is non-zero when any failed.

## JSON output

`--format=json` prints one object per candidate. A live run reports `branch_outcome` as `qv remove` does; `--dry-run` reports `branch_deleted`, `reason` and `target`. With `--all-repos` it prints one object per recorded repository: `repository`, `items` (those objects) and `error` (null, or the failure's message).

## Examples

```console
$ qv step prune --dry-run
$ qv step prune
$ qv step prune --all-repos --dry-run
```)md";

// Two worktrees sitting at each other's paths cannot be moved directly, since whichever goes first
// finds its target taken; one is parked in a temporary place, the other moves, then the first
// takes the freed path. The skip list pairs with the flags: `--commit` lifts the dirty main
// worktree case and `--clobber` the blocked target, while a locked worktree needs git's own unlock
// and a detached HEAD has no flag, as no branch means no path to compute.
const std::string_view kRelocate = R"md(## Examples

```console
$ qv step relocate --dry-run           # Show what would move
$ qv step relocate                     # Move every mismatched worktree
$ qv step relocate --commit --clobber  # Never fails
$ qv step relocate feature bugfix      # Only these
```

## Swap handling

Worktrees at each other's expected locations are resolved through a temporary location.

## Clobbering

With `--clobber`, non-worktree paths at target locations move to `<path>.bak.<timestamp>` first, never overwriting an existing backup.

## Main worktree behavior

The main worktree cannot be moved by `git worktree move`. It is switched to the default branch instead, and a new linked worktree is created at the expected path; untracked and gitignored files stay at the old location.

## Dirty worktrees

Linked worktrees move with their uncommitted changes. Only a dirty main worktree is skipped, unless `--commit` is given.

## Skipped worktrees

- A dirty main worktree without `--commit`
- A locked worktree (unlock it with `git worktree unlock`)
- A blocked target without `--clobber`
- A detached HEAD: there is no branch to compute the path from)md";

// The hook example has two separators with different readers: the first `--` ends qv's options,
// the second belongs to npm, which passes what follows, `--port` and the number, to the dev
// script. The port template is rendered as part of the hook, before tether starts. kCopyIgnored
// shows its own `[post-start]` table for the same file; TOML allows a table to be defined only
// once, so a project using both puts `copy` and `server` under a single header.
const std::string_view kTether = R"md(## Why

**pre-remove** hooks run only when this program removes a worktree. `tether` also stops the command when another tool removes the worktree.

## Arguments

Arguments after `--` are the program and its arguments, run directly without a shell; pipes, redirects, variables and globs need `sh -c`. The global `-C` runs the command from a subdirectory:

```console
$ qv step tether -C frontend -- npm run dev
```

## Examples

A development server on the branch's own port, torn down when the worktree goes away:

```toml
# .config/qv.toml
[post-start]
server = "qv step tether -- npm run dev -- --port {{ branch | hash_port }}"
```)md";

}  // namespace qv::cli::docs
