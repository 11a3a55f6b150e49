/*
 * Formats the heading of a project command; the name is escaped before it is made bold, so the
 * styling codes themselves stay intact.
 */
#include "output/display.hpp"

#include <fmt/format.h>

#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::output::display {

std::string project_command_heading(std::string_view kind, const std::optional<std::string>& name) {
  if (!name) return fmt::format("{}:", kind);
  return fmt::format("{} {}:", kind, styling::bold(utils::escape_for_display(*name)));
}

}  // namespace qv::output::display
