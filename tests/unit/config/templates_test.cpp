// The commented configuration templates: their fixed lines, their settings, and the tool
// commands that commit-message set-up reads from the user template.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/templates.hpp"
#include "styling/format.hpp"
#include "toml/document.hpp"

namespace {

using qv::config::PROJECT_CONFIG_TEMPLATE;
using qv::config::USER_CONFIG_TEMPLATE;
using V = std::vector<std::string>;

// Copies each view that split_lines yields into an owned string, so the tests can index, cut and
// compare lines without depending on the lifetime of the text passed in. The check that each line
// starts with "#" also needs split_lines to yield no empty last element for the closing line
// break.
V lines_of(std::string_view text) {
  V out;
  for (auto l : qv::styling::format::split_lines(text)) out.emplace_back(l);
  return out;
}

// The index of the first line that begins with `prefix`, from `from`; npos when none.
size_t find_line(const V& lines, const std::string& prefix, size_t from = 0) {
  // The bound is tested before the first access, so a start at or past the end gives npos. A
  // caller that goes on from a result must check it first: npos + 1 wraps to 0 and would search
  // again from the top.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return i;
  return std::string::npos;
}

// Each section heading, then the lines (prefixes: a setting may carry a trailing comment)
// that must stand after it, in order.
using Sections = std::vector<std::pair<std::string, V>>;
// Walks the lines with one cursor that only moves forward, so order counts among the settings of a
// section and among the sections. A search is not bounded by the next heading: a setting found
// only further down carries the cursor past that heading, and the search for the heading then
// fails.
void expect_sections(const V& lines, const Sections& sections) {
  size_t at = 0;
  for (const auto& [heading, settings] : sections) {
    // Starts at the cursor itself, not one after it, so that a heading on the very first line can
    // match.
    at = find_line(lines, heading, at);
    // A missing heading ends this helper, as there is no position from which to look for its
    // settings. The calling test still goes on with its next statement.
    ASSERT_NE(at, std::string::npos) << heading;
    for (const auto& s : settings) {
      // Starting one past the last match makes a repeated setting need a line of its own: the
      // three "# [commit.generation]" entries of the user list must match three different lines.
      size_t next = find_line(lines, s, at + 1);
      EXPECT_NE(next, std::string::npos) << heading << ": " << s;
      // A missing setting leaves the cursor where it was, so the remaining settings are still
      // searched from the last good match and one run can report several absences.
      if (next != std::string::npos) at = next;
    }
  }
}

// Holds both templates to the two line forms that the later tests rely on when they uncomment:
// they cut the first two characters, or turn a lone "#" into an empty line.
TEST(ConfigTemplates, EveryLineIsACommentWithLfEnds) {
  for (std::string_view t : {USER_CONFIG_TEMPLATE, PROJECT_CONFIG_TEMPLATE}) {
    // Calling back() on an empty view is undefined, so an empty template has to stop the test
    // here.
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    EXPECT_EQ(t.find('\r'), std::string_view::npos);
    EXPECT_EQ(t.find("```"), std::string_view::npos);
    // A lone "#" stands for a blank line. An empty line, "#x" and "##" all fail.
    for (const auto& line : lines_of(t)) EXPECT_TRUE(line == "#" || line.starts_with("# ")) << line;
  }
}

TEST(ConfigTemplates, FixedOpeningLines) {
  V user = lines_of(USER_CONFIG_TEMPLATE);
  V expected_user = {"# # User Configuration",
                     "#",
                     "# Create with `qv config create`. Values shown are defaults unless noted otherwise.",
                     "#",
                     "# Location:",
                     "#",
                     "# - macOS/Linux: `~/.config/quorvel/config.toml` (or `$XDG_CONFIG_HOME` if set)",
                     "# - Windows: `%APPDATA%\\quorvel\\config.toml`"};
  // The range needs a template of at least eight lines. Whole lines are compared here, not
  // prefixes, so even a trailing space in the opening fails.
  EXPECT_EQ(V(user.begin(), user.begin() + 8), expected_user);
  V project = lines_of(PROJECT_CONFIG_TEMPLATE);
  // The third element is two adjacent literals that join into one long line, so the list has five
  // elements, as many as the range compared with it.
  V expected_project = {
      "# # Project Configuration",
      "#",
      "# Project configuration lets teams share repository-specific settings — hooks, dev server URLs, and other "
      "defaults. The file lives in `.config/qv.toml` and is typically checked into version control.",
      "#",
      "# To create a starter file with commented-out examples, run `qv config create --project`."};
  EXPECT_EQ(V(project.begin(), project.begin() + 5), expected_project);
}

TEST(ConfigTemplates, UserSettingsInTheirSections) {
  V lines = lines_of(USER_CONFIG_TEMPLATE);
  // Each entry is a prefix: "# forge.hostname = " accepts whatever value follows, while a closing
  // quote or backquote keeps the entry for the branch column from matching the one for
  // branch-diff. Moving a setting in the template means moving it here as well. An empty list, as
  // for the user hooks, checks the heading alone.
  const Sections sections = {
      {"# ## Worktree path template",
       {"# - `{{ repo_path }}`", "# - `{{ repo }}`", "# - `{{ owner }}`", "# - `{{ remote_repo }}`",
        "# - `{{ branch }}`", "# - `{{ branch | sanitize }}`", "# - `{{ branch | sanitize_db }}`",
        "# - `{{ branch | codename(2) }}`",
        "# worktree-path = \"{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}\"",
        "# worktree-path = \"{{ repo_path }}/.worktrees/{{ branch | sanitize }}\"",
        "# worktree-path = \"{{ repo_path }}/../{{ repo }}.{{ branch | codename(2) }}\"",
        "# worktree-path = \"{{ repo_path }}/../worktrees/{{ branch | sanitize }}/{{ branch | codename(2) }}\"",
        "# worktree-path = \"~/worktrees/{{ repo }}/{{ branch | sanitize }}\"",
        "# worktree-path = \"~/development/{{ owner }}/{{ repo }}/{{ branch }}\"",
        "# worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\""}},
      {"# ## LLM commit messages", {"# ### Claude Code", "# ### Codex", "# ### OpenCode", "# ### llm", "# ### aichat"}},
      {"# ## Command config",
       {"# ### List", "# [list]", "# summary = false", "# full = false", "# branches = false", "# remotes = false",
        "# json-schema = 2", "# columns = [\"branch\", \"status\", \"ci\", \"path\"]", "# timeout-ms = 0",
        "# record-repositories = true",
        "# - `branch`", "# - `status`", "# - `working-diff`", "# - `ahead-behind`", "# - `branch-diff`",
        "# - `summary`", "# - `upstream`", "# - `ci`", "# - `path`", "# - `url`", "# - `commit`", "# - `age`",
        "# - `message`", "# #### Custom columns [experimental]", "# [list.custom-columns.Ticket]",
        "# template = \"{{ vars.ticket }}\"", "# width = 20", "# priority = 9", "# [list.custom-columns.Jira]",
        "# template = \"{{ git.branch.jira }}\"", "# [list.custom-columns.Summary]",
        "# template = \"{{ git.branch.description | lines | first }}\"", "# ### Commit", "# [commit]",
        "# stage = \"all\"", "# ### Merge", "# [merge]", "# squash = true", "# commit = true", "# rebase = true",
        "# remove = true", "# verify = true", "# ff = true", "# ### Remove", "# [remove]", "# delete-branch = true",
        "# ### Switch", "# [switch]", "# cd = true", "# [switch.picker]", "# pager = \"delta --paging=never\"",
        "# preview = true", "# ### Step", "# [step.copy-ignored]", "# exclude = []", "# ### User aliases",
        "# [aliases]", "# greet = \"echo Hello from {{ branch }}\"", "# url = \"echo http://localhost:{{ branch | hash_port }}",
        "# ### User project-specific settings", "# [projects.\"", "# worktree-path = \".worktrees/{{ branch | sanitize }}\"",
        "# list.full = true", "# merge.squash = false", "# remove.delete-branch = false",
        "# pre-start.env = \"cp .env.example .env\"", "# step.copy-ignored.exclude = [\".repo-local-cache/\"]",
        "# aliases.deploy = \"make deploy BRANCH={{ branch }}\"",
        "# #### Matching several repositories with one entry", "# forge.platform = \"gitlab\"",
        "# worktree-path = \".worktrees/{{ branch | sanitize }}\"", "# #### Forge platform and hostname",
        "# forge.platform = \"gitlab\"", "# forge.hostname = ", "# post-start = \"mise trust\"",
        "# mise = \"mise trust\"", "# server = \"npm run dev\"", "# [[projects.\"", "# install = \"npm ci\"",
        "# [[projects.\"", "# build = \"npm run build\"", "# server = \"npm run dev\"",
        "# ### Custom prompt templates", "# #### Commit template", "# <!-- DEFAULT_TEMPLATE_START -->",
        "# [commit.generation]", "# template = \"\"\"", "# <!-- DEFAULT_TEMPLATE_END -->", "# #### Squash template",
        "# <!-- DEFAULT_SQUASH_TEMPLATE_START -->", "# [commit.generation]", "# squash-template = \"\"\"",
        "# <!-- DEFAULT_SQUASH_TEMPLATE_END -->", "# #### Appending to the prompt", "# [commit.generation]",
        "# template-append = \"\"\"", "# - Explain the rationale in the body, not just the change", "# \"\"\""}},
      {"# ## User hooks", {}},
  };
  expect_sections(lines, sections);
  // The project entry is keyed by a literal identifier; the two pattern entries end in "/*".
  EXPECT_NE(find_line(lines, "# [projects.\"github.com/"), std::string::npos);
  // Searches the whole text instead of single lines because the needle spans a line break: the
  // platform line must come directly after the heading of a pattern entry.
  EXPECT_NE(USER_CONFIG_TEMPLATE.find("/*\"]\n# forge.platform = \"gitlab\""), std::string_view::npos);
  // The user hooks are prose: no setting after the heading.
  for (size_t i = find_line(lines, "# ## User hooks"); i < lines.size(); ++i)
    EXPECT_EQ(lines[i].find(" = "), std::string::npos) << lines[i];
}

TEST(ConfigTemplates, ProjectSettingsInTheirSections) {
  V lines = lines_of(PROJECT_CONFIG_TEMPLATE);
  const Sections sections = {
      {"# ## Project hooks",
       {"# pre-start = \"npm ci\"", "# post-start = \"npm run dev\"", "# pre-merge = \"npm test\""}},
      {"# ## Dev server URL", {"# [list]", "# url = \"http://localhost:{{ branch | hash_port }}\""}},
      {"# ## Forge platform", {"# [forge]", "# platform = \"github\"", "# hostname = "}},
      {"# ## Commit-message append",
       {"# [commit.generation]", "# template-append = \"\"\"", "# - Use conventional commits (feat:, fix:, docs:, …)",
        "# - Reference the relevant issue ID in the body", "# \"\"\""}},
      {"# ## Copy-ignored excludes", {"# [step.copy-ignored]", "# exclude = [\".cache/\", \".turbo/\"]"}},
      {"# ## Project aliases",
       {"# [aliases]", "# deploy = \"make deploy BRANCH={{ branch }}\"",
        "# url = \"echo http://localhost:{{ branch | hash_port }}\""}},
  };
  expect_sections(lines, sections);
  // The other platforms are looked for in this one line, after its github value, so a template
  // that listed them on lines of their own would fail.
  size_t forge = find_line(lines, "# platform = \"github\"");
  for (const char* other : {"\"gitlab\"", "\"gitea\" (experimental)", "\"azure-devops\" (experimental)"})
    EXPECT_NE(lines[forge].find(other), std::string::npos) << other;
}

// The tool commands as commit-message set-up reads them: a "# ### " line names the tool, the
// next "# command = " line holds its command as one line of TOML.
TEST(ConfigTemplates, ToolCommandsUnderTheirHeadings) {
  // Keyed by tool name, so the order of the tools in the template plays no part in the final
  // comparison.
  std::map<std::string, std::string> commands;
  std::string heading;
  for (const auto& line : lines_of(USER_CONFIG_TEMPLATE)) {
    // Cuts the six characters of the prefix: "# ### Codex" gives "Codex". A "# #### " line does
    // not match, since its sixth character is "#" where the prefix has a space. A heading without
    // a command is replaced by the next one.
    if (line.starts_with("# ### ")) heading = line.substr(6);
    if (!line.starts_with("# command = ")) continue;
    ASSERT_FALSE(heading.empty()) << line;
    // Without its "# " the line must be a complete TOML document, so a command spread over several
    // lines would fail to parse.
    auto doc = qv::toml::parse(line.substr(2));
    ASSERT_TRUE(doc) << line;
    const auto* value = doc->root().get("command");
    ASSERT_TRUE(value && value->as_string()) << line;
    // emplace keeps the first entry and returns false for a repeated key, which exposes two
    // sections with the same tool name.
    EXPECT_TRUE(commands.emplace(heading, *value->as_string()).second) << heading;
    // Clearing the name makes a second command under the same heading fail the emptiness check
    // above, instead of being credited to the same tool.
    heading.clear();
  }
  const std::map<std::string, std::string> expected = {
      {"Claude Code",
       "MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku --tools='' --safe-mode "
       "--setting-sources='user' --system-prompt=''"},
      {"Codex",
       "codex exec -m gpt-6-luna -c model_reasoning_effort='none' -c project_doc_max_bytes=0 -c "
       "skills.max_context_tokens=1 -c agents.enabled=false -c features.goals=false -c web_search=disabled -c "
       "'model_instructions_file=\"~/.codex/quorvel-commit-instructions.txt\"' -c features.shell_tool=false -c "
       "features.unified_exec=false -c features.apps=false -c features.plugins=false --ephemeral --sandbox=read-only "
       "--json - | jq -sr '[.[] | select(.item.type? == \"agent_message\")] | last.item.text'"},
      {"OpenCode", "opencode run -m anthropic/claude-haiku-5-5 --variant fast"},
      {"llm", "llm -m claude-haiku-4.5"},
      {"aichat", "aichat -m claude:claude-haiku-4.5 --code"},
  };
  // Comparing whole maps also fails on a tool that was added, dropped or renamed in the template.
  EXPECT_EQ(commands, expected);
  // All of them inside "## LLM commit messages".
  V lines = lines_of(USER_CONFIG_TEMPLATE);
  size_t begin = find_line(lines, "# ## LLM commit messages"), end = find_line(lines, "# ## Command config");
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with("# command = ")) {
      EXPECT_TRUE(i > begin && i < end) << lines[i];
    }
  // The Codex command names the instructions file the section describes.
  EXPECT_NE(USER_CONFIG_TEMPLATE.find("`~/.codex/quorvel-commit-instructions.txt` must hold just \".\""),
            std::string_view::npos);
}

// The built-in prompts between their markers: the template's lines one by one, then one empty
// line, as a multi-line string that reads back as TOML.
TEST(ConfigTemplates, DefaultPromptBlocks) {
  // The sizes pin the text of each built-in prompt, so an edit to a prompt needs its line and byte
  // counts changed here too.
  struct Case {
    std::string marker, key;
    size_t lines, bytes;  // of the built-in prompt
  } cases[] = {{"DEFAULT_TEMPLATE", "template", 36, 873}, {"DEFAULT_SQUASH_TEMPLATE", "squash-template", 33, 932}};
  V lines = lines_of(USER_CONFIG_TEMPLATE);
  for (const auto& c : cases) {
    size_t start = find_line(lines, "# <!-- " + c.marker + "_START -->");
    size_t end = find_line(lines, "# <!-- " + c.marker + "_END -->");
    ASSERT_LT(start, end) << c.marker;
    std::string block;
    // Undoes the commenting line by line: "# [commit.generation]" becomes "[commit.generation]"
    // and a lone "#" becomes an empty line. The empty lines must be kept, since they are part of
    // the multi-line string and count towards its size.
    for (size_t i = start + 1; i < end; ++i) block += (lines[i] == "#" ? "" : lines[i].substr(2)) + "\n";
    auto doc = qv::toml::parse(block);
    ASSERT_TRUE(doc) << block;
    const auto* value = doc->root().get_path({"commit", "generation", c.key});
    ASSERT_TRUE(value && value->as_string()) << c.marker;
    std::string prompt = *value->as_string();
    // The first of the two line breaks ends the last prompt line, the second is the added empty
    // line. Removing one character therefore gives back the built-in prompt with its own final
    // line break.
    ASSERT_TRUE(prompt.ends_with("\n\n")) << c.marker;
    prompt.pop_back();
    EXPECT_EQ(prompt.size(), c.bytes) << c.marker;
    // Each prompt line ends in a line break, so counting breaks counts lines: "a\nb\n" has 2 lines
    // and 4 bytes.
    EXPECT_EQ(static_cast<size_t>(std::count(prompt.begin(), prompt.end(), '\n')), c.lines) << c.marker;
    EXPECT_TRUE(prompt.starts_with("<task>Write a commit message for ")) << c.marker;
  }
}

}  // namespace
