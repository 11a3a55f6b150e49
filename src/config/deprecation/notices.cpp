/*
 * Turns recorded deprecation changes into warning text and builds two hint lines to go with it.
 * The functions return strings and write to no stream, so output and its order are left to the
 * caller. Each change is dispatched on its variant type to a wording of its own, and one shared
 * helper adds the label, the warning style and the newline. Names read from the config file are
 * escaped before they are styled.
 */
#include "config/deprecation/notices.hpp"

#include <fmt/format.h>

#include "path/path.hpp"
#include "styling/message.hpp"
#include "errors/overloaded.hpp"
#include "utils/text.hpp"

namespace qv::config::deprecation {

namespace {

using styling::bold;
using styling::underline;
using Change = DeprecationChange;

// The newline is appended after styling, so it stays outside the styled message.
std::string line(std::string_view label, std::string_view text) {
  return styling::warning_message(fmt::format("{}: {}", label, text)) + "\n";
}

// "[old] is deprecated in favor of [new]" at the top level and for each project entry.
std::string moved_tables(std::string_view label, bool at_top_level, const std::vector<std::string>& ids,
                         std::string_view old_name, std::string_view new_name) {
  // One record can yield several lines: for "select" with at_top_level set and ids a and b, these
  // are [select], [projects."a".select] and [projects."b".select]. With neither, the result is
  // empty.
  std::string out;
  if (at_top_level)
    out += line(label, fmt::format("{} is deprecated in favor of {}", bold(fmt::format("[{}]", old_name)),
                                   bold(fmt::format("[{}]", new_name))));
  for (const auto& raw : ids) {
    // Escaping comes before bold(), so it sees only the key and not the styling around it.
    std::string id = utils::escape_for_display(raw);  // a key of the file: outside text
    out += line(label, fmt::format("{} is deprecated in favor of {}",
                                   bold(fmt::format("[projects.\"{}\".{}]", id, old_name)),
                                   bold(fmt::format("[projects.\"{}\".{}]", id, new_name))));
  }
  return out;
}

std::string notice(std::string_view label, const Change& change) {
  // There is no catch-all case, so a new alternative in the variant does not compile until it has
  // a text here.
  return std::visit(
      errors::overloaded{
          [&](const Change::TemplateVariable& c) {
            return line(label, fmt::format("template variable {} is deprecated in favor of {}", bold(c.old_name),
                                           bold(c.new_name)));
          },
          [&](const Change::CommitGenerationSection& c) {
            return moved_tables(label, c.at_top_level, c.project_ids, "commit-generation", "commit.generation");
          },
          [&](const Change::ApprovedCommands&) {
            return line(label, fmt::format("{} under {} is deprecated in favor of {}", bold("approved-commands"),
                                           bold("[projects]"), bold("approvals.toml")));
          },
          [&](const Change::SelectSection& c) {
            return moved_tables(label, c.at_top_level, c.project_ids, "select", "switch.picker");
          },
          [&](const Change::DroppedKey& c) {
            // The section already carries its brackets, as in "[select]", and may contain a raw
            // project id, so section and key are escaped together.
            return line(label, fmt::format("{} is no longer supported and will be removed",
                                           bold(utils::escape_for_display(fmt::format("{} {}", c.section, c.key)))));
          },
          [&](const Change::CiSection&) {
            return line(label, fmt::format("{} is deprecated in favor of {}", bold("[ci]"), bold("[forge]")));
          },
          [&](const Change::MergeNoFf&) {
            // Inverted means that no-ff = true becomes ff = false.
            return line(label, fmt::format("{} is deprecated in favor of {} (inverted)", bold("merge.no-ff"),
                                           bold("merge.ff")));
          },
          [&](const Change::SwitchNoCd&) {
            return line(label, fmt::format("{} is deprecated in favor of {} (inverted)", bold("switch.no-cd"),
                                           bold("switch.cd")));
          },
          [&](const Change::ListTaskTimeout&) {
            // The migration deletes this key without carrying its value over, hence no "in favor
            // of".
            return line(label, fmt::format("{} is no longer used \u2014 {} bounds the collect phase",
                                           bold("list.task-timeout-ms"), bold("list.timeout-ms")));
          },
      },
      change.v);
}

}  // namespace

std::string print_deprecation_notices(const DeprecationInfo& info) {
  std::string out;
  // Record order is kept, and no changes give an empty string.
  for (const auto& change : info.changes) out += notice(kind_word(info.kind), change);
  return out;
}

std::string system_file_hint(const std::filesystem::path& path) {
  return styling::hint_message(fmt::format("{} leaves the system config unchanged; to apply updates, edit {}",
                                           underline("qv config update"),
                                           underline(path::format_path_for_display(path)))) +
         "\n";
}

std::string details_hint() {
  return styling::hint_message(fmt::format("To see details, run {}; to apply updates, run {}",
                                           underline("qv config show"), underline("qv config update"))) +
         "\n";
}

}  // namespace qv::config::deprecation
