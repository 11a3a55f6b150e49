#pragma once
// Whether the agent is likely to use up a rate-limit window before it resets: a normal
// model of its usage rate with a fixed prior per window, projected to the window's end.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::commands::statusline {

// The log target of the statusline's debug events.
inline constexpr std::string_view kLogTarget = "quorvel::commands::statusline";

struct PacePrior {
  double noise_sd;   // spread of usage around a steady rate (variance noise_sd² × t)
  double rate_mean;  // prior mean of the rate (1.0 fills the allowance in one window)
  double rate_sd;    // prior standard deviation of the rate
};

struct WindowSpec {
  std::string_view name;
  int64_t window_secs;
  PacePrior prior;
};

// In the order the status line walks them (it decides ties).
inline constexpr std::array<WindowSpec, 2> RATE_LIMIT_WINDOWS{{
    {"five_hour", 18000, {0.35, 0.8, 0.5}},
    {"seven_day", 604800, {0.3, 0.8, 0.5}},
}};

struct RateLimitWindow {
  std::string_view name;
  const PacePrior* prior = nullptr;
  double used_percentage = 0;  // 0 to 100 as reported, not clamped
  int64_t resets_at = 0;       // Unix seconds
  int64_t window_secs = 0;
};

// now + window_secs − resets_at, the seconds of the window already gone; none when the
// sum overflows (such a window is unusable).
std::optional<int64_t> elapsed_secs(int64_t now, const RateLimitWindow& window);
// resets_at − window_secs, when it does not overflow.
std::optional<int64_t> window_start(const RateLimitWindow& window);

struct Risk {
  double probability = 0;                // that usage at the window's end exceeds the allowance
  std::optional<RateLimitWindow> window;  // when at risk (probability ≥ 0.5)
};
Risk limit_risk(int64_t now, const RateLimitWindow& window);

// The expected share of the window spent capped, given the used and elapsed fractions.
double expected_capped_fraction(double used, double elapsed, const PacePrior& prior);

// Φ(x) through the Abramowitz–Stegun erf (7.1.26).
double normal_cdf(double x);

}  // namespace qv::commands::statusline
