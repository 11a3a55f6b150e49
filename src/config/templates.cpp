/*
 * Holds two long starting texts as raw string literals, which pass quotes and backslashes through
 * untouched. That matters where a command line holds a backslash before a quote: the TOML parser
 * has to see that backslash, or the string would end early. Including the header first gives these
 * const definitions external linkage, which a namespace-scope const lacks by default. The user
 * text offers alternatives under repeated keys and table headings, such as worktree-path and
 * [commit.generation]; TOML refuses duplicates, so one of each can be active, with the wanted keys
 * gathered under it. No text may contain the closing delimiter.
 */
#include "config/templates.hpp"

namespace qv::config {

// Rules the texts keep, because their readers rely on them:
// - every line is "#" or begins "# "; no line holds three backticks (the help pages fence
//   the whole text);
// - an example setting is a line that begins "[" or "key = " (after the "# "); prose never
//   begins that way, and no example holds a comment line of its own;
// - "# command = " lines stand only under the five tool headings of "## LLM commit messages",
//   each a one-line TOML string assignment.

const std::string_view USER_CONFIG_TEMPLATE = R"TMPL(# # User Configuration
#
# Create with `qv config create`. Values shown are defaults unless noted otherwise.
#
# Location:
#
# - macOS/Linux: `~/.config/quorvel/config.toml` (or `$XDG_CONFIG_HOME` if set)
# - Windows: `%APPDATA%\quorvel\config.toml`
#
# Every setting below is commented out. Remove the leading `# ` of a line to use it.
#
# ## Worktree path template
#
# Where `qv switch --create` puts a new worktree. The template sees these variables:
#
# - `{{ repo_path }}` — absolute path of the repository's main worktree
# - `{{ repo }}` — the repository's directory name (`myproject`)
# - `{{ owner }}` — the owner part of the primary remote (`owner` of `github.com/owner/repo`)
# - `{{ remote_repo }}` — the repository name of the primary remote
# - `{{ branch }}` — the branch name as given (`feature/auth`)
# - `{{ branch | sanitize }}` — the branch with `/` and `\` replaced by `-` (`feature-auth`)
# - `{{ branch | sanitize_db }}` — the branch as a lowercase identifier, safe for database names
# - `{{ branch | codename(2) }}` — two friendly words derived from the branch, the same on every run
#
# A relative result resolves against the repository root; `~` stands for the home directory.
#
# Default, a sibling directory of the repository (`myproject.feature-auth`):
# worktree-path = "{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}"
#
# Inside the repository (add `.worktrees/` to `.gitignore`):
# worktree-path = "{{ repo_path }}/.worktrees/{{ branch | sanitize }}"
#
# Friendly names derived from the branch (`myproject.brave-otter`):
# worktree-path = "{{ repo_path }}/../{{ repo }}.{{ branch | codename(2) }}"
#
# Friendly names below one directory per branch:
# worktree-path = "{{ repo_path }}/../worktrees/{{ branch | sanitize }}/{{ branch | codename(2) }}"
#
# One central directory for the worktrees of every repository:
# worktree-path = "~/worktrees/{{ repo }}/{{ branch | sanitize }}"
#
# By the remote's owner path (`~/development/owner/repo/feature/auth`):
# worktree-path = "~/development/{{ owner }}/{{ repo }}/{{ branch }}"
#
# A bare repository cloned into `.git`, with the worktrees beside it:
# worktree-path = "{{ repo_path }}/../{{ branch | sanitize }}"
#
# ## LLM commit messages
#
# `qv step commit`, `qv step squash` and `qv merge` can have an agent write the commit
# message. The command receives the prompt on stdin and prints the message on stdout. On
# the first commit without a command, `qv` offers to set up the first tool it finds.
#
# ### Claude Code
#
# [commit.generation]
# command = "MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku --tools='' --safe-mode --setting-sources='user' --system-prompt=''"
#
# ### Codex
#
# The file `~/.codex/quorvel-commit-instructions.txt` must hold just "." (one character,
# without a newline); the command names it as its model instructions.
#
# [commit.generation]
# command = "codex exec -m gpt-6-luna -c model_reasoning_effort='none' -c project_doc_max_bytes=0 -c skills.max_context_tokens=1 -c agents.enabled=false -c features.goals=false -c web_search=disabled -c 'model_instructions_file=\"~/.codex/quorvel-commit-instructions.txt\"' -c features.shell_tool=false -c features.unified_exec=false -c features.apps=false -c features.plugins=false --ephemeral --sandbox=read-only --json - | jq -sr '[.[] | select(.item.type? == \"agent_message\")] | last.item.text'"
#
# ### OpenCode
#
# [commit.generation]
# command = "opencode run -m anthropic/claude-haiku-5-5 --variant fast"
#
# ### llm
#
# [commit.generation]
# command = "llm -m claude-haiku-4.5"
#
# ### aichat
#
# [commit.generation]
# command = "aichat -m claude:claude-haiku-4.5 --code"
#
# ## Command config
#
# Defaults of the commands; their command-line flags override them.
#
# ### List
#
# [list]
# summary = false          # LLM branch summaries (needs a [commit.generation] command)
# full = false             # CI status and the diff against the default branch (--full)
# branches = false         # Include branches without worktrees (--branches)
# remotes = false          # Include remote branches (--remotes)
# json-schema = 2          # JSON output of --format=json: 2, or 1 for the older form
# columns = ["branch", "status", "ci", "path"]  # Columns shown, in order; empty for the default set
# timeout-ms = 0           # Time budget of the collect phase in milliseconds; 0 waits for all
# record-repositories = true  # Record the repositories qv runs in (for --all-repos)
#
# The built-in columns:
#
# - `branch` — the branch name
# - `status` — status symbols of the worktree and branch
# - `working-diff` — uncommitted changes, lines added and removed
# - `ahead-behind` — commits ahead of and behind the default branch
# - `branch-diff` — lines changed against the default branch
# - `summary` — the LLM-generated branch summary
# - `upstream` — commits ahead of and behind the upstream branch
# - `ci` — CI status of the branch or its pull request
# - `path` — the worktree's directory
# - `url` — the dev server URL of the project's `[list] url`
# - `commit` — the short commit id
# - `age` — age of the last commit
# - `message` — subject of the last commit
#
# #### Custom columns [experimental]
#
# A column of your own, keyed by its header. The template renders per row with `branch`,
# `worktree_path`, `worktree_name` and `vars` (see `qv config state vars`):
#
# [list.custom-columns.Ticket]
# template = "{{ vars.ticket }}"
# width = 20               # Widest value shown (default: 40)
# priority = 9             # Dropped later when the terminal narrows: lower is kept longer
#
# A value from git config (`git config branch.<name>.jira`):
#
# [list.custom-columns.Jira]
# template = "{{ git.branch.jira }}"
#
# The first line of the branch description:
#
# [list.custom-columns.Summary]
# template = "{{ git.branch.description | lines | first }}"
#
# ### Commit
#
# [commit]
# stage = "all"            # What to stage before committing: "all", "tracked" or "none"
#
# ### Merge
#
# [merge]
# squash = true            # Squash the branch's commits into one
# commit = true            # Commit uncommitted changes first
# rebase = true            # Rebase onto the target before merging
# remove = true            # Remove the worktree after the merge
# verify = true            # Run the project's hooks
# ff = true                # Fast-forward the target; false makes a merge commit
#
# ### Remove
#
# [remove]
# delete-branch = true     # Delete the branch once its worktree is removed
#
# ### Switch
#
# [switch]
# cd = true                # Change into the worktree after switching
#
# [switch.picker]
# pager = "delta --paging=never"  # Pager of the picker's diff preview
# preview = true           # Open the picker with its preview panel
#
# ### Step
#
# [step.copy-ignored]
# exclude = []             # Gitignore-style patterns `qv step copy-ignored` leaves out
#
# ### User aliases
#
# Aliases run as `qv <name>` and are templates with the same variables as hooks. Aliases
# of the user config run without approval.
#
# [aliases]
# greet = "echo Hello from {{ branch }}"
# url = "echo http://localhost:{{ branch | hash_port }}"
#
# ### User project-specific settings
#
# Settings for one repository, keyed by its project identifier (`qv config show` prints
# it). They override the global settings above for that repository only:
#
# [projects."github.com/owner/repo"]
# worktree-path = ".worktrees/{{ branch | sanitize }}"
# list.full = true
# merge.squash = false
# remove.delete-branch = false
# pre-start.env = "cp .env.example .env"
# step.copy-ignored.exclude = [".repo-local-cache/"]
# aliases.deploy = "make deploy BRANCH={{ branch }}"
#
# #### Matching several repositories with one entry
#
# A key ending in `/*` covers every repository below it. Every matching entry applies, the
# most specific last:
#
# [projects."gitlab.example.com/*"]
# forge.platform = "gitlab"
#
# [projects."gitlab.example.com/team/*"]
# worktree-path = ".worktrees/{{ branch | sanitize }}"
#
# #### Forge platform and hostname
#
# For a self-hosted forge whose host name does not tell which forge it is, name the
# platform and the API host for the whole host:
#
# [projects."git.example.com/*"]
# forge.platform = "gitlab"
# forge.hostname = "api.git.example.com"
#
# Hooks of a literal entry take the three forms of hooks. One command:
#
# [projects."github.com/owner/repo"]
# post-start = "mise trust"
#
# Named commands, run concurrently:
#
# [projects."github.com/owner/repo".post-start]
# mise = "mise trust"
# server = "npm run dev"
#
# Steps, run in order, each step's commands concurrently:
#
# [[projects."github.com/owner/repo".post-start]]
# install = "npm ci"
#
# [[projects."github.com/owner/repo".post-start]]
# build = "npm run build"
# server = "npm run dev"
#
# ### Custom prompt templates
#
# The prompts that commit-message generation sends to the command.
#
# #### Commit template
#
# The template sees `git_diff`, `git_diff_stat`, `branch`, `repo`, `recent_commits`,
# `user_guidance` and `project_guidance`. The default:
#
# <!-- DEFAULT_TEMPLATE_START -->
# [commit.generation]
# template = """
# <task>Write a commit message for the staged changes below.</task>
#
# <format>
# - Subject line under 50 chars
# - For material changes, add a blank line then a body paragraph explaining the change
# - Output only the commit message, no quotes or code blocks
# </format>
#
# <style>
# - Imperative mood: "Add feature" not "Added feature"
# - Match recent commit style (conventional commits if used)
# - Describe the change, not the intent or benefit
# </style>
# {% if user_guidance %}
# <user-guidance>
# {{ user_guidance }}
# </user-guidance>
# {% endif %}{% if project_guidance %}
# <project-guidance>
# {{ project_guidance }}
# </project-guidance>
# {% endif %}
# <diffstat>
# {{ git_diff_stat }}
# </diffstat>
#
# <diff>
# {{ git_diff }}
# </diff>
#
# <context>
# Branch: {{ branch }}
# {% if recent_commits %}<recent_commits>
# {% for commit in recent_commits %}- {{ commit }}
# {% endfor %}</recent_commits>{% endif %}
# </context>
#
# """
# <!-- DEFAULT_TEMPLATE_END -->
#
# #### Squash template
#
# The squash template also sees `commit_details` (the squashed commits, each with
# `subject` and `body`) and `target_branch`. The default:
#
# <!-- DEFAULT_SQUASH_TEMPLATE_START -->
# [commit.generation]
# squash-template = """
# <task>Write a commit message for the change in <diff>, which is everything the squash will record. <commits> lists what it folds in.</task>
#
# <format>
# - Subject line under 50 chars
# - For material changes, add a blank line then a body paragraph explaining the change
# - Output only the commit message, no quotes or code blocks
# </format>
#
# <style>
# - Imperative mood: "Add feature" not "Added feature"
# - Match the style of commits being squashed (conventional commits if used)
# - Describe the change, not the intent or benefit
# </style>
# {% if user_guidance %}
# <user-guidance>
# {{ user_guidance }}
# </user-guidance>
# {% endif %}{% if project_guidance %}
# <project-guidance>
# {{ project_guidance }}
# </project-guidance>
# {% endif %}
# <commits branch="{{ branch }}" target="{{ target_branch }}">
# {% for detail in commit_details %}- {{ detail.subject }}
# {% endfor %}</commits>
#
# <diffstat>
# {{ git_diff_stat }}
# </diffstat>
#
# <diff>
# {{ git_diff }}
# </diff>
#
# """
# <!-- DEFAULT_SQUASH_TEMPLATE_END -->
#
# #### Appending to the prompt
#
# Guidance added to the default prompts, in a `<user-guidance>` block, without restating
# them. It sees the same variables as the template:
#
# [commit.generation]
# template-append = """
# - Explain the rationale in the body, not just the change
# """
#
# ## User hooks
#
# Hooks in the user config take the same forms as the project hooks that
# `qv config create --project` describes, and apply to every repository. They run without
# approval, before the project's hooks of the same type. `qv hook show` lists the hooks
# that apply in a repository.
)TMPL";

// Each table heading and each key within it occurs once here, so the examples can all be active
// together. The three hook lines are root keys and must stay above [list]: TOML assigns a key to
// the last heading before it, so below that line pre-start would become list.pre-start. The
// template-append example is a multi-line string and has to be uncommented from its opening quotes
// through its closing ones. With just the opening line active the string would never close, and a
// line between them that kept its # would become part of the guidance.
const std::string_view PROJECT_CONFIG_TEMPLATE = R"TMPL(# # Project Configuration
#
# Project configuration lets teams share repository-specific settings — hooks, dev server URLs, and other defaults. The file lives in `.config/qv.toml` and is typically checked into version control.
#
# To create a starter file with commented-out examples, run `qv config create --project`.
#
# Every setting below is commented out. Remove the leading `# ` of a line to use it.
#
# ## Project hooks
#
# Commands that run around worktree operations. Each project command asks for approval
# before its first run; `qv config approvals` manages the approvals. A hook is one command,
# a table of named commands, or a list of such tables run as steps:
#
# pre-start = "npm ci"
# post-start = "npm run dev"
# pre-merge = "npm test"
#
# `qv hook show` lists the hooks; `qv hook --help` has the hook types and their variables.
#
# ## Dev server URL
#
# The URL column of `qv list`, one port per branch:
#
# [list]
# url = "http://localhost:{{ branch | hash_port }}"
#
# ## Forge platform
#
# For a remote whose host name does not tell which forge it is:
#
# [forge]
# platform = "github"              # or "gitlab", "gitea" (experimental), "azure-devops" (experimental)
# hostname = "github.example.com"  # API host name of a self-hosted forge
#
# ## Commit-message append
#
# Guidance added to every commit-message prompt for this project:
#
# [commit.generation]
# template-append = """
# - Use conventional commits (feat:, fix:, docs:, …)
# - Reference the relevant issue ID in the body
# """
#
# ## Copy-ignored excludes
#
# Patterns that `qv step copy-ignored` leaves out, added to the user's own:
#
# [step.copy-ignored]
# exclude = [".cache/", ".turbo/"]
#
# ## Project aliases
#
# Commands run as `qv <name>`, approved like hooks:
#
# [aliases]
# deploy = "make deploy BRANCH={{ branch }}"
# url = "echo http://localhost:{{ branch | hash_port }}"
)TMPL";

}  // namespace qv::config
