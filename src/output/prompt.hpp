#pragma once
// The yes/no question asked before qv changes something outside the repository it works on.
//
// The question line goes to stderr as "❯ {question} [y/N/?] " (glyph cyan, choices bold) and one
// line is read from the input. "?" runs the preview and asks again; "y" or "yes" (any case,
// blanks around it) accepts; anything else, an empty line and end of input included, declines.
// After the answer only the question's line is ended, where the terminal did not end it: what
// happens next is the caller's to report.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::output::prompt {

enum class Answer { Accepted, Declined };

// `preview` writes what would change to stderr; pass `no_preview` when there is nothing to show.
// The input need not be a terminal. A failed flush of stderr or a failed read (input that is
// not UTF-8 included) is returned as the error.
Result<Answer> confirm(std::string_view question, const std::function<void()>& preview, std::FILE* input = stdin);

inline void no_preview() {}

// After the answer to a question on the line before: ends that line when the terminal did not
// (input that is no terminal echoes nothing; end of input gives no line end).
void end_prompt_line(std::FILE* input, std::string_view answer);

// One line of input as read (its newline kept); end of input gives what was read so far. A failed
// read and input that is not UTF-8 are errors.
Result<std::string> read_line(std::FILE* input = stdin);

// The two TOML lines that set a project's worktree-path template (no final line feed):
//   [projects."<id>"]
//   worktree-path = "<template>"
std::string project_worktree_path_fragment(std::string_view project_id, std::string_view template_text);

// The offer to a bare repository kept in a hidden directory: "Configure worktree-path to place
// worktrees at {location}?" with the location bold; "?" shows "Would add to {config path}:"
// (path bold), the fragment highlighted in the gutter and an empty line. Location, path and
// identifier are escaped for the terminal.
Result<Answer> confirm_worktree_path_setup(std::string_view location, std::string_view config_path,
                                           std::string_view project_id, std::string_view template_text,
                                           std::FILE* input = stdin);

}  // namespace qv::output::prompt
