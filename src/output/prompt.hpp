#pragma once
// The yes/no question asked before qv changes something outside the repository it works on.
//
// The question line goes to stderr as "❯ {question} [y/N/?] " (glyph cyan, choices bold) and one
// line is read from the input. "?" runs the preview and asks again; "y" or "yes" (any case,
// blanks around it) accepts; anything else, an empty line and end of input included, declines.
// Nothing is printed after the answer: what happens next is the caller's to report.

#include <cstdio>
#include <functional>
#include <string_view>

#include "errors/error.hpp"

namespace qv::output::prompt {

enum class Answer { Accepted, Declined };

// `preview` writes what would change to stderr; pass `no_preview` when there is nothing to show.
// The input need not be a terminal. A failed flush of stderr or a failed read (input that is
// not UTF-8 included) is returned as the error.
Result<Answer> confirm(std::string_view question, const std::function<void()>& preview, std::FILE* input = stdin);

inline void no_preview() {}

}  // namespace qv::output::prompt
