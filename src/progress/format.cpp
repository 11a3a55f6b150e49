/*
 * Turns counters into display text: the summary builders pass their numbers through the count and
 * size formatters and colour the result, with an empty string meaning there is nothing to report.
 */
#include "progress/format.hpp"

#include <fmt/format.h>

#include "styling/wraps.hpp"

namespace qv::progress {

std::string format_count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // before index 1 (six left) and index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_bytes(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double x = static_cast<double>(n) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so 1024 TiB stays "1024.0 TiB"; 1536 bytes never enter the loop and
  // give "1.5 KiB".
  while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
    x /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

std::string format_copy_summary(uint64_t files, uint64_t bytes) {
  if (files == 0) return {};
  // Two gray spans, as the counts and the closing parenthesis are written apart.
  auto gray = [](std::string_view text) { return styling::colored(styling::colors::bright_black, text); };
  return " " + gray(fmt::format("({} {} · {}", format_count(files), files == 1 ? "file" : "files", format_bytes(bytes))) +
         gray(")");
}

std::string format_reflink_summary(uint64_t r, uint64_t c) {
  auto gray = [](std::string_view text) { return " " + styling::colored(styling::colors::bright_black, text); };
  if (r > 0 && c > 0) return gray(fmt::format("({} of {} reflinked)", format_count(r), format_count(r + c)));
  if (r > 0) return gray("(reflinked, no extra disk)");
  if (c > 0) return gray("(full copy)");
  return {};
}

}  // namespace qv::progress
