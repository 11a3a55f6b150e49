#include "output/display.hpp"

#include <fmt/format.h>

#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::output::display {

std::string project_command_heading(std::string_view kind, const std::optional<std::string>& name) {
  if (!name) return fmt::format("{}:", kind);
  return fmt::format("{} {}:", kind, styling::bold(utils::escape_for_display(*name)));
}

std::string item_id_pr(uint64_t number, bool gitlab_merge_request) {
  return fmt::format("{}:{}", gitlab_merge_request ? "mr" : "pr", number);
}

std::string item_id_ref(std::string_view branch) { return fmt::format("ref:{}", branch); }

std::string item_id_worktree(const std::filesystem::path& path) {
  return "worktree:" + utils::utf8_lossy(path.native());
}

std::string config_parse_failure(ConfigSource source, const std::filesystem::path& path) {
  return config::ConfigParseError{source, path, {}}.message();
}

std::string gitea_expectation(std::string_view record_name) { return fmt::format("struct {}", record_name); }

}  // namespace qv::output::display
