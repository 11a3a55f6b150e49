// Documentation of config plugins, its agents and their commands.
#include <string>

#include "cli/docs/texts.hpp"
#include "utils/product.hpp"

namespace qv::cli::docs {

// Holds the help texts for installing and removing the agent integrations, from the parent page
// through one page per tool to the individual install and uninstall commands. Most are views over
// string literals and are ready before any code runs. The two install pages that quote the
// marketplace slug are functions instead, because they join that shared constant into the text and
// keep the result for later calls. Paths and environment variables appear on both a tool's page
// and its install page, so a change to one has to be repeated in the other.
const std::string_view kPlugins = R"md(Install and manage Quorvel plugins for AI coding tools.

## Supported tools

- **claude** — Claude Code plugin (activity tracking + statusline)
- **codex** — Codex plugin (activity tracking + Quorvel configuration skill)
- **omp** — oh-my-pi hook (activity tracking)
- **opencode** — OpenCode plugin (activity tracking)
- **pi** — Pi extension (activity tracking)

## Examples

```console
$ qv config plugins claude install
$ qv config plugins codex install
$ qv config plugins omp install
$ qv config plugins opencode install
$ qv config plugins pi install
```)md";

// Lists three commands although the tool has only one plugin: the statusline is set up by its own
// command, so installing the plugin is not shown as configuring it. kClaudeInstallStatusline
// describes what that command writes.
const std::string_view kPluginsClaude = R"md(## Examples

Install the plugin:
```console
$ qv config plugins claude install
```

Remove the plugin:
```console
$ qv config plugins claude uninstall
```

Configure the statusline:
```console
$ qv config plugins claude install-statusline
```)md";

// Speaks of plugins in the plural because two are installed, one for the skills and one for the
// markers. codex_install_page gives the reason for the split, and kCodexUninstall has to name
// both.
const std::string_view kPluginsCodex = R"md(Installs a configuration skill — documentation Codex can read to help set up LLM commits, project hooks, and worktree paths — and, as a separate plugin, activity-marker hooks that show 🤖/💬 in `qv list` while a Codex session runs and clear the marker when it ends.

## Examples

Install the plugins:
```console
$ qv config plugins codex install
```

Remove the plugins:
```console
$ qv config plugins codex uninstall
```)md";

// The location paragraph is a short form of the one in kOmpInstall. Keep the limit on
// $PI_CODING_AGENT_DIR in both: it applies to the default profile only, so with a named profile
// active, setting it does not move the hook.
const std::string_view kPluginsOmp = R"md(Activity tracking hook — shows status markers in `qv list`:

- 🤖 — agent is working
- 💬 — agent is waiting for input

oh-my-pi's `session_shutdown` event clears the marker when the session exits.

## Examples

Install the hook:
```console
$ qv config plugins omp install
```

Remove the hook:
```console
$ qv config plugins omp uninstall
```

## Hook location

Written to `~/.omp/agent/hooks/pre/quorvel.ts`. Honors `$PI_CONFIG_DIR`,
the active `$OMP_PROFILE` / `$PI_PROFILE` profile, and `$PI_CODING_AGENT_DIR`
for the default profile.)md";

// The precedence stops at the first usable setting. With $OPENCODE_CONFIG_DIR empty and
// $XDG_CONFIG_HOME set to /x, the file goes to /x/opencode/plugins/quorvel.ts; with
// $XDG_CONFIG_HOME set to the relative path x, it goes below ~/.config/opencode. kOpencodeInstall
// states the same order.
const std::string_view kPluginsOpencode = R"md(Activity tracking plugin — shows status markers in `qv list`:

- 🤖 — agent is working
- 💬 — agent is waiting for input

## Examples

Install the plugin:
```console
$ qv config plugins opencode install
```

Remove the plugin:
```console
$ qv config plugins opencode uninstall
```

## Plugin location

Written to `~/.config/opencode/plugins/quorvel.ts`. Follows OpenCode's
config precedence: `$OPENCODE_CONFIG_DIR` > `$XDG_CONFIG_HOME/opencode` >
`~/.config/opencode`. An empty `$OPENCODE_CONFIG_DIR` and an empty or relative
`$XDG_CONFIG_HOME` are ignored.)md";

// The variable replaces the whole ~/.pi/agent part and not just the home directory: with
// $PI_CODING_AGENT_DIR set to /srv/a, the file is /srv/a/extensions/quorvel.ts.
const std::string_view kPluginsPi = R"md(Activity tracking extension — shows status markers in `qv list`:

- 🤖 — agent is working
- 💬 — agent is waiting for input

Pi's `session_shutdown` event clears the marker when the session exits.

## Examples

Install the extension:
```console
$ qv config plugins pi install
```

Remove the extension:
```console
$ qv config plugins pi uninstall
```

## Extension location

Written to `~/.pi/agent/extensions/quorvel.ts`. `$PI_CODING_AGENT_DIR`
replaces the agent directory.)md";

// The plugin goes before the marketplace, the reverse of claude_install_page. This text can stay a
// plain literal because removal names the marketplace by its short name, quorvel, and not by the
// slug used to add it.
const std::string_view kClaudeUninstall = R"md(Uninstalls the Quorvel plugin from Claude Code and removes its marketplace. Equivalent to:

```console
$ claude plugin uninstall quorvel@quorvel
$ claude plugin marketplace remove quorvel
```

Requires `claude` CLI. Both removals run every time, tolerating only the "already gone" error that Claude Code itself reports. Running it again is safe, and finishes an uninstall that removed the plugin and then failed on the marketplace.)md";

// The JSON sample quotes the command that ends up in the user's settings, so renaming the
// statusline subcommand or its format value means changing this sample as well.
const std::string_view kClaudeInstallStatusline = R"md(Writes the statusline configuration to `~/.claude/settings.json` (or `$CLAUDE_CONFIG_DIR/settings.json` when set), setting:

```json
{"statusLine":{"type":"command","command":"qv list statusline --format=claude-code"}}
```

Preserves existing settings. Creates the config directory and `settings.json` if needed.

Skips gracefully if the statusline is already configured.)md";

// The three commands undo codex_install_page in reverse order: markers plugin, skills plugin, then
// marketplace. A plugin added to the install page needs a matching line here, or users who follow
// the listed commands by hand would leave it installed.
const std::string_view kCodexUninstall = R"md(Uninstalls the Quorvel plugins from Codex and removes their marketplace. Equivalent to:

```console
$ codex plugin remove quorvel-markers@quorvel
$ codex plugin remove quorvel@quorvel
$ codex plugin marketplace remove quorvel
```

Requires `codex` CLI.)md";

const std::string_view kOmpInstall = R"md(Writes the Quorvel hook to oh-my-pi's profile-aware user hook directory.

## Examples

Install the hook:
```console
$ qv config plugins omp install
```

Install without the confirmation prompt:
```console
$ qv config plugins omp install --yes
```

## Hook location

The default location is `~/.omp/agent/hooks/pre/quorvel.ts`. The installer
honors `$PI_CONFIG_DIR` and active `$OMP_PROFILE` / `$PI_PROFILE` profiles.
`$PI_CODING_AGENT_DIR` overrides the agent directory for the default profile
only — named profiles ignore it, matching oh-my-pi's own resolution.)md";

// The word active carries the rule: the directory depends on the profile and variables described
// in kOmpInstall, so an uninstall has to run under the same settings as the install to find the
// same file.
const std::string_view kOmpUninstall = R"md(Removes the Quorvel hook from oh-my-pi's active user hook directory.

## Examples

Remove the hook:
```console
$ qv config plugins omp uninstall
```)md";

const std::string_view kOpencodeInstall = R"md(Writes the quorvel plugin to the OpenCode plugins directory.

## Examples

Install the plugin:
```console
$ qv config plugins opencode install
```

Install without the confirmation prompt:
```console
$ qv config plugins opencode install --yes
```

## Plugin location

The plugin is written to `~/.config/opencode/plugins/quorvel.ts`,
following OpenCode's global-config precedence:
`$OPENCODE_CONFIG_DIR` > `$XDG_CONFIG_HOME/opencode` > `~/.config/opencode`.
An empty `$OPENCODE_CONFIG_DIR` and an empty or relative `$XDG_CONFIG_HOME`
are ignored.)md";

const std::string_view kOpencodeUninstall = R"md(Removes the quorvel plugin from the OpenCode plugins directory.

## Examples

Remove the plugin:
```console
$ qv config plugins opencode uninstall
```)md";

// Pi and oh-my-pi are separate agents with different hook APIs, so a file written for one does not
// serve the other. That is why the page explains the pointer to the omp command, which is printed
// before anything is written.
const std::string_view kPiInstall = R"md(Writes the Quorvel extension to Pi's user extension directory.

Where oh-my-pi is on `PATH` and Pi is not — the state a user of the pre-split
`pi install` is in — the output names `qv config plugins omp install` before
writing anything.

## Examples

Install the extension:
```console
$ qv config plugins pi install
```

Install without the confirmation prompt:
```console
$ qv config plugins pi install --yes
```

## Extension location

The default location is `~/.pi/agent/extensions/quorvel.ts`.
`$PI_CODING_AGENT_DIR` replaces the agent directory (`~/.pi/agent`).

This targets [Pi](https://github.com/badlogic/pi-mono), which loads extensions from `extensions/`.
oh-my-pi (`omp`) is a separate agent with a
different hook API — use `qv config plugins omp install` for that.)md";

// Covers the mirror case of kPiInstall: with no extension present but an oh-my-pi hook left
// behind, the output points to the other command, so the user is not told that something was
// removed.
const std::string_view kPiUninstall = R"md(Removes the Quorvel extension from Pi's user extension directory.

Where nothing is installed there while an oh-my-pi hook remains — the state an
install from before `pi` and `omp` became separate commands leaves behind — the
output names `qv config plugins omp uninstall` rather than reporting a removal.

## Examples

Remove the extension:
```console
$ qv config plugins pi uninstall
```)md";

// Builds the page on the first call and hands out the same string afterwards. Initialisation of a
// local static is thread-safe, so concurrent first callers wait for one build; if it throws, the
// next call tries again.
const std::string& claude_install_page() {
  // Neighbouring literals are joined before + applies, so this is literal + slug + literal. The
  // explicit std::string gives + an operand it can concatenate with. The line feed that opens the
  // last part ends the marketplace command; without it the install command would run on in the
  // same line.
  static const std::string page = "Adds the Quorvel plugin from the marketplace and installs it. Equivalent to:\n\n"
                                  "```console\n"
                                  "$ claude plugin marketplace add " +
                                  std::string(utils::kMarketplaceSlug) +
                                  "\n"
                                  "$ claude plugin install quorvel@quorvel\n"
                                  "```\n\n"
                                  "Requires `claude` CLI. Skips gracefully if already installed.";
  // The reference stays valid until static objects are destroyed at exit, so callers may keep it
  // or a view of it during normal running.
  return page;
}

// Works like claude_install_page, with one stored string built on first use. The marketplace is
// added first because both plugin commands take their plugin from it, as the part after the @
// shows.
const std::string& codex_install_page() {
  static const std::string page =
      "Adds the Quorvel marketplace and installs its two plugins: `quorvel` for the skills and `quorvel-markers` for "
      "the activity-marker hooks. Equivalent to:\n\n"
      "```console\n"
      "$ codex plugin marketplace add " +
      std::string(utils::kMarketplaceSlug) +
      "\n"
      "$ codex plugin add quorvel@quorvel\n"
      "$ codex plugin add quorvel-markers@quorvel\n"
      "```\n\n"
      "The hooks ship separately because Codex asks for hook approval again whenever anything in a plugin changes. "
      "Skill updates leave the markers plugin unchanged, so its hooks keep their approval.\n\n"
      "Requires `codex` CLI.";
  return page;
}

}  // namespace qv::cli::docs
