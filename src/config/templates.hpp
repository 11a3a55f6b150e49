#pragma once
// The commented starting configurations that `qv config create` writes. Every line is a
// TOML comment ("#" for an empty line, "# " and the text otherwise): headings are markdown
// headings, example settings are TOML lines, so nothing is active until a line's "# " is
// removed. The help pages of `qv config` and `qv config create` show the same texts, and
// commit-message set-up reads the tool commands of the "## LLM commit messages" section.

#include <string_view>

namespace qv::config {

// The user configuration: worktree paths, commit-message commands, command defaults,
// per-project entries, prompt templates. LF line ends, ending with one.
extern const std::string_view USER_CONFIG_TEMPLATE;

// The project configuration (`.config/qv.toml`): hooks, dev server URL, forge, commit
// guidance, copy excludes, aliases. LF line ends, ending with one.
extern const std::string_view PROJECT_CONFIG_TEMPLATE;

}  // namespace qv::config
