/*
 * Renders log events as text for the terminal and the log files, without writing anything itself.
 * A trace record's fields first become a message that starts with a symbol; the stderr line
 * builder later recognises some of those symbols in the finished text and styles the command after
 * them. The two therefore have to agree on symbols, spacing and the bracketed context.
 */
#include "log_pipeline/format.hpp"

#include <fmt/format.h>

#include "styling/style.hpp"

namespace qv::log_pipeline {
namespace {

using styling::Style;

// `whole` units and `frac` (of `scale` parts) as a decimal without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t frac, int digits, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    // Padding to `digits` keeps the fraction's leading zeros: 1,050,000 µs gives frac 50000,
    // padded to "050000", trimmed to "05", shown as "1.05s".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}

std::string command_text(const TraceDisplayFields& f) {
  std::string cmd = f.cmd.value_or("");
  if (f.context) return fmt::format("{} [{}]", cmd, *f.context);
  return cmd;
}

std::string dim_tag(char tag) { return styling::wrap(Style().dim(), fmt::format("[{}]", tag)); }

}  // namespace

std::string format_duration_us(std::uint64_t micros) {
  if (micros >= 1'000'000) return decimal(micros / 1'000'000, micros % 1'000'000, 6, "s");
  if (micros >= 1'000) return decimal(micros / 1'000, micros % 1'000, 3, "ms");
  if (micros >= 1) return decimal(micros, 0, 0, "µs");
  return "0ns";
}

std::string format_trace_message(const TraceDisplayFields& f) {
  // A missing duration counts as zero and shows as "0ns".
  auto duration = format_duration_us(f.dur_us.value_or(0));
  if (!f.kind) return "· <unknown>";
  const std::string& kind = *f.kind;
  if (kind == "span") return fmt::format("◷ {}  {}", f.span.value_or(""), duration);
  if (kind == "instant") return fmt::format("· {}", f.event.value_or(""));
  // A record without `ok` gets the failure mark.
  if (kind == "cmd_completed")
    return fmt::format("{} {}  {}", f.ok.value_or(false) ? "✓" : "✗", command_text(f), duration);
  if (kind == "cmd_errored") return fmt::format("✗ {}  {}  {}", command_text(f), duration, f.err.value_or(""));
  return fmt::format("· {}", kind);
}

char thread_tag(std::uint64_t n) {
  if (n >= 1 && n <= 26) return static_cast<char>('a' + (n - 1));
  if (n >= 27 && n <= 52) return static_cast<char>('A' + (n - 27));
  return '?';
}

std::string stderr_log_line(char tag, std::string_view m) {
  for (std::string_view symbol : {std::string_view("$"), std::string_view("✓"), std::string_view("✗")}) {
    // The size test comes first so that the index after the symbol stays in range.
    if (m.size() <= symbol.size() || m.substr(0, symbol.size()) != symbol || m[symbol.size()] != ' ') continue;
    std::string_view rest = m.substr(symbol.size() + 1);
    // The bold part ends at the context or at the double space before the duration, whichever
    // comes first: "✓ git fetch [repo]  12ms" bolds "git fetch". `npos` is the largest value, so a
    // missing separator loses to a found one.
    size_t cut = std::min(rest.find(" ["), rest.find("  "));
    std::string_view head = cut == std::string_view::npos ? rest : rest.substr(0, cut);
    std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    return fmt::format("{} {} {}{}", dim_tag(tag), symbol, styling::wrap(Style().bold(), head), tail);
  }
  if (m.substr(0, 4) == "  ! ")
    return fmt::format("{} {}", dim_tag(tag), styling::wrap(Style().fg(styling::colors::red), m));
  return fmt::format("{} {}", dim_tag(tag), m);
}

std::string trace_log_line(char tag, std::string_view message) { return fmt::format("[{}] {}", tag, message); }

std::string file_line(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out(text);
  out += '\n';
  return out;
}

}  // namespace qv::log_pipeline
