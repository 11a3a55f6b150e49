#include "commands/list/watch/mod.hpp"

#include <cmath>

#include <fmt/format.h>

#include "commands/list/watch/json_watch.hpp"
#include "commands/list/watch/table_watch.hpp"
#include "styling/color.hpp"
#include "utils/numbers.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::watch {

Result<std::chrono::milliseconds> parse_interval(std::string_view text) {
  auto parsed = utils::parse_double(text);
  if (!parsed || parsed->out_of_range || !std::isfinite(parsed->value) || parsed->value < 0.1 ||
      parsed->value > 86'400)
    return Error::msg(fmt::format("--watch takes a number of seconds from 0.1 to 86400, not '{}'",
                                  utils::escape_for_display(text)));
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(parsed->value * 1000)));
}

Result<void> check_output(const cli::ListArgs& args, bool stdout_is_terminal) {
  if (args.format == cli::ListFormat::Json || stdout_is_terminal) return ok();
  return Error::msg("--watch needs a terminal on stdout; without one, use --watch --format=json");
}

Result<void> watch_list(const git::Repository& repo, const cli::ListArgs& args) {
  QV_TRY(auto interval, parse_interval(*args.watch));
  QV_TRY_VOID(check_output(args, styling::is_terminal(1)));
  repo.load_project_config_or_warn();
  if (args.format == cli::ListFormat::Json) return watch_json(repo, args, interval);
  return watch_table(repo, args, interval);
}

}  // namespace qv::commands::list::watch
