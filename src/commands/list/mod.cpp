#include "commands/list/mod.hpp"

#include <atomic>

#include <fmt/format.h>

#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"

namespace qv::commands::list {
namespace {

std::atomic<bool> g_schema_warned{false};
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_schema_warned = false; });

}  // namespace

collect::RenderMode render_mode(const cli::ListArgs& args, bool stdout_is_terminal) {
  if (args.format == cli::ListFormat::Json) return collect::RenderMode::None;
  if (stdout_is_terminal && args.rendering() != cli::Choice::Off) return collect::RenderMode::Progressive;
  return collect::RenderMode::Buffered;
}

int json_schema(const std::optional<uint8_t>& setting) {
  if (!setting || *setting == 2) return 2;
  if (*setting == 1) return 1;
  if (!g_schema_warned.exchange(true))
    output::eprintln(styling::warning_message(
        fmt::format("[list] json-schema is {}, expected 1 or 2; using schema 2", styling::bold(std::to_string(*setting)))));
  return 2;
}

Result<void> handle_list(const git::Repository& repo, const cli::ListArgs& args) {
  auto mode = render_mode(args, styling::is_terminal(1));
  repo.load_project_config_or_warn();
  if (mode == collect::RenderMode::None) {
    (void)json_schema(repo.resolved_project_settings().list.json_schema);
    // The JSON documents come with their own layer; nothing pretends to succeed until then.
    return Error::msg("qv list --format=json is not available yet");
  }
  QV_TRY(auto output, collect::collect(repo, {args.branches, args.remotes, args.full}, mode));
  (void)output;
  return ok();
}

}  // namespace qv::commands::list
