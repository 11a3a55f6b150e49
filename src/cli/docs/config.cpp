// Documentation of config (the configuration reference).
#include "cli/docs/texts.hpp"

namespace qv::cli::docs {

const std::string_view kConfig = R"md(## Examples

Install shell integration (required for directory switching):

```console
$ qv config shell install
```

Create user config file with documented examples:

```console
$ qv config create
```

Create project config file (`.config/qv.toml`) for hooks:

```console
$ qv config create --project
```

Show current configuration and file locations:

```console
$ qv config show
```

## Configuration files

| File | Location | Contains | Committed & shared |
|---|---|---|---|
| **User config** | `~/.config/quorvel/config.toml` | Worktree path template, LLM commit configs, etc | ✗ |
| **Project config** | `.config/qv.toml` | Project hooks, dev server URL | ✓ |

Organizations can deploy a system-wide config file for shared defaults — run `qv config show` for the platform-specific location.

```toml
# ~/.config/quorvel/config.toml
worktree-path = ".worktrees/{{ branch | sanitize }}"

[commit.generation]
command = "claude -p --model haiku"
```

```toml
# .config/qv.toml
[pre-start]
deps = "npm ci"

[pre-merge]
test = "npm test"
```

<!-- USER_CONFIG_START -->
# User Configuration

## Worktree path template

Where new worktrees go. The template sees `repo`, `branch`, `repo_path` and, when the primary remote is known, `owner` and `remote_repo`; a relative result resolves against the repository root. The default puts worktrees beside the repository:

```toml
worktree-path = "{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}"
```

Inside the repository instead (add `.worktrees/` to `.gitignore`):

```toml
worktree-path = ".worktrees/{{ branch | sanitize }}"
```

## LLM commit messages

`qv step commit`, `qv step squash` and `qv merge` can have an agent write the message. The command receives the prompt on stdin and prints the message.

### Claude Code

```toml
[commit.generation]
command = "claude -p --model haiku"
```

### Codex

```toml
[commit.generation]
command = "codex exec -m gpt-5-mini -"
```

### OpenCode

```toml
[commit.generation]
command = "opencode run"
```

### llm

```toml
[commit.generation]
command = "llm -m gpt-4o-mini"
```

### aichat

```toml
[commit.generation]
command = "aichat"
```

## Command config

### List

```toml
[list]
full = false          # CI status and summaries by default (--full)
branches = false      # Include branches without worktrees
remotes = false       # Include remote branches
json-schema = 2       # 1 for the older bare-array JSON
```

#### Custom columns [experimental]

Columns of your own, each with a name, a width, a priority (lower is dropped last) and a template for its value.

### Commit

```toml
[commit]
stage = "all"         # "all", "tracked" or "none"
```

### Merge

Each step of `qv merge` on or off by default; the command line's `--no-…` flags override them.

```toml
[merge]
squash = true
commit = true
rebase = true
remove = true
verify = true         # Run hooks
ff = true             # Fast-forward; false makes a merge commit
```

### Remove

```toml
[remove]
delete-branch = true  # Delete the branch when it is merged
```

### Switch

```toml
[switch]
cd = true             # Change into the worktree

[switch.picker]
pager = "delta --paging=never"
preview = true
```

### Step

```toml
[step.copy-ignored]
exclude = ["*.log"]   # Extra gitignore-style excludes
```

### User aliases

Aliases run as `qv <name>` or `qv step <name>`; they are templates like hooks.

```toml
[aliases]
up = "qv step for-each -- git pull --ff-only"
```

### User project-specific settings

Settings for one project live under its identifier, which `qv config show` prints:

```toml
[projects."github.com/owner/repo"]
worktree-path = ".worktrees/{{ branch | sanitize }}"
```

#### Matching several repositories with one entry

An entry whose identifier is a glob pattern applies to every project it matches; the most specific match wins.

#### Forge platform and hostname

For a self-hosted forge the platform and host can be named per project:

```toml
[projects."git.example.com/team/app".forge]
platform = "gitlab"
hostname = "git.example.com"
```

### Custom prompt templates

#### Commit template

The prompt variables are `git_diff`, `git_diff_stat`, `branch`, `repo`, `recent_commits`, `user_guidance` and `project_guidance`. The default:

<!-- DEFAULT_TEMPLATE_START -->
```toml
[commit.generation]
template = """
<task>Write a commit message for the staged changes below.</task>
{{ git_diff }}
"""
```
<!-- DEFAULT_TEMPLATE_END -->

#### Squash template

The squash template has the extra variables `commit_details` and `target_branch`:

<!-- DEFAULT_SQUASH_TEMPLATE_START -->
```toml
[commit.generation]
squash-template = """
<task>Write one commit message for the commits being squashed into {{ target_branch }}.</task>
{{ commit_details }}
"""
```
<!-- DEFAULT_SQUASH_TEMPLATE_END -->

#### Appending to the prompt

```toml
[commit.generation]
template-append = """
- Explain the rationale in the body, not just the change
"""
```

## User hooks

Hooks in the user configuration apply to every repository and run without approval, before the project's hooks of the same type. See `qv hook --help` for the hook types and forms.

```toml
[post-start]
copy = "qv step copy-ignored"
```
<!-- USER_CONFIG_END -->

<!-- PROJECT_CONFIG_START -->
# Project Configuration

The project configuration is `.config/qv.toml` in the repository, committed and shared.

## Project hooks

```toml
[pre-start]
deps = "npm ci"

[pre-merge]
test = "npm test"
```

Project commands ask for approval before their first run.

## Dev server URL

The URL column of `qv list` and the statusline; the port is probed to show whether the server answers.

```toml
[list]
url = "http://localhost:{{ branch | hash_port }}"
```

## Forge platform

For remotes whose host does not say which forge it is:

```toml
[forge]
platform = "gitlab"   # "github", "gitlab", "gitea" or "azure-devops"
```

## Commit-message append

Guidance added to the commit prompt for everyone working on the project:

```toml
[commit.generation]
template-append = "Use conventional commit prefixes."
```

## Copy-ignored excludes

```toml
[step.copy-ignored]
exclude = ["dist/"]
```

## Project aliases

```toml
[aliases]
test = "cargo test --workspace"
```
<!-- PROJECT_CONFIG_END -->

# Shell Integration

See the `qv config shell` section below for setup.

### First-run prompts

On first run without shell integration, Quorvel offers to install it. On first commit without LLM configuration, it offers to configure a detected tool (`claude`, `codex`, `opencode`). Declining sets `skip-shell-integration-prompt` or `skip-commit-generation-prompt` automatically.

# Other

## Environment variables

All user config options can be overridden with environment variables using the `QUORVEL_` prefix.

### Naming convention

Config keys use kebab-case (`worktree-path`), while env vars use SCREAMING_SNAKE_CASE (`QUORVEL_WORKTREE_PATH`). The conversion happens automatically.

For nested config sections, use double underscores to separate levels:

| Config | Environment variable |
|---|---|
| `worktree-path` | `QUORVEL_WORKTREE_PATH` |
| `commit.generation.command` | `QUORVEL_COMMIT__GENERATION__COMMAND` |
| `commit.stage` | `QUORVEL_COMMIT__STAGE` |

### Example: CI/testing override

Override the LLM command in CI to use a mock:

```console
$ QUORVEL_COMMIT__GENERATION__COMMAND="echo 'test: automated commit'" qv merge
```

### Other environment variables

| Variable | Purpose |
|---|---|
| `QUORVEL_BIN` | Override binary path for shell wrappers; useful for testing dev builds |
| `QUORVEL_CONFIG_PATH` | Override user config file location |
| `QUORVEL_SYSTEM_CONFIG_PATH` | Override system config file location |
| `QUORVEL_PROJECT_CONFIG_PATH` | Override project config file location (defaults to `.config/qv.toml`); relative paths resolve from the worktree root |
| `QUORVEL_MAX_CONCURRENT_COMMANDS` | Max parallel git commands (default: 32). Lower if hitting file descriptor limits. |
| `QUORVEL_VERBOSE` | Verbosity level (`0`/`1`/`2`), like `-v`/`-vv` but applied everywhere — including shell completion, which no flag can reach |
| `QV_LOG` | Logging directive (e.g. `quorvel=debug`); overrides the verbosity baseline for what reaches stderr |
| `NO_COLOR` | Disable colored output ([standard](https://no-color.org/)) |
| `CLICOLOR_FORCE` | Force colored output even when not a TTY |

## Inline config overrides (`--config-set`)

`--config-set <toml>` overrides any user config key for a single invocation. The value is a TOML fragment, so arrays and tables work directly; the flag is global (works before or after the subcommand), repeatable, and a later `--config-set` replaces an earlier one for the same key.

```console
$ qv --config-set list.full=true list
$ qv step copy-ignored --config-set 'step.copy-ignored.exclude=["target", "dist"]'
```

This composes with aliases — an alias body can invoke `qv --config-set … <command>` to render a named view without changing the saved config.

## Precedence

Sources closer to the invocation rank higher (user config above system config), and within a configuration file a per-project entry outranks the global key of the same name. So `worktree-path` comes from the first that sets it of:

1. a `--config-set` of `worktree-path`
2. `QUORVEL_WORKTREE_PATH`
3. the repository's `[projects."…"]` entry in the configuration file
4. the global `worktree-path`

A `--config-set` that names a project entry is both the highest layer and the most specific key, so it beats the same flag's global key:

```console
$ qv --config-set 'projects."github.com/owner/repo".worktree-path="../wt/{{ branch }}"' switch --create feature
```

Hooks, aliases and `step.copy-ignored.exclude` accumulate rather than replace, so an env-set hook and a project's hook both run.

<!-- subdoc: shell -->
<!-- subdoc: show -->
<!-- subdoc: update -->
<!-- subdoc: approvals -->
<!-- subdoc: alias -->
<!-- subdoc: state -->)md";

}  // namespace qv::cli::docs
