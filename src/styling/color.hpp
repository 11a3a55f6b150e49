#pragma once
// Whether a stream gets colour, decided from the environment and the stream itself:
// NO_COLOR (non-empty) turns colour off; CLICOLOR_FORCE (set, not "0") forces it on;
// CLICOLOR=0 turns it off; otherwise colour is on for a terminal whose TERM is not "dumb".

#include <optional>

namespace qv::styling {

// Decides afresh for a file descriptor (1 stdout, 2 stderr).
bool color_enabled(int fd);

// Forces the decision for every stream (tests); nullopt restores the environment's rule.
void set_color_override(std::optional<bool> enabled);

// True when `fd` is a terminal.
bool is_terminal(int fd);

}  // namespace qv::styling
