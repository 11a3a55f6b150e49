// Documentation of config state and its subcommands. Each text ends without a line feed.
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

// Provides the help texts of config state as views over string literals, with a parent page for
// each kind of state and short example pages for many of its get, set, list and clear commands. No
// code runs here and no memory is allocated. The pages lean on each other: the previous-branch,
// hints and ci-status parents are marked deprecated and send the reader to the cache page, and
// several pages link to headings of the list and hook pages. Storage keys, limits and paths are
// typed in by hand, so a change in behaviour means searching these texts for each place that
// repeats it.
const std::string_view kState = R"md(State is stored in `.git/` (config entries and log files), separate from configuration files.

## Keys

- **cache**: [Regenerable caches — CI status, summaries, git commands, hints, and the `qv switch -` target](/config/#qv-config-state-cache)
- **default-branch**: [The repository's default branch (`main`, `master`, etc.)](/config/#qv-config-state-default-branch)
- **marker**: [Custom status marker for a branch (shown in `qv list`)](/config/#qv-config-state-marker)
- **vars**: [Custom variables per branch](/config/#qv-config-state-vars)
- **logs**: [Operation and debug logs](/config/#qv-config-state-logs)
- **repositories**: [The repositories qv has run in, for `--all-repos`](/config/#qv-config-state-repositories)

## Examples

Get the default branch:
```console
$ qv config state default-branch
```

Set the default branch manually:
```console
$ qv config state default-branch set main
```

Set a marker for current branch:
```console
$ qv config state marker set 🚧
```

Store arbitrary data:
```console
$ qv config state vars set env=staging
```

Drop the regenerable caches:
```console
$ qv config state cache clear
```

Show all stored state:
```console
$ qv config state get
```

Clear all stored state:
```console
$ qv config state clear
```
<!-- subdoc: cache -->
<!-- subdoc: default-branch -->
<!-- subdoc: logs -->
<!-- subdoc: marker -->
<!-- subdoc: vars -->
<!-- subdoc: repositories -->)md";

// Promises to show each category that clear sweeps, so an entry added to kStateClear needs a
// counterpart here. The lists differ in length because the single caches entry over there stands
// for three entries here: CI status, summaries and git commands.
const std::string_view kStateGet = R"md(Shows all stored state including:

- **Default branch**: Cached result of querying remote for default branch
- **Previous branch**: Previous branch for `qv switch -`
- **Branch markers**: User-defined branch notes
- **Vars**: Custom variables per branch
- **CI status**: Cached forge CI status per branch (30-60s TTL)
- **Summaries**: Cached LLM-generated branch summaries (shown in `qv list --full` and `qv switch` preview)
- **Git commands cache**: Cached merge-tree, ancestry, diff-stat, and `qv switch` preview results
- **Hints**: One-time hints that have been shown
- **Log files**: Operation and debug logs
- **Trash**: Staged worktree directories awaiting background deletion

Every category that `qv config state clear` sweeps is shown here.

CI cache entries show status, age, and the commit SHA they were fetched for.)md";

// This is the wide sweep and it prompts, because markers and variables are typed by people and
// cannot be recomputed. The closing paragraph separates it from cache clear, which drops only what
// kStateCache lists. Moving a category between the two commands changes that paragraph,
// kStateCache and possibly the need for a prompt.
const std::string_view kStateClear = R"md(Clears all stored state:

- Default branch cache
- Previous branch
- All branch markers
- All variables
- All caches (CI status, summaries, git commands)
- All hints
- All log files
- Stale trash from worktree removal (`.git/qv/trash/`)

Prompts for confirmation before clearing, since this removes hand-authored
markers and vars. Pass `--yes` to skip the prompt.

To drop only the regenerable caches (CI status, summaries, git commands,
hints, previous branch), run `qv config state cache clear` — it needs no
confirmation and leaves markers, vars, and the default-branch override
untouched.)md";

// What belongs on this page is decided by whether quorvel can restore the value without the user.
// CI results and summaries can be fetched or generated again, and the previous branch is recorded
// at the next switch. A default branch chosen with set could not be recovered that way, which is
// why it stays out of this list. Adding anything typed by a user would break the promise that
// clearing loses no data.
const std::string_view kStateCache = R"md(View or drop quorvel's regenerable caches in one place. Everything here is rebuilt on demand — clearing only forces recomputation, never data loss.

## What's cached

- **CI status** — forge CI per branch (30–60s TTL), shown in [`qv list`](/list/#ci-status)
- **Summaries** — LLM-generated branch summaries (`qv list --full`, `qv switch` preview)
- **Git commands** — cached merge-tree, ancestry, diff-stat, and `qv switch` preview results
- **Hints** — one-time hints already shown in this repo
- **Previous branch** — the `qv switch -` target, re-recorded on the next switch

`cache clear` drops all of the above with no prompt. It re-shows one-time hints and forgets the `qv switch -` target until the next switch — both repopulate on their own.

Without a subcommand, runs `get`.

## Examples

Show cache contents:
```console
$ qv config state cache
```

Drop all caches:
```console
$ qv config state cache clear
```)md";

// Detection stops at the first step that answers. In a clone whose origin/HEAD points to main,
// step 2 gives main without using the network. If there is no such ref and the remote does not
// answer within 10 seconds, a repository whose only local branch is trunk gets trunk from step 4.
// That guess is not stored, so the next call tries the remote again. The numbering and the list of
// heuristics are both orders of precedence, so reordering either changes its meaning.
const std::string_view kStateDefaultBranch = R"md(Useful in scripts to avoid hardcoding `main` or `master`:

```console
$ git rebase $(qv config state default-branch)
```

In a hook or alias template, prefer the `{{ default_branch }}` [template variable](/hook/#template-variables); `$(qv config state default-branch)` is for plain shell scripts.

Without a subcommand, runs `get`. `set` stores the override in the repository's local git config. The override adds no project file and applies to every linked worktree in the clone. `clear` then `get` re-detects. The branch must exist locally for `qv list` comparisons.

## Detection

Quorvel detects the default branch automatically:

1. **Quorvel cache** — Checks `git config quorvel.default-branch`
2. **Git cache** — Detects primary remote and checks its HEAD (e.g., `origin/HEAD`)
3. **Remote query** — If not cached, queries `git ls-remote`, giving up after 10s
4. **Local inference** — If no remote, or the query was abandoned, infers from local branches

Once detected, the result is cached in `quorvel.default-branch` — except a value inferred after the remote query was abandoned, so an outage can't make a guess permanent. A later change to `origin/HEAD` isn't picked up automatically: `qv config state` flags the mismatch, `set` adopts the new branch, and `clear` re-detects.

The local inference fallback uses these heuristics in order:

- If only one local branch exists, uses it
- For bare repos or empty repos, checks `symbolic-ref HEAD`
- Checks `git config init.defaultBranch`
- Looks for common names: `main`, `master`, `develop`, `trunk`

If none of these match, detection fails; set it explicitly with `qv config state default-branch set BRANCH`.)md";

// The second example chains clear and get with &&, so detection runs only if the cached value was
// really dropped. A get alone would return the stored value again, even after origin/HEAD had
// moved.
const std::string_view kStateDefaultBranchGet = R"md(## Examples

Get the default branch:
```console
$ qv config state default-branch
```

Clear cache and re-detect:
```console
$ qv config state default-branch clear && qv config state default-branch get
```)md";

const std::string_view kStateDefaultBranchSet = R"md(## Examples

Set the default branch:
```console
$ qv config state default-branch set main
```)md";

// Two git config entries describe one target, the branch name and the worktree's path, so code
// that sets or clears the previous branch has to treat them as a pair. The deprecation notice must
// keep pointing to a heading that exists on the cache page.
const std::string_view kStatePreviousBranch = R"md(**Deprecated** — the previous branch is now part of [`qv config state cache`](/config/#qv-config-state-cache). This subcommand still works but prints a deprecation notice.

Enables `qv switch -` to return to the previous worktree, similar to `cd -` or `git checkout -`.

## How it works

Updated automatically on every `qv switch`. Stored in git config as `quorvel.history`, with the worktree's path in `quorvel.history-path`.

Without a subcommand, runs `get`. Use `set` to override or `clear` to reset.)md";

const std::string_view kStatePreviousBranchGet = R"md(## Examples

Get the previous branch (used by `qv switch -`):
```console
$ qv config state previous-branch
```)md";

const std::string_view kStatePreviousBranchSet = R"md(## Examples

Set the previous branch:
```console
$ qv config state previous-branch set feature
```)md";

// The delimiter md is needed here: the jq example contains a closing parenthesis followed by a
// double quote, which would end a raw literal written without a delimiter.
const std::string_view kStateLogs = R"md(View and manage log files — hook output, command audit trail, and debug diagnostics.

## What's logged

Three kinds of logs live in `.git/qv/logs/`:

### Command log (`commands.jsonl`)

All hook executions and LLM commands are recorded automatically — one JSON object per line. Rotates to `commands.jsonl.old` at 1MB (~2MB total). Fields:

| Field | Description |
|---|---|
| `ts` | ISO 8601 timestamp |
| `qv` | The `qv` command that triggered this (e.g., `qv hook pre-merge --yes`) |
| `label` | What ran (e.g., `pre-merge user:lint`, `commit.generation`) |
| `cmd` | Shell command executed |
| `exit` | Exit code (`null` for background commands) |
| `dur_ms` | Duration in milliseconds (`null` for background commands) |

The command log appends entries and is not branch-specific — it records all activity across all worktrees.

### Hook output logs

Hook output lives in per-branch subtrees under `.git/qv/logs/{branch}/`:

| Operation | Log path |
|---|---|
| Background hooks | `{branch}/{source}/{hook-type}/{name}.log` |
| Background removal | `{branch}/internal/remove.log` |

All `post-*` hooks (post-start, post-switch, post-commit, post-merge, post-remove) run in the background and produce log files. Source is `user` or `project`. Branch and hook names are sanitized for filesystem safety. Same operation on same branch overwrites the previous log. Removing a branch clears its subtree; orphans from deleted branches can be swept with `qv config state logs clear`.

### Diagnostic files

| File | Created when |
|---|---|
| `trace.log` | Running with `-vv` |
| `trace.jsonl` | Running with `-vv` |
| `subprocess.log` | Running with `-vv` |
| `diagnostic.md` | Running with `-vv` |

`trace.log` is the human-readable trace of commands and their timings. `trace.jsonl` holds the same events as JSON lines, which `qv config state logs profile` summarizes into a performance report. `subprocess.log` holds full subprocess output. `diagnostic.md` is a bug-report bundle; `qv` prints a `gh gist create` command for it. All four are overwritten on each `-vv` run.

## Location

All logs are stored in `.git/qv/logs/` (in the main worktree's git directory). All worktrees write to the same directory.

## Structured output

`qv config state logs --format=json` emits three arrays — `command_log`, `hook_output`, `diagnostic`. Each entry carries a `file` (relative), `path` (absolute), `size`, and `modified_at` (unix seconds). Hook-output entries additionally expose `branch`, `source` (`user` / `project` / `internal`), `hook_type` (the `post-*` kind, or `null` for internal ops), and `name`. `branch` is the branch name, or `null` when no local branch writes to that log directory (e.g. the branch was deleted). `name` is the hook name as it appears in the log path, which differs from the configured name only when that contains characters unsafe in a filename. Filter with `jq` to pick out a specific entry.

## Examples

List all log files:
```console
$ qv config state logs
```

Query the command log:
```console
$ tail -5 .git/qv/logs/commands.jsonl | jq .
```

Path to one hook log (e.g. the `post-start` `server` hook for the current branch):
```console
$ qv config state logs --format=json | jq -r --arg branch "$(git branch --show-current)" '.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, "user", "post-start", "server"]) | .path'
```

Logs for a specific branch:
```console
$ qv config state logs --format=json | jq '.hook_output[] | select(.branch == "feature/auth")'
```

Clear all logs:
```console
$ qv config state logs clear
```)md";

// In the tail example double quotes are nested inside double quotes. The shell accepts this
// because each $( ) starts its own quoting context; the outer pair then keeps a log path with
// spaces in one piece. With a detached HEAD, git branch --show-current prints nothing, so the
// filter compares against an empty branch name.
const std::string_view kStateLogsGet = R"md(Lists every log file — command log, hook output, and diagnostics. Compose with `jq` to pick out a specific entry.

## Examples

List all log files:
```console
$ qv config state logs
```

Get the absolute path of the current branch's `server` post-start hook log:
```console
$ qv config state logs --format=json | jq -r --arg branch "$(git branch --show-current)" '.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, "user", "post-start", "server"]) | .path'
```

Stream that log with `tail -f`:
```console
$ tail -f "$(qv config state logs --format=json | jq -r --arg branch "$(git branch --show-current)" '.hook_output[] | select([.branch, .source, .hook_type, .name] == [$branch, "user", "post-start", "server"]) | .path')"
```

Logs for a background worktree removal (internal op):
```console
$ qv config state logs --format=json | jq '.hook_output[] | select(.source == "internal" and .name == "remove")'
```

Logs for a specific branch:
```console
$ qv config state logs --format=json | jq '.hook_output[] | select(.branch == "feature/auth")'
```)md";

// The two lines of the first example have to run in this order, and the second must not carry -vv.
// By kStateLogs, each -vv run overwrites trace.jsonl, so any such run in between replaces the
// capture to be profiled. A trace that should be kept has to be copied elsewhere and given by path
// or on stdin.
const std::string_view kStateLogsProfile = R"md(Summarize where a single `qv` invocation spent its time, reading the records captured to `trace.jsonl` by a `-vv` run.

Reads `.git/qv/logs/trace.jsonl` by default, or a trace given as an argument (e.g. a CI artifact, or `-` for stdin). The report answers three questions: where time goes (subprocess time by command type and by worktree, plus the slowest individual jobs), how parallel the run was (concurrency factor and peak concurrency), and where work was wasted (commands re-run with the same context). For a `qv list` capture it also shows derived latencies (time to skeleton, time to first result) and a timeline of collect milestones; the skeleton/first-result markers need a terminal (TTY) capture. `--format=json` emits the same data for scripting.

## Examples

Profile the last `-vv` run in this repo:
```console
$ qv -vv list
$ qv config state logs profile
```

Profile a trace from elsewhere (e.g. a CI artifact), by path or on stdin:
```console
$ qv config state logs profile ci-run.jsonl
$ qv config state logs profile - < ci-run.jsonl
```

JSON for scripting:
```console
$ qv config state logs profile --format=json | jq '.by_type[0]'
```)md";

// Each hint name is the last part of a git config key, so it has to follow git's rule for variable
// names: letters, digits and hyphens, starting with a letter. An underscore in a new hint name
// would make git reject the key. The names in the table are also what the clear command takes as
// NAME.
const std::string_view kStateHints = R"md(**Deprecated** — hints are now part of [`qv config state cache`](/config/#qv-config-state-cache). This subcommand still works but prints a deprecation notice.

Some hints show once per repo on first use, then are recorded in git config
as `quorvel.hints.<name>`, a count of times the hint has been shown.

## Current hints

| Name | Trigger | Message |
|---|---|---|
| `worktree-path` | First `qv switch --create` | Customize worktree locations: qv config create |
| `skip-bare-repo-prompt` | Declining the bare-repo worktree-path prompt | Records the opt-out (no message shown) |

## Examples

```console
$ qv config state hints              # list shown hints
$ qv config state hints clear        # re-show all hints
$ qv config state hints clear NAME   # re-show specific hint
```)md";

const std::string_view kStateHintsGet = R"md(Lists which one-time hints have been shown in this repository.

## Examples

List shown hints:
```console
$ qv config state hints
```)md";

// The name in the second example comes from the table in kStateHints and has to change with it.
const std::string_view kStateHintsClear = R"md(Clears hint state so hints will show again on next trigger.

## Examples

Clear all hints:
```console
$ qv config state hints clear
```

Clear a specific hint:
```console
$ qv config state hints clear worktree-path
```)md";

// The meaning of each value is left to the CI status section of the list page, while
// kStateCiStatusGet gives the words that get returns. A new status therefore touches those two
// places and not this page.
const std::string_view kStateCiStatus = R"md(**Deprecated** — the CI status cache is now part of [`qv config state cache`](/config/#qv-config-state-cache). This subcommand still works but prints a deprecation notice.

Status values, display symbols, and fetch behavior: [`qv list` CI status](/list/#ci-status).

Without a subcommand, runs `get` for the current branch. Use `clear` to reset cache for a branch or `clear --all` to reset all.)md";

// The last example clears first because get may otherwise answer from the cache, which kStateCache
// gives a lifetime of 30 to 60 seconds. A pipeline that finished ten seconds ago could still be
// reported as running.
const std::string_view kStateCiStatusGet = R"md(Returns: passed, running, failed, conflicts, no-ci, or error.

## Examples

Get CI status for current branch:
```console
$ qv config state ci-status
```

Get CI status for a specific branch:
```console
$ qv config state ci-status get --branch=feature
```

Clear cache and re-fetch:
```console
$ qv config state ci-status clear && qv config state ci-status get
```)md";

const std::string_view kStateCiStatusClear = R"md(## Examples

Clear CI status for current branch:
```console
$ qv config state ci-status clear
```

Clear CI status for a specific branch:
```console
$ qv config state ci-status clear --branch=feature
```

Clear all CI status cache:
```console
$ qv config state ci-status clear --all
```)md";

// Git splits a config key at its first and last dot, so everything between them is free text. For
// the branch feature/auth the key is quorvel.state.feature/auth.marker, with state.feature/auth in
// the middle, and a branch name containing dots works the same way. The name being part of the key
// also explains why a marker outlives a branch deleted by plain git: git removes its own branch
// section and leaves this one alone.
const std::string_view kStateMarker = R"md(Custom status text or emoji shown in the `qv list` Status column.

## Display

Markers appear at the end of the Status column, after git symbols:

<!-- qv list (markers) -->
```console
qv list
```

## Use cases

- **Work status** — `🚧` WIP, `✅` ready for review, `🔥` urgent
- **Agent tracking** — [Agent plugins](/claude-code/) set markers automatically
- **Notes** — Any short text: `"blocked"`, `"needs tests"`

## Storage

Stored in git config as `quorvel.state.<branch>.marker`. Set directly with:

```console
$ git config quorvel.state.feature.marker '{"marker":"🚧","set_at":0}'
```

When `qv` deletes a branch or `qv switch --create` creates one, it clears that branch's marker. A branch deleted and recreated with plain `git` keeps its marker until `qv config state marker clear`.

Without a subcommand, runs `get` for the current branch. For `--branch`, use `get --branch=NAME`.)md";

const std::string_view kStateMarkerGet = R"md(## Examples

Get marker for current branch:
```console
$ qv config state marker
```

Get marker for a specific branch:
```console
$ qv config state marker get --branch=feature
```)md";

// The second marker is quoted because it contains a space; unquoted, the shell would pass the
// emoji and the word as two arguments.
const std::string_view kStateMarkerSet = R"md(## Examples

Set marker for current branch:
```console
$ qv config state marker set 🚧
```

Set marker for a specific branch:
```console
$ qv config state marker set "✅ ready" --branch=feature
```)md";

// Here --all reaches across branches and removes the markers of the whole repository. In
// kStateVarsClear the same flag stays within one branch, so the two pages cannot share their
// wording.
const std::string_view kStateMarkerClear = R"md(## Examples

Clear marker for current branch:
```console
$ qv config state marker clear
```

Clear marker for a specific branch:
```console
$ qv config state marker clear --branch=feature
```

Clear all markers:
```console
$ qv config state marker clear --all
```)md";

// Keys are limited to letters, digits and hyphens because the key is the last part of a git config
// name, where git allows nothing else: api-port works and api_port does not. The branch sits in
// the middle part, where slashes and dots are allowed, so it needs no such limit.
const std::string_view kStateVars = R"md(Store custom variables per branch. Values are stored as-is — plain strings or JSON.

## Examples

Set and get values:
```console
$ qv config state vars set env=staging
$ qv config state vars get env
```

Store JSON:
```console
$ qv config state vars set config='{"port": 3000, "debug": true}'
```

List all keys:
```console
$ qv config state vars list
```

Operate on a different branch:
```console
$ qv config state vars set env=production --branch=main
```

## Template access

Variables are available in [hook templates](/hook/#template-variables) as `{{ vars.<key> }}`. Use the `default` filter for keys that may not be set:

```toml
# .config/qv.toml
[post-start]
dev = "ENV={{ vars.env | default('development') }} npm start -- --port {{ vars.port | default('3000') }}"
```

JSON object and array values support dot access:

```console
$ qv config state vars set config='{"port": 3000, "debug": true}'
```
```toml
# .config/qv.toml
[post-start]
dev = "npm start -- --port {{ vars.config.port }}"
```

## Storage format

Stored in git config as `quorvel.state.<branch>.vars.<key>`. Keys may contain only letters, digits, and hyphens.)md";

const std::string_view kStateVarsGet = R"md(## Examples

Get a value for the current branch:
```console
$ qv config state vars get env
```

Get a value for a specific branch:
```console
$ qv config state vars get env --branch=feature
```)md";

const std::string_view kStateVarsList = R"md(## Examples

List keys for current branch:
```console
$ qv config state vars list
```

List keys for a specific branch:
```console
$ qv config state vars list --branch=feature
```)md";

// The JSON value is in single quotes so that its double quotes reach the command intact. Without
// them the shell would strip the quotes and the stored text would no longer be valid JSON, so the
// dot access shown in kStateVars could not work.
const std::string_view kStateVarsSet = R"md(## Examples

Set a plain string:
```console
$ qv config state vars set env=staging
```

Set JSON:
```console
$ qv config state vars set config='{"port": 3000}'
```

Set for a specific branch:
```console
$ qv config state vars set env=production --branch=main
```)md";

// The flag --all means all keys of one branch, the current one unless --branch names another. It
// stands in place of a key, and these examples show no form that clears the variables of every
// branch at once.
const std::string_view kStateVarsClear = R"md(## Examples

Clear a specific key:
```console
$ qv config state vars clear env
```

Clear all keys for current branch:
```console
$ qv config state vars clear --all
```

Clear all keys for a specific branch:
```console
$ qv config state vars clear --all --branch=feature
```)md";

// The location depends on $XDG_STATE_HOME being absolute. With /x the list is
// /x/quorvel/repositories; with the relative value x it falls back to ~/.local/state, as otherwise
// the list would move with the directory in which the command was started.
const std::string_view kStateRepositories = R"md(The repositories qv has run in, read by `qv list --all-repos` and `qv step prune --all-repos`.

Every run of `qv` inside a repository records its common git directory in `$XDG_STATE_HOME/quorvel/repositories` (`~/.local/state/quorvel/repositories` when `XDG_STATE_HOME` is not an absolute path), one path per line. A recorded repository costs a `readlink` and a `stat` per run. A run that finds the list locked by another for more than a moment records nothing; a later run does. The list keeps the 1,000 most recently active repositories; a path that no longer holds a git directory is dropped the next time the list is read. A list that cannot be read (larger than 16 MiB, not a regular file) is moved aside to `repositories.bak.<time>` with a warning and started afresh.

Nothing is recorded with `QUORVEL_NO_RECORD` set to a true value (`1`, `true`, `yes` or `on`) or with `[list] record-repositories = false`.

## Examples

```console
$ qv config state repositories                     # list them, most recently active first
$ qv config state repositories --format=json
$ qv config state repositories forget ~/src/old    # drop one
$ qv config state repositories clear               # drop all
```)md";

const std::string_view kStateRepositoriesGet = R"md(Lists the recorded repositories, most recently active first.

## Examples

```console
$ qv config state repositories get
```)md";

// Forgetting does not last if the repository is still used, since the next run inside it adds the
// path again. To keep it out of the list, the recording switches described in kStateRepositories
// are needed.
const std::string_view kStateRepositoriesForget = R"md(Removes one repository from the record: the path as listed, or a directory of the repository. Its next run of `qv` records it again.

## Examples

```console
$ qv config state repositories forget ~/src/old
```)md";

// Only the record is emptied, not the repositories themselves. The list fills up again as qv runs
// in each of them, so until then the --all-repos commands see only those visited since.
const std::string_view kStateRepositoriesClear = R"md(Empties the record of repositories.

## Examples

```console
$ qv config state repositories clear
```)md";

}  // namespace qv::cli::docs
