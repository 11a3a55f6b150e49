/*
 * Starts a watch once its arguments hold up: the interval is parsed first, then the output is
 * checked, and only then is the project configuration loaded and the JSON or table loop entered.
 */
#include "commands/list/watch/watch.hpp"

#include <fmt/format.h>

#include "commands/list/watch/json_watch.hpp"
#include "commands/list/watch/table_watch.hpp"
#include "git/repository/project_config.hpp"
#include "styling/color.hpp"
#include "utils/numbers.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::watch {

Result<std::chrono::milliseconds> parse_interval(std::string_view text) {
  if (auto interval = utils::parse_seconds(text)) return *interval;
  return Error::msg(fmt::format("--watch takes {}, not '{}'", utils::kSecondsRange, utils::escape_for_display(text)));
}

Result<void> check_output(const cli::ListArgs& args, bool stdout_is_terminal) {
  if (args.format == cli::ListFormat::Json || stdout_is_terminal) return ok();
  return Error::msg("--watch needs a terminal on stdout; without one, use --watch --format=json");
}

Result<void> watch_list(const git::Repository& repo, const cli::ListArgs& args) {
  // The caller must have set args.watch, which is dereferenced unchecked. A malformed interval is
  // refused for JSON too, though that loop does not use the value.
  QV_TRY(auto interval, parse_interval(*args.watch));
  QV_TRY_VOID(check_output(args, styling::is_terminal(1)));
  git::load_project_config_or_warn(repo);
  if (args.format == cli::ListFormat::Json) return watch_json(repo, args, interval);
  return watch_table(repo, args, interval);
}

}  // namespace qv::commands::list::watch
