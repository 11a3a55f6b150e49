/*
 * Appends the project heading with the location as the caller gives it, then, if an identifier
 * resolves, that identifier, escaped before it is made bold so the style codes survive.
 */
#include "commands/config/show/heading.hpp"

#include <fmt/format.h>

#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::show {

void render_project_config_heading(std::string& out, const git::Repository& repo, std::string_view location) {
  out += styling::cyan_label("PROJECT CONFIG", location);
  out += '\n';
  auto id = repo.project_identifier();
  if (!id) return;
  out += styling::info_message(fmt::format("Identifier: {}", styling::bold(utils::escape_line_for_display(id->identifier))));
  out += '\n';
}

}  // namespace qv::commands::config::show
