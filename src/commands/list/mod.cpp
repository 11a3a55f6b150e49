/*
 * Runs the list command. A watch request goes straight to watch_list; otherwise the render mode is
 * chosen, the project config loaded and collect called. In a mode other than None nothing is left
 * to print afterwards, while in None mode the collected items are written as JSON in schema 1 or
 * 2.
 */
#include "commands/list/list.hpp"

#include <atomic>

#include <fmt/format.h>

#include "commands/listing/json_output/build.hpp"
#include "commands/listing/json_v2/build.hpp"
#include "commands/list/watch/watch.hpp"
#include "git/repository/project_config.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"

namespace qv::commands::list {
namespace {

std::atomic<bool> g_schema_warned{false};
// Lets the warning appear again after a test reset.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_schema_warned = false; });

}  // namespace

listing::collect::RenderMode render_mode(const cli::ListArgs& args, bool stdout_is_terminal) {
  if (args.format == cli::ListFormat::Json) return listing::collect::RenderMode::None;
  if (stdout_is_terminal && args.rendering() != cli::Choice::Off) return listing::collect::RenderMode::Progressive;
  return listing::collect::RenderMode::Buffered;
}

int json_schema(const std::optional<uint8_t>& setting) {
  if (!setting || *setting == 2) return 2;
  if (*setting == 1) return 1;
  // exchange returns the old value, so of several callers one alone prints the warning.
  if (!g_schema_warned.exchange(true))
    output::eprintln(styling::warning_message(
        fmt::format("[list] json-schema is {}, expected 1 or 2; using schema 2", styling::bold(std::to_string(*setting)))));
  return 2;
}

Result<void> handle_list(const git::Repository& repo, const cli::ListArgs& args) {
  if (args.watch) return watch::watch_list(repo, args);
  auto mode = render_mode(args, styling::is_terminal(1));
  git::load_project_config_or_warn(repo);
  // The setting is read for JSON runs alone, so a table run never warns about it; 0 never serves
  // as a schema.
  int schema = mode == listing::collect::RenderMode::None ? json_schema(git::resolved_project_settings(repo).list.json_schema) : 0;
  QV_TRY(auto output, listing::collect::collect(repo, {args.branches, args.remotes, args.full, nullptr, std::nullopt}, mode));
  // An empty output ends the run without an error and without JSON.
  if (mode != listing::collect::RenderMode::None || !output) return ok();
  if (schema == 1)
    return output::json::print_json(
        list_json::to_json(listing::json_output::build_items(output->items, output->custom_headers, repo)));
  return output::json::print_json(list_json::to_json(listing::json_v2::build_envelope(
      output->items, output->custom_headers, repo, output->ci_collected, output->summary_collected)));
}

}  // namespace qv::commands::list
