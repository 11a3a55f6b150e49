#include "commands/config/state/age.hpp"

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qv::commands::config::state {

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

std::string format_age(int64_t epoch_seconds) {
  return format_age_at(epoch_seconds, static_cast<int64_t>(utils::now_epoch_secs()));
}

}  // namespace qv::commands::config::state
