#include "config/templates.hpp"

namespace qv::config {

const std::string_view USER_CONFIG_TEMPLATE = R"TEMPLATE(# # User Configuration
#
# Create with `qv config create`. Values shown are defaults unless noted otherwise.
#
# Location:
#
# - macOS/Linux: `~/.config/quorvel/config.toml` (or `$XDG_CONFIG_HOME` if set)
# - Windows: `%APPDATA%\quorvel\config.toml`
#
# ## LLM commit messages
#
# ### Claude Code
#
# [commit.generation]
# command = "MAX_THINKING_TOKENS=0 claude -p --no-session-persistence --model=haiku --tools='' --safe-mode --setting-sources='user' --system-prompt=''"
#
# ### Codex
#
# The file `~/.codex/quorvel-commit-instructions.txt` must hold just "." without a newline.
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
)TEMPLATE";

}  // namespace qv::config
