#include "shell_exec/subprocess_log.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"

namespace qv::shell_exec {

namespace {
using logging::Level;
namespace target = logging::target;

constexpr size_t kLineLimit = 200;
constexpr size_t kByteBudget = 65535;

std::vector<std::string> split_lines(std::optional<std::string_view> bytes) {
  std::vector<std::string> lines;
  if (!bytes || bytes->empty()) return lines;
  std::string text = mask_secrets(utils::utf8_lossy(*bytes));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t cut = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    lines.emplace_back(text, pos, cut - pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

void emit(std::string_view tgt, std::string message) { logging::emit({Level::Debug, tgt, std::move(message), {}}); }
}  // namespace

std::string mask_secrets(std::string_view text) {
  // A password in a URL's user information.
  static const RE2 url_password(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@\s\x00:]*:)[^/?#@\s\x00]*@)");
  // key=value lines (git config --list) whose last key component names a header.
  static const RE2 header_eq(R"((?i)((?:^|[\s\x00])[^\s=\x00]*\.[^\s=.\x00]*header[^\s=.\x00]*=)[^\n\x00]*)");
  // key\nvalue\0 records (git config --list -z).
  static const RE2 header_z(R"((?i)((?:^|\x00)[^\s=\x00]*\.[^\s=.\x00]*header[^\s=.\x00]*\n)[^\x00]*)");
  bool maybe_url = text.find("://") != std::string_view::npos;
  bool maybe_header = false;
  for (size_t i = 0; i + 6 <= text.size() && !maybe_header; ++i)
    maybe_header = (text[i] | 0x20) == 'h' && (text[i + 1] | 0x20) == 'e' && (text[i + 2] | 0x20) == 'a' &&
                   (text[i + 3] | 0x20) == 'd' && (text[i + 4] | 0x20) == 'e' && (text[i + 5] | 0x20) == 'r';
  std::string out(text);
  if (!maybe_url && !maybe_header) return out;
  if (maybe_header) {
    RE2::GlobalReplace(&out, header_z, R"(\1***)");
    RE2::GlobalReplace(&out, header_eq, R"(\1***)");
  }
  if (maybe_url) RE2::GlobalReplace(&out, url_password, R"(\1***@)");
  return out;
}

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
  return mask_secrets(h);
}

std::vector<std::string> prefixed_lines(std::optional<std::string_view> bytes, std::string_view prefix) {
  auto lines = split_lines(bytes);
  for (auto& l : lines) l.insert(0, prefix);
  return lines;
}

std::vector<std::string> bounded_output(std::optional<std::string_view> bytes, std::string_view prefix) {
  auto lines = split_lines(bytes);
  std::vector<std::string> out;
  size_t used = 0;
  size_t kept = 0;
  for (; kept < lines.size(); ++kept) {
    if (out.size() >= kLineLimit || used > kByteBudget) break;
    std::string line(prefix);
    line += lines[kept];
    used += line.size() + 1;
    out.push_back(std::move(line));
  }
  if (kept < lines.size()) {
    size_t raw = bytes ? bytes->size() : 0;
    size_t elided = raw > used ? raw - used : 0;
    const char* hint = logging::enabled(Level::Debug, target::subprocess_full) ? "full output in subprocess.log"
                                                                               : "rerun with -vv for full output";
    out.push_back(fmt::format("{}\u2026 ({} more lines, {} bytes elided \u2014 {})", prefix, lines.size() - kept,
                              elided, hint));
  }
  return out;
}

void log_subprocess(const trace::emit::CommandTrace& trace, std::optional<std::string_view> stdin_bytes,
                    const Result<Output>& result, bool redacted) {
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
  if (redacted) {
    if (full) emit(target::subprocess_full, header() + "\n  [redacted]");
    if (bounded) emit(target::subprocess_bounded, "  [redacted]");
    return;
  }
  std::optional<std::string_view> out, err;
  if (result.ok()) {
    out = result->stdout_bytes;
    err = result->stderr_bytes;
  }
  auto non_empty = [](const std::optional<std::string_view>& b) { return b && !b->empty(); };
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
