/*
 * Words the expectation that the invalid-length error quotes when an array ends before a needed
 * field.
 */
#include "config/describe/describe.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv::config::describe {

std::optional<std::string> RecordDesc::positional_expectation() const {
  bool needs = std::any_of(fields.begin(), fields.end(), [](const FieldDesc& f) { return f.position == Position::Needed; });
  if (!positional || !needs) return std::nullopt;
  // Counts every field, even those that may be left out.
  return fmt::format("struct {} with {} element{}", name, fields.size(), fields.size() == 1 ? "" : "s");
}

}  // namespace qv::config::describe
