/*
 * Closes a captured command's trace and writes its input and output to the two debug targets. Text
 * goes through one splitter that decodes and masks it before cutting it into lines; prefixes then
 * tell stdin ("<"), stdout and stderr ("!") apart. The full target gets a header and every line,
 * while the bounded one gets only shortened stdout and stderr.
 */
#include "shell_exec/subprocess_log.hpp"

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"

namespace qv::shell_exec {

namespace {
using logging::Level;
namespace target = logging::target;

constexpr size_t kLineLimit = 200;
constexpr size_t kByteBudget = 65535;

// The lines of the output as logged (decoded, secrets masked), with the number of bytes from
// the start of each line to the end of the text.
struct Lines {
  std::vector<std::string> lines;
  std::vector<size_t> remaining;
};

// Takes "\n" and "\r\n" as line ends, and a final one adds no empty line. For "ab\r\ncd\n" the
// lines are "ab" and "cd" with 7 and 3 bytes remaining. The counts refer to the decoded, masked
// text, not to the raw bytes.
Lines split_lines(std::optional<std::string_view> bytes) {
  Lines out;
  if (!bytes || bytes->empty()) return out;
  // The whole text is masked at once: `git config -z` records span a line end.
  std::string text = logging::mask_secrets(utils::utf8_lossy(*bytes));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t cut = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    out.lines.emplace_back(text, pos, cut - pos);
    out.remaining.push_back(text.size() - pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

void emit(std::string_view tgt, std::string message) { logging::emit({Level::Debug, tgt, std::move(message), {}}); }
}  // namespace

std::string command_header(std::string_view display, const std::optional<std::string>& context) {
  std::string h = "$ ";
  h += display;
  if (trace::emit::diagnostic_context()) {
    h += " [(diagnostic)]";
  } else if (context) {
    h += " [";
    h += *context;
    h += "]";
  }
  // Masking runs over the finished header, so it covers the context as well as the command.
  return logging::mask_secrets(h);
}

std::vector<std::string> prefixed_lines(std::optional<std::string_view> bytes, std::string_view prefix) {
  auto lines = std::move(split_lines(bytes).lines);
  for (auto& l : lines) l.insert(0, prefix);
  return lines;
}

std::vector<std::string> bounded_output(std::optional<std::string_view> bytes, std::string_view prefix) {
  auto [lines, remaining] = split_lines(bytes);
  std::vector<std::string> out;
  size_t used = 0;
  size_t kept = 0;
  for (; kept < lines.size(); ++kept) {
    // The budget is tested before a line is added, so the line that crosses it is still kept
    // whole: a first line of 70000 bytes is written and the second one dropped. `used` includes
    // the prefix and the line end.
    if (out.size() >= kLineLimit || used > kByteBudget) break;
    std::string line(prefix);
    line += lines[kept];
    used += line.size() + 1;
    out.push_back(std::move(line));
  }
  if (kept < lines.size()) {
    // The bytes of the output that are not written: the dropped lines with their line ends.
    size_t elided = remaining[kept];
    const char* hint = logging::enabled(Level::Debug, target::subprocess_full) ? "full output in subprocess.log"
                                                                               : "rerun with -vv for full output";
    out.push_back(fmt::format("{}\u2026 ({} more lines, {} bytes elided \u2014 {})", prefix, lines.size() - kept,
                              elided, hint));
  }
  return out;
}

void log_subprocess(const trace::emit::CommandTrace& trace, std::optional<std::string_view> stdin_bytes,
                    const Result<Output>& result, bool redacted) {
  // The trace is finished before the level checks, so it gets its result even with both targets
  // off.
  if (result.ok())
    trace::emit::command_completed(trace, result->status.success());
  else
    trace::emit::command_errored(trace, result.error());

  bool full = logging::enabled(Level::Debug, target::subprocess_full);
  bool bounded = logging::enabled(Level::Debug, target::subprocess_bounded);
  if (!full && !bounded) return;

  auto header = [&] {
    return fmt::format("{}  [seq={} tid={}]", command_header(trace.cmd, trace.context), trace.seq, trace.tid);
  };
  // Tested ahead of the empty check, so the marker appears whether or not there was any text, and
  // reveals neither.
  if (redacted) {
    if (full) emit(target::subprocess_full, header() + "\n  [redacted]");
    if (bounded) emit(target::subprocess_bounded, "  [redacted]");
    return;
  }
  // An error result carries no output, so both stay unset and only stdin can be logged. The views
  // point into `result`.
  std::optional<std::string_view> out, err;
  if (result.ok()) {
    out = result->stdout_bytes;
    err = result->stderr_bytes;
  }
  auto non_empty = [](const std::optional<std::string_view>& b) { return b && !b->empty(); };
  // A command with no input and no output leaves nothing here, not even a header.
  if (!non_empty(stdin_bytes) && !non_empty(out) && !non_empty(err)) return;
  if (full) {
    emit(target::subprocess_full, header());
    for (auto& l : prefixed_lines(stdin_bytes, "  < ")) emit(target::subprocess_full, std::move(l));
    for (auto& l : prefixed_lines(out, "  ")) emit(target::subprocess_full, std::move(l));
    for (auto& l : prefixed_lines(err, "  ! ")) emit(target::subprocess_full, std::move(l));
  }
  if (bounded) {
    for (auto& l : bounded_output(out, "  ")) emit(target::subprocess_bounded, std::move(l));
    for (auto& l : bounded_output(err, "  ! ")) emit(target::subprocess_bounded, std::move(l));
  }
}

}  // namespace qv::shell_exec
