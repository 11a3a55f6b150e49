#include "utils/age.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qv::utils {

std::string format_age_at(int64_t epoch_seconds, int64_t now) {
  if (epoch_seconds > now) return "future";
  int64_t age = now - epoch_seconds;
  if (age < 60) return "now";
  struct Unit {
    int64_t seconds;
    const char* suffix;
  };
  constexpr Unit kUnits[] = {{365 * 86400, "y"}, {30 * 86400, "mo"}, {7 * 86400, "w"},
                             {86400, "d"},       {3600, "h"},        {60, "m"}};
  for (const auto& u : kUnits)
    if (age >= u.seconds) return fmt::format("{}{}", age / u.seconds, u.suffix);
  return "now";
}

int64_t now_epoch_secs_signed() {
  if (const char* fixed = std::getenv("QUORVEL_TEST_EPOCH")) {
    std::string_view text(fixed);
    bool negative = !text.empty() && text.front() == '-';
    if (auto v = parse_unsigned(negative ? text.substr(1) : text);
        v && *v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string format_age(int64_t epoch_seconds) {
  return format_age_at(epoch_seconds, static_cast<int64_t>(now_epoch_secs()));
}

}  // namespace qv::utils
