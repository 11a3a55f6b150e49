#pragma once
// The commented configuration written by `qv config create`: every line is a TOML comment,
// so the file changes nothing until a line is uncommented.

#include <string_view>

namespace qv::config {

// The user configuration. Its "## LLM commit messages" section holds one "# ### <tool>"
// heading per agent tool, each followed by a "# command = ..." line that reads as TOML.
extern const std::string_view USER_CONFIG_TEMPLATE;

}  // namespace qv::config
