/*
 * Turns the stored text variables of one branch into a template map, giving structure to those
 * that hold JSON containers.
 */
#include "config_expansion/branch_vars.hpp"

#include "git/repository/tool_state.hpp"
#include "json/reader.hpp"
#include "tmpl/json.hpp"

namespace qv::config_expansion {

tmpl::Value branch_vars_value(const git::Repository& repo, std::string_view branch) {
  tmpl::Map map;
  for (auto& [key, text] : git::branch_vars(repo, branch)) {
    auto node = qv::json::parse(text);
    // Scalars are left out on purpose of the conversion: a stored 42 or true is valid JSON but
    // must reach the template as the text that was stored. A stored {"id": 7} becomes a map, so a
    // template can read its id.
    if (node && (node->kind == qv::json::Node::Kind::Object || node->kind == qv::json::Node::Kind::Array)) {
      if (auto value = tmpl::from_json(qv::json::to_value(*node))) {
        map.set(tmpl::Value(key), std::move(value).value());
        // Skips the text fallback below, which would set the same key again. Text that is not
        // JSON, a scalar, or a container that fails to convert falls through to it.
        continue;
      }
    }
    map.set(tmpl::Value(key), tmpl::Value(std::move(text)));
  }
  return tmpl::Value::map(std::move(map));
}

}  // namespace qv::config_expansion
