// OpenCode plug-in of qv: markers and a worktree strategy.
// Replaced by the full plug-in text.
