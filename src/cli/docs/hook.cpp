// Documentation of hook.
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

// Defines the help page of the hook command as one block of Markdown, held in a read-only view
// over a string literal. The literal lasts for the whole run and the view needs no code at
// startup, so it can be read at any moment, static initialisation included, and has no owner to
// free it. The page goes from concepts to use: hook types, approval, configuration forms,
// templates, manual runs and recipes. Nothing in it is computed, so the ranges, paths and orders
// it quotes have to be kept in step with the implementation by hand.
const std::string_view kHook = R"md(Hooks are shell commands that run at key points in the worktree lifecycle: when a worktree is created or entered, before and after a commit, around a merge and around a removal. Use them to install dependencies, start dev servers, run tests before a merge or clean up afterwards.

<!-- demo: qv-hooks.gif 1600x900 | A post-start hook installing dependencies in a new worktree -->

# Hook Types

Each of the five events has a blocking `pre-` hook, which runs before the event and stops it when a command fails, and a background `post-` hook, which runs afterwards without holding up the command, its output logged.

| Event | pre- (blocking) | post- (background) |
|---|---|---|
| switch | `pre-switch` | `post-switch` |
| start (worktree created) | `pre-start` | `post-start` |
| commit | `pre-commit` | `post-commit` |
| merge | `pre-merge` | `post-merge` |
| remove | `pre-remove` | `post-remove` |

- `pre-switch`: before any switch, also to an existing worktree; can veto it.
- `post-switch`: after every switch, in the background (refresh a terminal title, a tmux window).
- `pre-start`: after a new worktree is created, before the shell enters it; set up what later steps need (symlinks, generated config).
- `post-start`: after a new worktree is created, in the background; long setup such as installing dependencies or copying caches.
- `pre-commit`: before `qv step commit`, `qv step squash` and the commit step of `qv merge`; formatters and linters.
- `post-commit`: after those commits, in the background.
- `pre-merge`: before `qv merge` updates the target; tests and checks, a local CI.
- `post-merge`: after the merge, in the target's worktree, in the background; deploy, notify.
- `pre-remove`: before a worktree is removed; stop servers, save state.
- `post-remove`: after the removal, in the background; drop databases, free ports.

During `qv merge` the blocking hooks run in this order: `pre-commit` (when there is something to commit), `pre-merge`, then `pre-remove`.

# Security

Commands from the project configuration (`.config/qv.toml`, checked into the repository) can be changed by anyone with push access, so each one asks for approval before it first runs, showing the command. Approvals are stored in the approvals file in the user configuration directory, keyed by project and command text; a changed command asks again. User hooks never ask. `--yes` approves without asking (for scripts and agents); `--no-hooks` skips hooks altogether.

# Configuration

## Hook forms

A hook is a string, a table of named commands, or a pipeline.

A string runs one command:

```toml
[post-start]
install = "npm ci"
```

A table of named commands runs them concurrently, each line of output prefixed with its name:

```toml
[post-start]
install = "npm ci"
env = "cp {{ primary_worktree_path }}/.env .env"
```

A pipeline of `[[hook]]` blocks runs its steps in order, each step's commands concurrently:

```toml
[[post-start.hook]]
install = "npm ci"

[[post-start.hook]]
build = "npm run build"
server = "npm run dev -- --port {{ branch | hash_port }}"
```

## Project vs user hooks

Project hooks live in `.config/qv.toml` in the repository and are shared with everyone who clones it; they need approval. User hooks live in `~/.config/quorvel/config.toml` and apply to every repository, or to one project under its `[projects."<id>"]` table; they run without approval. When both define a hook type, the user hooks run first, then the project hooks. `qv hook show` lists both with their approval state.

## Template variables

Commands are templates: `{{ name }}` expands to a variable's value, quoted for the shell.

| Kind | Variables |
|---|---|
| active | `branch`, `worktree_path`, `worktree_name`, `commit`, `short_commit`, `upstream` |
| operation | `base`, `base_worktree_path`, `target`, `target_worktree_path`, `pr_number`, `pr_url` |
| repo | `repo`, `repo_path`, `owner`, `remote_repo`, `primary_worktree_path`, `default_branch`, `remote`, `remote_url` |
| exec | `cwd`, `hook_type`, `hook_name`, `args` |
| user | `vars`: the branch's variables set with `qv config state vars` |

Operation variables are set only by the operations that have another side: `base` for switches, `target` for merges and removals, `pr_number` and `pr_url` for a switch to a pull request. `qv -v` lists the variables of each hook as it runs.

## Quorvel filters

| Filter | Result |
|---|---|
| `sanitize` | `/` and `\` become `-` (`feature/auth` → `feature-auth`) |
| `sanitize_db` | A database-safe identifier: lower case, `_` for other characters, a short hash suffix (`feature_auth_j34`) |
| `sanitize_hash` | Safe as a file name, with a short hash suffix when anything changed (`feature-auth-j34`) |
| `hash` | A three-character hash of the value |
| `hash_port` | A stable port number from 10000 to 19999 |
| `dirname` | The parent directory of a path |
| `basename` | The last component of a path |
| `codename(n)` | A memorable name of `n` words derived from the value |

```toml
[post-start]
db = "createdb {{ branch | sanitize_db }}"
server = "npm run dev -- --port {{ branch | hash_port }}"
```

## Quorvel functions

- `worktree_path_of_branch(name)`: the path of the worktree that has the branch checked out, empty when none does.
- `expected_worktree_path_of_branch(name)`: the path the `worktree-path` template gives the branch, whether or not a worktree exists there.

## Interactive hooks

Blocking hooks run with the terminal attached, so a command may prompt. Background hooks have no terminal: their stdin is empty and their output goes to a log file under `.git/qv/logs/`.

## Copying untracked files

A new worktree has no gitignored files: no dependencies, build caches or `.env` files. `qv step copy-ignored` in a **post-start** hook copies them from the primary worktree:

```toml
[post-start]
copy = "qv step copy-ignored"
```

# Running Hooks Manually

`qv hook <type>` runs the configured hooks of a type now, for testing or to repeat a step. Name filters pick commands by name; the prefixes `user:` and `project:` pick by source:

```console
$ qv hook pre-merge              # All pre-merge commands
$ qv hook pre-merge test         # Only the one named test
$ qv hook post-start user:       # Only the user's post-start commands
$ qv hook pre-merge --dry-run    # Show what would run
```

## Passing values

`--KEY=VALUE` binds a template variable when a selected hook's template references `KEY`. Tokens after `--` are forwarded into `{{ args }}`:

```console
$ qv hook post-start --target=main
$ qv hook pre-merge test -- --verbose
```

# Recipes

Start a dev server on a stable port per branch, and stop it when the worktree goes:

```toml
[post-start]
server = "qv step tether -- npm run dev -- --port {{ branch | hash_port }}"
```

A database per branch:

```toml
[post-start]
db = "createdb {{ branch | sanitize_db }}"

[post-remove]
db = "dropdb --if-exists {{ branch | sanitize_db }}"
```

Tests before merging:

```toml
[pre-merge]
test = "cargo test"
```

## See also

- [qv config approvals](https://quorvel.dev/qv/config/#qv-config-approvals): manage approvals
- [qv step copy-ignored](https://quorvel.dev/qv/step/#qv-step-copy-ignored)
- [qv step tether](https://quorvel.dev/qv/step/#qv-step-tether))md";

}  // namespace qv::cli::docs
