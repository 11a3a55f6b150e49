/*
 * Holds the description strings for the JSON Schema of the configuration records, their fields and
 * the repository metadata. They are compile-time views of literals, so they can be passed around
 * without copying and need no initialisation order. Records and the keys that hold them have
 * separate strings, which often say the same thing and have to be edited together. The strings are
 * output: a changed word, line feed or Markdown mark changes the schema text.
 */
#pragma once
// The texts of the JSON Schema of the configuration records: what each key means and its
// default, as the schema documents state them. The record descriptions (records/sections.cpp,
// records/top_level.cpp, records/repo_info.cpp) take them by name; each hook key's text stands
// in its hook type's row (`errors::kHookTable`).

#include <string_view>

namespace qv::config::describe::texts {

// With repository `myproject` and branch `feature/auth`, the default template gives
// `../myproject.feature-auth`. In environment names a double underscore separates levels and a
// single one belongs to the key, so `QUORVEL_COMMIT__GENERATION__COMMAND` stands for
// `commit.generation.command`. The doubled backslashes are C++ escapes; the reader of the schema
// sees one.
inline constexpr std::string_view kUserRecord =
    "User-level configuration for worktree path formatting and LLM integration.\n\nThis config is stored at `~/.config/quorvel/config.toml` (or platform equivalent)\nand is NOT checked into git. Each developer maintains their own user config.\n\nThe `worktree-path` template is relative to the repository root.\nSupported variables:\n- `{{ repo }}` - Repository directory name (e.g., `myproject`)\n- `{{ branch }}` - Raw branch name (e.g., `feature/auth`)\n- `{{ branch | sanitize }}` - Branch name with `/` and `\\` replaced by `-`\n\n# Examples\n\n```toml\n# Default - parent directory siblings\nworktree-path = \"../{{ repo }}.{{ branch | sanitize }}\"\n\n# Inside repo (clean, no redundant directory)\nworktree-path = \".worktrees/{{ branch | sanitize }}\"\n\n# Repository-namespaced (useful for shared directories with multiple repos)\nworktree-path = \"../worktrees/{{ repo }}/{{ branch | sanitize }}\"\n\n# Commit generation configuration\n[commit.generation]\ncommand = \"llm -m claude-haiku-4.5\"  # Shell command for generating commit messages\n\n# Per-project configuration\n[projects.\"github.com/user/repo\"]\nworktree-path = \".worktrees/{{ branch | sanitize }}\"\n```\n\nConfig file location:\n- Linux: `$XDG_CONFIG_HOME/quorvel/config.toml` or `~/.config/quorvel/config.toml`\n- macOS: `$XDG_CONFIG_HOME/quorvel/config.toml` or `~/.config/quorvel/config.toml`\n- Windows: `%APPDATA%\\quorvel\\config.toml`\n\nEnvironment variables can override config file settings using `QUORVEL_` prefix with\n`__` separator for nested fields (e.g., `QUORVEL_COMMIT__GENERATION__COMMAND`).";
inline constexpr std::string_view kUserProjectOverridesRecord =
    "Per-project overrides in the user's config file\n\nStored under `[projects.\"project-id\"]` in the user's config.\nThese are user preferences (not checked into git) that override\nthe corresponding global settings when set.\n\nThe key is a project identifier (`host/owner/repo`) or a `*` pattern\ncovering a set of them, so one entry can carry settings for every\nrepository on a host. Every matching entry applies, least- to\nmost-specific; the `project_match` module states the rules.\n\n# TOML Format\n```toml\n[projects.\"github.com/user/repo\"]\nworktree-path = \".worktrees/{{ branch | sanitize }}\"\n\n[projects.\"github.com/user/repo\".commit.generation]\ncommand = \"llm -m gpt-4\"\n\n[projects.\"github.com/user/repo\".list]\nfull = true\n\n[projects.\"github.com/user/repo\".merge]\nsquash = false\n\n# Every repository on a self-hosted forge whose name carries no brand\n[projects.\"git.example.com/*\"]\nforge.platform = \"gitlab\"\n```";
// The header is the map key, so an entry that defines `Ticket` again replaces the global `Ticket`
// column whole, width and priority included.
inline constexpr std::string_view kListColumnRecord =
    "A custom column in the `qv list` table, keyed by its header text.\n\nThe value is a template rendered per row with `{{ branch }}`,\n`{{ worktree_path }}`, `{{ worktree_name }}` (empty for branch-only rows),\nand `{{ vars.* }}` (per-branch state from `qv config state vars set`).\nRows where the template renders empty show an empty cell; a column that is\nempty for every row is dropped from the table.\n\n*(Experimental — fields may change in future releases.)*\n\n```toml\n[list.custom-columns.Ticket]\ntemplate = \"{{ vars.ticket }}\"\n```";
// The braces are plain text at this point and must stay literal, because the reader is meant to
// copy them into a template. `target` is listed apart since it belongs to the merge-related hooks;
// moving it up would promise it to the others.
inline constexpr std::string_view kProjectRecord =
    "Project-specific configuration with hooks.\n\nThis config is stored at `<repo>/.config/qv.toml` within the repository and\nIS checked into git. It defines project-specific hooks that run automatically\nduring worktree operations. All developers working on the project share this config.\n\n# Template Variables\n\nAll hooks support these template variables:\n- `{{ repo }}` - Repository directory name (e.g., \"myproject\")\n- `{{ repo_path }}` - Absolute path to repository root (e.g., \"/path/to/myproject\")\n- `{{ branch }}` - Branch name (e.g., \"feature/auth\")\n- `{{ worktree_name }}` - Worktree directory name (e.g., \"myproject.feature-auth\")\n- `{{ worktree_path }}` - Absolute path to the worktree (e.g., \"/path/to/myproject.feature-auth\")\n- `{{ primary_worktree_path }}` - Primary worktree path (main worktree for normal repos; default branch worktree for bare repos)\n- `{{ default_branch }}` - Default branch name (e.g., \"main\")\n- `{{ commit }}` - Current HEAD commit SHA (full 40-character hash)\n- `{{ short_commit }}` - Current HEAD commit SHA, abbreviated per `core.abbrev` (auto-extends for ambiguous prefixes)\n- `{{ remote }}` - Primary remote name (e.g., \"origin\")\n- `{{ upstream }}` - Upstream tracking branch (e.g., \"origin/feature\"), if configured\n\nMerge-related hooks (`pre-commit`, `pre-merge`, `post-merge`) also support:\n- `{{ target }}` - Target branch for the merge (e.g., \"main\")\n\n# Filters\n\n- `{{ branch | sanitize }}` - Replace `/` and `\\` with `-` (e.g., \"feature-auth\")\n- `{{ branch | hash_port }}` - Hash string to deterministic port (10000-19999)";
// Keeps apart two tables that are both written `[list]`: the user's holds display defaults, the
// repository's holds facts about the project such as its server URL.
inline constexpr std::string_view kProjectListRecord =
    "Project-level configuration for `qv list` output.\n\nThis is distinct from user-level `ListConfig` which controls CLI defaults.\nProject-level config is for project-specific features like dev server URLs.\n\n# Example\n\n```toml\n[list]\nurl = \"http://localhost:{{ branch | hash_port }}\"\n```";
// Covers the same choice as `platform` under `[forge]`; kProjectCi and kProjectCiPlatform mark
// this table as the deprecated spelling.
inline constexpr std::string_view kProjectCiRecord =
    "Project-level CI configuration.\n\nNames the CI platform explicitly, for repos where URL-based detection can't\ndetermine it (e.g., GitHub Enterprise or self-hosted GitLab with custom\ndomains).\n\n# Example\n\n```toml\n[ci]\nplatform = \"github\"  # or \"gitlab\"\n```";
// The two keys answer different questions: `platform` says which forge it is, `hostname` where its
// API answers. The comments inside the example are part of the TOML shown to the reader.
inline constexpr std::string_view kProjectForgeRecord =
    "Project-level forge configuration.\n\nNames the forge explicitly, for a remote whose hostname carries no forge\nname for `ForgeKind::from_host` to read\n(a Forgejo instance at `forgejo.example.com`, a company git server).\n\n# Example\n\n```toml\n[forge]\nplatform = \"github\"              # or \"gitlab\", \"gitea\" (experimental), \"azure-devops\" (experimental)\nhostname = \"github.example.com\"  # API hostname for GHE / self-hosted GitLab\n```";
// States the rule for adding keys here: a setting that depends on what a developer has installed
// belongs in the user or system config, one the team shares belongs here.
inline constexpr std::string_view kProjectCommitRecord =
    "Project-level commit message configuration.\n\nOnly fields appropriate as shared, checked-in settings live here. The LLM\ncommand and full prompt template stay in user/system config — they\ndescribe per-developer environment (which CLI is installed, which agent\nthey prefer).";
// Key order serves the written file and is not the order of importance; project_match sorts
// matching keys again by specificity before applying them.
inline constexpr std::string_view kUserProjects =
    "Per-project configuration (approved commands, etc.)\nKept ordered by key, so that serialization is deterministic and diffs stay readable";
// Short because the variables and examples stand in kUserRecord.
inline constexpr std::string_view kUserWorktreePath =
    "Worktree path template";
// Same words as kListRecord, which describes the table's type instead of the key.
inline constexpr std::string_view kUserList =
    "Configuration for the `qv list` command";
// Mentions merge because kMergeRecord sends readers to `[commit]` for `stage`; the two texts
// depend on each other.
inline constexpr std::string_view kUserCommit =
    "Configuration for the `qv step commit` command (also used by merge)";
// The matching record text adds the note about `stage`, so the two are not interchangeable.
inline constexpr std::string_view kUserMerge =
    "Configuration for the `qv merge` command";
// Same words as kRemoveRecord.
inline constexpr std::string_view kUserRemove =
    "Configuration for the `qv remove` command";
// Same words as kSwitchRecord.
inline constexpr std::string_view kUserSwitch =
    "Configuration for the `qv switch` command";
// Differs from kStepRecord only by the final full stop, so sharing one string would alter the
// schema.
inline constexpr std::string_view kUserStep =
    "Configuration for `qv step` subcommands";
// A project entry with the same alias name extends the global alias with its steps; it does not
// replace it.
inline constexpr std::string_view kUserAliases =
    "Command aliases for `qv <name>`";
// Covers shell integration alone; the commit generation prompt has its own key below.
inline constexpr std::string_view kUserSkipShellIntegrationPrompt =
    "Skip the first-run shell integration prompt";
inline constexpr std::string_view kUserSkipCommitGenerationPrompt =
    "Skip the first-run commit generation prompt";
// Approvals are kept in `approvals.toml`; loading falls back to this list when that file is
// missing, which is why the key is still described.
inline constexpr std::string_view kUserProjectOverridesApprovedCommands =
    "Commands that have been approved for automatic execution in this project";
// The worktree path is not a member of ResolvedConfig, so UserConfig::resolved does not carry this
// override.
inline constexpr std::string_view kUserProjectOverridesWorktreePath =
    "Per-project worktree path template override";
// Field by field means the two sources can mix: if the repository sets just `platform` and a user
// entry sets both, the platform comes from the repository and the hostname from the user.
inline constexpr std::string_view kUserProjectOverridesForge =
    "Forge platform and API hostname for the matched repositories.\n\nSame shape as the repository's own `[forge]` block, which wins field by\nfield where both are set. Both fields describe the host rather than the\nrepository, so a `*` pattern keyed to a hostname is the usual way to\nwrite them.";
// Edit together with kUserList.
inline constexpr std::string_view kListRecord =
    "Configuration for the `qv list` command";
// Unset and false differ when entries are combined: an entry's false turns off a global true,
// while an unset field leaves it on.
inline constexpr std::string_view kListFull =
    "Show CI and `main` diffstat by default";
// Independent of `remotes`; the two settings are copied separately when entries are combined.
inline constexpr std::string_view kListBranches =
    "Include branches without worktrees by default";
inline constexpr std::string_view kListRemotes =
    "Include remote branches by default";
// Turning this on is not enough by itself: the summaries come from the command configured under
// `[commit.generation]`.
inline constexpr std::string_view kListSummary =
    "Enable LLM-generated branch summaries (picker tab 6 + list Summary column).\nRequires `[commit.generation] command` to be configured.";
// Unset therefore means schema 2; a script that expects the layout without the envelope has to ask
// for 1.
inline constexpr std::string_view kListJsonSchema =
    "JSON output schema for `qv list --format=json` (1 or 2).\nSchema 2 wraps items in an envelope of per-item facts (see the\n`qv list` JSON docs) and is the default.";
// Zero means no limit, not immediate expiry. As a set value it also overrides: a global 500 with a
// project entry of 0 resolves to 0, so that repository has no budget.
inline constexpr std::string_view kListTimeoutMs =
    "Wall-clock budget for the entire collect phase in milliseconds.\nTasks that complete within the budget contribute data; tasks still\nrunning when it expires are abandoned silently. Set to 0 to disable.\nDisabled when --full is used. Default: no budget (wait for all results).";
// On unless set to false, so a missing key must not be read as off.
// UserConfig::entries_set_record_repositories reports whether a project entry mentions the key.
inline constexpr std::string_view kListRecordRepositories =
    "Record each repository qv runs in, for `qv list --all-repos` and\n`qv step prune --all-repos` (the list is\n`$XDG_STATE_HOME/quorvel/repositories`). Default: true.";
// A selection replaces and never extends: global `branch, age` with an entry of `path` resolves to
// `path` alone. An empty list in an entry leaves the global selection in place.
inline constexpr std::string_view kListColumns =
    "Columns to render, in order. When non-empty this is exhaustive — only\nthese columns appear (a subset and/or reorder); empty means the default\nset. Built-ins are kebab identifiers (`branch`, `status`, `working-diff`,\n`ahead-behind`, `branch-diff`, `summary`, `upstream`, `ci`, `path`,\n`url`, `commit`, `age`, `message`); custom columns are named by their\n`[list.custom-columns]` header, so a selection mixes both in one list. A\nbuilt-in wins over a custom header that collides with its name. The\ngutter type indicator always shows. A custom column omitted from a\nnon-empty selection is hidden; with no selection, custom columns append\nto the default set. Set as a TOML array in config files.";
// Unlike `columns`, these combine across entries: a global `Ticket` and an entry's `Owner` are
// both defined for the repository. Being defined is not being shown, since a non-empty `columns`
// must name them.
inline constexpr std::string_view kListCustomColumns =
    "Custom columns, keyed by header text. See [`ListColumnConfig`].\n\n*(Experimental — fields may change in future releases.)*";
// An empty result is allowed and leaves the cell blank; kListColumnRecord tells what happens when
// every row is blank.
inline constexpr std::string_view kListColumnTemplate =
    "Template rendered per row; the result is the cell text";
// A width of 3 under the header `Ticket` becomes 6, the width of the header.
inline constexpr std::string_view kListColumnWidth =
    "Maximum display width; longer values truncate (default: 40).\nValues below the header's width are raised to it — a column is never\nnarrower than its header.";
// The scale runs against the usual sense of priority: a column with 2 outlasts one with 9 as the
// terminal narrows.
inline constexpr std::string_view kListColumnPriority =
    "Drop order when the terminal narrows; lower = kept longer (default: 9,\nalongside the URL column; built-in columns range 0-13)";
// The wording differs from kUserCommit on purpose of place: this one describes the type and names
// the shared setting.
inline constexpr std::string_view kCommitRecord =
    "Configuration for the `qv step commit` command\n\nAlso used by `qv merge` for shared settings like `stage`.";
// The three words follow the same order as kStageModeWords; a new mode needs both places changed.
inline constexpr std::string_view kCommitStage =
    "What to stage before committing (default: all)\nValues: \"all\", \"tracked\", \"none\"";
// Whether this table is present matters: the resolved commit settings carry it only when the
// global config or a matching entry has one.
inline constexpr std::string_view kCommitGeneration =
    "LLM commit message generation settings\n\nNested under `[commit.generation]` in TOML.";
// The assignment in front of the command works because a shell parses the string; run directly, it
// would be taken for the program's name.
inline constexpr std::string_view kCommitGenerationRecord =
    "Configuration for commit message generation\n\nThe command is a shell string executed via `sh -c`. Environment variables\ncan be set inline (e.g., `MAX_THINKING_TOKENS=0 claude -p ...`).";
// The contract has two ends: the prompt arrives on standard input, and what the command prints
// becomes the message, so progress output does not belong there.
inline constexpr std::string_view kCommitGenerationCommand =
    "Shell command to invoke for generating commit messages\n\nExamples:\n- `\"llm -m claude-haiku-4.5\"`\n- `\"MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku\"`\n\nThe command receives the prompt via stdin and should output the commit message.";
// `git_diff` and `recent_commits` are listed here but not for squash, so a template cannot simply
// be moved between the two keys.
inline constexpr std::string_view kCommitGenerationTemplate =
    "Inline template for commit message prompt\nAvailable variables: {{ git_diff }}, {{ branch }}, {{ recent_commits }}, {{ repo }}";
// Lists `commit_details` and `target_branch` in place of the diff and the recent commits; `branch`
// and `repo` are common to both.
inline constexpr std::string_view kCommitGenerationSquashTemplate =
    "Inline template for squash commit message prompt\nAvailable variables: {{ commit_details }}, {{ target_branch }}, {{ branch }}, {{ repo }}";
// Fixes the order of the blocks: style section, then user guidance, then project guidance.
// kProjectCommitGenerationTemplateAppend states the same order from the other side, so a change of
// order touches both.
inline constexpr std::string_view kCommitGenerationTemplateAppend =
    "Inline text appended to the commit and squash prompts inside a\n`<user-guidance>` block, after the main template's `<style>`\nsection. Rendered as a template with the same variables\n(`{{ branch }}`, `{{ git_diff }}`, etc.). Unlike `template`, this\n*adds to* the default prompt instead of replacing it — use it for\npersonal commit-message preferences without restating the whole\ntemplate. The project config has a `[commit.generation]\ntemplate-append` of its own; it renders into a separate\n`<project-guidance>` block right after this one.";
// Steers readers away from writing `stage` under `[merge]`; MergeConfig's resolved fields do not
// include it.
inline constexpr std::string_view kMergeRecord =
    "Configuration for the `qv merge` command\n\nNote: `stage` defaults from `[commit]` section, not here.";
// As with the other merge switches, an unset field keeps the earlier value, so the stated default
// holds when no level sets it.
inline constexpr std::string_view kMergeSquash =
    "Squash commits when merging (default: true)";
// Broader than the key's name: the text covers squashing and rebasing as well as committing.
inline constexpr std::string_view kMergeCommit =
    "Commit, squash, and rebase during merge (default: true)";
// False does not let an unrebased branch through; it turns the missing rebase into a failure.
inline constexpr std::string_view kMergeRebase =
    "Rebase onto target branch before merging (default: true)\n\nWhen false, merge fails if branch is not already rebased.";
// Concerns the worktree; deleting the branch is described under kRemoveDeleteBranch.
inline constexpr std::string_view kMergeRemove =
    "Remove worktree after merge (default: true)";
// The key is called `verify`, but what it switches is the project hooks.
inline constexpr std::string_view kMergeVerify =
    "Run project hooks (default: true)";
// False asks for a merge commit, not for the merge to be skipped.
inline constexpr std::string_view kMergeFf =
    "Fast-forward merge instead of creating a merge commit (default: true)";
// Edit together with kUserRemove.
inline constexpr std::string_view kRemoveRecord =
    "Configuration for the `qv remove` command";
// A matching project entry can set this to false for one repository while the global default stays
// true.
inline constexpr std::string_view kRemoveDeleteBranch =
    "Delete the branch after removing the worktree (default: true)";
inline constexpr std::string_view kSwitchRecord =
    "Configuration for the `qv switch` command";
// Resolved separately from the picker settings in the same table, so an entry may set one without
// the other.
inline constexpr std::string_view kSwitchCd =
    "Change directory after switch (default: true)";
// Names the place of the nested table; kSwitchPickerRecord describes its content.
inline constexpr std::string_view kSwitchPicker =
    "Picker settings for the interactive selector";
// Names `[select]` so that someone holding an older file can find where those keys belong.
inline constexpr std::string_view kSwitchPickerRecord =
    "Configuration for the `qv switch` interactive picker.\n\nNew format under `[switch.picker]`. Replaces the deprecated `[select]` section.";
// Limited to the preview panel, so git's own pager setting still serves elsewhere. The flag in the
// example keeps delta from starting an interactive pager of its own.
inline constexpr std::string_view kSwitchPickerPager =
    "Pager command with flags for diff preview\n\nOverrides git's core.pager for the interactive picker's preview panel.\nUse this to specify pager flags needed for non-TTY contexts.\n\nExample: `pager = \"delta --paging=never\"";
// Sets the opening state only; the key binding still works afterwards, so false does not remove
// the feature.
inline constexpr std::string_view kSwitchPickerPreview =
    "Show the preview panel when the picker opens (default: true)\n\nWith `preview = false` the picker opens list-only; `Alt-p` still\ntoggles the preview.";
inline constexpr std::string_view kStepRecord =
    "Configuration for `qv step` subcommands.";
// Names the nested key, while kCopyIgnoredRecord describes the table's type.
inline constexpr std::string_view kStepCopyIgnored =
    "Configuration for `qv step copy-ignored`.";
inline constexpr std::string_view kCopyIgnoredRecord =
    "Configuration for `qv step copy-ignored`";
// Patterns accumulate over levels: a global `node_modules/` and an entry's `target/` both apply,
// and an entry cannot take a global pattern away.
inline constexpr std::string_view kCopyIgnoredExclude =
    "Gitignore-style patterns to exclude from `qv step copy-ignored`.";
// Says output, unlike kUserList, because the repository's table adds to what is shown and does not
// set command defaults.
inline constexpr std::string_view kProjectList =
    "Configuration for `qv list` output";
// Puts the deprecation on the key itself, so it is seen without opening the description of
// `platform`.
inline constexpr std::string_view kProjectCi =
    "CI configuration (platform). Deprecated: use `[forge]` instead.";
// Names both keys of the table, since `hostname` has no counterpart in the `[ci]` text.
inline constexpr std::string_view kProjectForge =
    "Forge configuration (platform, API hostname)";
// Shared is the point of difference from kUserCommit, whose table is personal to one developer.
inline constexpr std::string_view kProjectCommit =
    "Project-wide commit message settings (shared across teammates)";
// Same words as kStepRecord, full stop included.
inline constexpr std::string_view kProjectStep =
    "Configuration for `qv step` subcommands.";
// The three forms correspond to a single command, one concurrent step and several steps in a row.
// A named table with one entry becomes a single command, as CommandConfig::into_pipeline_step
// builds it.
inline constexpr std::string_view kProjectAliases =
    "Command aliases for `qv <name>`.\n\nEach alias maps a name to a [`CommandConfig`] — a string for a single\ncommand, a named table (`[aliases.NAME]`) for concurrent commands, or\n`[[aliases.NAME]]` blocks for sequential pipeline steps. All hook\ntemplate variables are available (e.g., `{{ branch }}`,\n`{{ worktree_path }}`).\n\n```toml\n[aliases]\ndeploy = \"cd {{ worktree_path }} && make deploy\"\nlint = \"npm run lint\"\n```";
// Deterministic is what makes the link work: a server started with the same filter gets the same
// port with nothing stored. The range holds 10,000 ports, so two branches can still share one.
inline constexpr std::string_view kProjectListUrl =
    "URL template for dev server links shown in `qv list`.\n\nAvailable variable: `{{ branch }}` (the branch name).\nAvailable filters: `{{ branch | hash_port }}` (deterministic port 10000-19999),\n`{{ branch | sanitize }}` (filesystem-safe name).\n\nThe URL is displayed with health-check styling: dim if the port is not\nlistening, normal if it is.";
// Repeats the accepted values of `[forge]`; a platform added to kProjectForgePlatform has to be
// added here too.
inline constexpr std::string_view kProjectCiPlatform =
    "CI platform. When unset, the platform is detected from the remote URL.\n\nDeprecated alias for `[forge].platform`; same accepted values\n(\"github\", \"gitlab\", \"gitea\", \"azure-devops\").";
// The tools in parentheses follow the order of the values: `gh` for github, `glab` for gitlab,
// `tea` for gitea and `az` for azure-devops. Keep both lists aligned.
inline constexpr std::string_view kProjectForgePlatform =
    "Forge platform. When unset, the platform is detected from the remote URL.\n\nValues: \"github\", \"gitlab\", \"gitea\" (experimental), or \"azure-devops\"\n(experimental). Both the `qv switch pr:` shortcut and `qv list --full`\nCI status detection use `forge.platform` to pick the forge CLI (`gh`,\n`glab`, `tea`, or `az`).";
// For a remote such as `git@work:team/app`, `work` may exist only in the SSH configuration, so it
// is no use as an API address and the real name has to be given.
inline constexpr std::string_view kProjectForgeHostname =
    "API hostname for GitHub Enterprise or self-hosted GitLab.\n\nOnly needed when the remote URL uses an SSH host alias that doesn't\nresolve to the real API hostname. Standard setups on github.com and\ngitlab.com do not need it.";
// Describes the key; kProjectCommitGenerationRecord describes the table it holds.
inline constexpr std::string_view kProjectCommitGeneration =
    "Commit message generation settings shared across the team.";
inline constexpr std::string_view kProjectCommitGenerationRecord =
    "Project-level commit message generation settings.";
// Approval concerns the raw fragment because the rendered text varies with branch and diff, so it
// would differ from one commit to the next.
inline constexpr std::string_view kProjectCommitGenerationTemplateAppend =
    "Text appended to the commit and squash prompts inside a\n`<project-guidance>` block.\n\nRendered with the same context as the main commit/squash\ntemplate (`{{ branch }}`, `{{ git_diff }}`, etc.), so it can\nreference template variables directly. Use this for project-wide\ncommit conventions (e.g. \"use conventional commits\", \"reference\nissue numbers\"). The user config has a `[commit.generation]\ntemplate-append` of its own; it renders into a separate\n`<user-guidance>` block immediately before this one. The first time\nthe rendered text would reach the LLM, quorvel prompts the user to\napprove the raw fragment — the same gate as project-defined commands.";
// One text serves both kinds of config, so it must stay true for personal and for checked-in
// hooks.
inline constexpr std::string_view kHooksRecord =
    "Shared hook configuration for user and project configs.";

inline constexpr std::string_view kStageModeRecord = "What to stage before committing";
// The strings carry no mode name, so position is their only link to a mode: all, tracked, none.
// Reordering them would attach the wrong description without a compile error.
inline constexpr std::string_view kStageModeWords[] = {
    "Stage everything: untracked files + unstaged tracked changes",
    "Stage tracked changes only (like `git add -u`)",
    "Stage nothing, commit only what's already in the index",
};

inline constexpr std::string_view kGitRepoProviderRecord = "Supported forge providers for repository metadata.";
// Adjacent literals are joined with nothing between them, so the space that ends a piece is needed
// to keep two words apart.
inline constexpr std::string_view kGitRepoInfoRecord =
    "Parsed, provider-neutral repository metadata.\n\nThis is the single shape behind the `repo` / `ci.repo` JSON "
    "objects of\n`qv list`; the serialization layer's field renames and skip rules govern them,\nso no parallel "
    "output-only structure exists.";
inline constexpr std::string_view kGitRepoInfoUrl = "Repository web URL.";
// Separates two cases: a URL that parses but has an unrecognised host still yields metadata,
// marked Unknown.
inline constexpr std::string_view kGitRepoInfoProvider =
    "Forge provider, or [`GitRepoProvider::Unknown`] for parseable URLs whose\nhost and config do not identify a "
    "supported provider.";
// The web host, which need not be the API hostname that `[forge]` asks for.
inline constexpr std::string_view kGitRepoInfoHost = "Web host for the repository URL.";
// May hold several segments, as with nested GitLab groups, so it should not be assumed free of
// slashes.
inline constexpr std::string_view kGitRepoInfoOwner = "Repository owner, organization, or namespace path.";
inline constexpr std::string_view kGitRepoInfoName = "Repository name.";
// Azure DevOps places a project between organisation and repository, a level that owner and name
// alone cannot express.
inline constexpr std::string_view kGitRepoInfoProject = "Azure DevOps project name.";
// Absence carries meaning here: it marks metadata taken from a pull or merge request URL, not a
// failed lookup.
inline constexpr std::string_view kGitRepoInfoRemote =
    "Local git remote this metadata was derived from. Set only for the\ntop-level `repo` of `qv list`; absent for "
    "PR/MR-URL-derived metadata\nsuch as `ci.repo`.";

}  // namespace qv::config::describe::texts
