// Documentation of config (the configuration reference, built around the two commented
// templates) and of config create (the templates themselves).
#include <cctype>
#include <string>

#include "cli/docs/texts.hpp"
#include "config/templates.hpp"
#include "styling/format.hpp"

namespace qv::cli::docs {

namespace {

// Opening part of the page that config_page builds, placed before the user template. The text
// stops right after its last code fence, without a newline, so config_page has to add the blank
// line itself. Paths and settings are literals here, so a change in the config code must be
// repeated by hand.
const std::string_view kConfigHead = R"md(## Examples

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
command = "llm -m claude-haiku-4.5"
```

```toml
# .config/qv.toml
[pre-start]
deps = "npm ci"

[pre-merge]
test = "npm test"
```)md";

// Closing part of the same page. In the variable names a single underscore already stands for a
// hyphen, so nesting needs two: commit.generation.command gives
// QUORVEL_COMMIT__GENERATION__COMMAND. The precedence list ranks the source before how specific
// the key is, which is why a global --config-set beats a project entry in the file.
const std::string_view kConfigTail = R"md(# Shell Integration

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

// Whether a line of a template (its comment marker removed) is an example setting: a
// table header, or a key (bare, quoted or dotted) followed by " = ".
bool is_setting(std::string_view line) {
  // The opening bracket alone decides, so a prose line in a template must not begin with one.
  if (line.starts_with("[")) return true;
  size_t i = 0;
  while (i < line.size()) {
    // Each round reads one segment of a dotted key. In a."b.c".d = 1 the quoted segment is skipped
    // whole, so the dot inside it does not split the key.
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else {
      size_t start = i;
      // The cast is needed because isalnum is undefined for negative values, which UTF-8 bytes in
      // prose give where char is signed.
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-' || line[i] == '_'))
        ++i;
      if (i == start) return false;
    }
    // The spaces around the equals sign are required: "list = 1" is a setting, "list=1" is not,
    // and "Use this = that" already fails at the space after its first word.
    if (line.substr(i).starts_with(" = ")) return true;
    if (i >= line.size() || line[i] != '.') return false;
    ++i;
  }
  return false;
}

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  // The search resumes after the whole match, so six quotes in a row count as two triple quotes,
  // not four. The searched text must not be empty, or the position would never advance.
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

}  // namespace

// Reads the template line by line with two flags: in_block while a toml fence is open, in_string
// while a triple-quoted value is. The lines "# Text", "#" and "# list = 1" become the text, an
// empty line and list = 1 inside a fence.
std::string template_markdown(std::string_view tmpl) {
  std::string out;
  bool in_block = false, in_string = false;
  auto emit = [&](std::string_view line) {
    out += line;
    out += '\n';
  };
  for (std::string_view line : styling::format::split_lines(tmpl)) {
    // Just one marker is removed, so "# ## Title" leaves a Markdown heading. A bare # becomes an
    // empty line, and a line without the marker passes unchanged.
    std::string_view body = line == "#" ? std::string_view() : line.starts_with("# ") ? line.substr(2) : line;
    // This test must come before is_setting, because a line inside a multi-line value may look
    // like prose and would otherwise close the fence in the middle of the value.
    if (in_string) {
      emit(body);
      if (body.find(R"(""")") != std::string_view::npos) in_string = false;
      continue;
    }
    if (is_setting(body)) {
      if (!in_block) emit("```toml");
      in_block = true;
      emit(body);
      // An odd count means the value continues on the next line: key = """ has one triple quote,
      // while key = """x""" has two and is complete.
      in_string = count_of(body, R"(""")") % 2 == 1;
      continue;
    }
    // An empty line is not a setting either, so it ends the run, and settings after it get a fence
    // of their own.
    if (in_block) emit("```");
    in_block = false;
    emit(body);
  }
  // A template that ends in a setting leaves its fence open. Trailing newlines are trimmed
  // afterwards, so the caller decides the spacing.
  if (in_block) emit("```");
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

// The page is built on the first call and then shared. Initialising a local static is thread-safe,
// and the reference stays valid until the program shuts down.
const std::string& config_page() {
  // The newline before each END marker is needed because template_markdown returns text without
  // one; the marker would otherwise join the last line, which may be a closing fence.
  static const std::string page = std::string(kConfigHead) + "\n\n<!-- USER_CONFIG_START -->\n" +
                                  template_markdown(config::USER_CONFIG_TEMPLATE) +
                                  "\n<!-- USER_CONFIG_END -->\n\n<!-- PROJECT_CONFIG_START -->\n" +
                                  template_markdown(config::PROJECT_CONFIG_TEMPLATE) +
                                  "\n<!-- PROJECT_CONFIG_END -->\n\n" + std::string(kConfigTail);
  return page;
}

const std::string& create_page() {
  // Unlike config_page, this copies the templates with their # markers, as the created file holds
  // them. The closing fence is appended directly, so each template must end in a newline for the
  // fence to start a line of its own.
  static const std::string page = "## User config\n\nCreates `~/.config/quorvel/config.toml` with the following content:\n\n```toml\n" +
                                  std::string(config::USER_CONFIG_TEMPLATE) +
                                  "```\n\n## Project config\n\nWith `--project`, creates `.config/qv.toml` in the current repository:\n\n```toml\n" +
                                  std::string(config::PROJECT_CONFIG_TEMPLATE) + "```";
  return page;
}

}  // namespace qv::cli::docs
