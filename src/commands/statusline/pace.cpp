/*
 * Judges from the used and elapsed shares of a window whether its allowance will run out early.
 * `posterior` blends the observed usage with the window's prior into a normal belief about the
 * rate; limit_risk projects that belief to the window's end for a probability, and
 * expected_capped_fraction averages over it for the time spent capped.
 */
#include "commands/statusline/pace.hpp"

#include <algorithm>
#include <cmath>

#include "logging/logging.hpp"

namespace qv::commands::statusline {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrtPi = 1.7724538509055159;
constexpr double kShowThreshold = 0.5;

struct Node {
  double n, w;
};
// Nodes and weights of seven-point Gauss–Hermite quadrature. The weights add up to √π, hence the
// final division by kSqrtPi.
constexpr Node kHermite[] = {
    {0.0, 0.810264617556807},
    {0.816287882858965, 0.425607252610128},
    {-0.816287882858965, 0.425607252610128},
    {1.673551628767471, 0.054515582819127},
    {-1.673551628767471, 0.054515582819127},
    {2.651961356835233, 0.0009717812451},
    {-2.651961356835233, 0.0009717812451},
};

double erf_as(double s) {
  constexpr double a1 = 0.254829592, a2 = -0.284496736, a3 = 1.421413741, a4 = -1.453152027, a5 = 1.061405429;
  double x = std::fabs(s);
  double t = 1.0 / (1.0 + 0.3275911 * x);
  double poly = ((((a5 * t + a4) * t + a3) * t + a2) * t + a1) * t;
  double y = 1.0 - poly * std::exp(-x * x);
  // The polynomial holds for non-negative input only; negative input is mirrored, as erf is odd.
  return std::signbit(s) ? -y : y;
}

struct Posterior {
  double var, mean;
};
Posterior posterior(double used, double elapsed, const PacePrior& p) {
  double x2 = p.noise_sd * p.noise_sd, z2 = p.rate_sd * p.rate_sd;
  // Precisions add up, so the prior dominates early and observed usage gains weight with time.
  // Both deviations must be nonzero.
  double q = elapsed / x2 + 1.0 / z2;
  double var = 1.0 / q;
  return {var, var * (used / x2 + p.rate_mean / z2)};
}

}  // namespace

std::optional<int64_t> elapsed_secs(int64_t now, const RateLimitWindow& window) {
  int64_t sum = 0, out = 0;
  if (__builtin_add_overflow(now, window.window_secs, &sum)) return std::nullopt;
  if (__builtin_sub_overflow(sum, window.resets_at, &out)) return std::nullopt;
  return out;
}

std::optional<int64_t> window_start(const RateLimitWindow& window) {
  int64_t out = 0;
  if (__builtin_sub_overflow(window.resets_at, window.window_secs, &out)) return std::nullopt;
  return out;
}

double normal_cdf(double x) { return 0.5 * (1.0 + erf_as(x / kSqrt2)); }

double expected_capped_fraction(double used, double elapsed, const PacePrior& prior) {
  double c = 1.0 - elapsed;
  if (c <= 0) return 0.0;
  double h = std::max(1.0 - used, 0.0);
  Posterior post = posterior(used, elapsed, prior);
  double s = std::sqrt(post.var) * kSqrt2;
  double sum = 0;
  for (const auto& node : kHermite) {
    double rho = post.mean + s * node.n;
    // At rate rho the remaining allowance h lasts h / rho, and the rest of c is capped: h 0.4, c
    // 0.5 and rho 2 give 0.3. A rate of zero or less never reaches the cap.
    if (rho > 0) sum += node.w * std::max(0.0, c - h / rho);
  }
  return sum / kSqrtPi;
}

Risk limit_risk(int64_t now, const RateLimitWindow& window) {
  auto gone = elapsed_secs(now, window);
  if (!gone || window.window_secs <= 0) return {};
  const PacePrior& p = *window.prior;
  double length = static_cast<double>(window.window_secs);
  double e = std::max(static_cast<double>(*gone) / length, 0.0);
  double d = std::max(window.used_percentage / 100.0, 0.0);
  if (d > 1) d = 1.0;
  if (e > 1) e = 1.0;
  double probability = 0;
  if (e >= 1) {
    // No time is left, so the outcome is certain; the general formula would divide by a zero
    // deviation.
    probability = d >= 1 ? 1.0 : 0.0;
  } else {
    double m = 0, v = 0;
    double x2 = p.noise_sd * p.noise_sd;
    // With nothing elapsed there is no rate to observe, so the prior alone decides.
    if (e == 0) {
      m = p.rate_mean;
      v = p.rate_sd * p.rate_sd + x2;
    } else {
      Posterior post = posterior(d, e, p);
      double r = 1.0 - e;
      m = d + r * post.mean;
      v = r * x2 + r * r * post.var;
    }
    // For the five-hour prior, 60% used at half time gives a mean of about 1.10, a deviation of
    // 0.30 and a probability near 0.63, so the window is shown.
    probability = normal_cdf((m - 1.0) / std::sqrt(v));
  }
  if (logging::enabled(logging::Level::Debug, kLogTarget)) {
    double e_floor = std::max(e, 0.001);
    double lockout = expected_capped_fraction(d, e_floor, p);
    double cost = lockout * std::sqrt(length / 18000.0);
    logging::log(logging::Level::Debug, kLogTarget,
                 "rate-limit {} window: used={:.1f}% elapsed={:.1f}% pace={:.2f}\u00d7 P(over)={:.3f} lockout={:.3f} "
                 "cost={:.3f} (show threshold {})",
                 window.name, d * 100, e * 100, d / e_floor, probability, lockout, cost, kShowThreshold);
  }
  Risk risk{probability, std::nullopt};
  if (probability >= kShowThreshold) risk.window = window;
  return risk;
}

}  // namespace qv::commands::statusline
