#pragma once
// What went into and came out of each captured child, at debug level on two targets:
// `quorvel::subprocess_full` (every line, for subprocess.log) and
// `quorvel::subprocess_bounded` (cut to 200 lines / 65535 bytes per stream, for stderr).
// Credentials are masked in every line of both (logging::mask_secrets).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "trace/emit.hpp"

namespace qv::shell_exec {

struct Output;

// Finishes the trace (completed, ok for exit 0; errored for an error), then logs.
void log_subprocess(const trace::emit::CommandTrace& trace, std::optional<std::string_view> stdin_bytes,
                    const Result<Output>& result, bool redacted);

// "$ git status [feature]" ("[(diagnostic)]" while the diagnostic report runs).
std::string command_header(std::string_view display, const std::optional<std::string>& context);

// Every line of the bytes with the prefix.
std::vector<std::string> prefixed_lines(std::optional<std::string_view> bytes, std::string_view prefix);
// The first lines within 200 lines and 65535 bytes, then one line saying what was left out.
std::vector<std::string> bounded_output(std::optional<std::string_view> bytes, std::string_view prefix);

}  // namespace qv::shell_exec
