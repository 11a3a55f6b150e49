#pragma once
// The structural scan of a template's variable references, over the engine's reference
// walk: what the renames of old variable names and the culprit of an undefined-variable
// error are found with.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config::deprecation {

// One variable reference: the name and its byte offsets in the template (end exclusive).
struct VarRef {
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const VarRef&, const VarRef&) = default;
};

struct TemplateScan {
  // Every plain variable reference, in walk order.
  std::vector<VarRef> references;
  // The variables that an output tag prints directly (the variable alone, or through
  // filters without arguments); `start`/`end` delimit the whole tag.
  std::vector<VarRef> direct;
  // Every name the template binds anywhere: `for` targets and `loop`, `set`, block `set`
  // and `with` targets.
  std::set<std::string, std::less<>> bound;
};

// The scan of a text parsed under the name "<config>"; none when it does not parse.
std::optional<TemplateScan> scan_template_vars(std::string_view text);

}  // namespace qv::config::deprecation
