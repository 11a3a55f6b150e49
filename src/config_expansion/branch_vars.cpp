#include "config_expansion/branch_vars.hpp"

#include "config/state_keys.hpp"
#include "json/reader.hpp"
#include "template/json.hpp"

namespace qv::config::expansion {

std::map<std::string, std::string> read_branch_vars(const git::Repository& repo, std::string_view branch) {
  std::map<std::string, std::string> out;
  std::string prefix = vars_key_prefix(branch);
  auto read = repo.with_config([&](const git::GitConfigSnapshot& snapshot) {
    for (const auto& [key, values] : snapshot.entries()) {
      if (!key.starts_with(prefix) || values.empty()) continue;
      std::string_view name = std::string_view(key).substr(prefix.size());
      if (name.empty() || name.find('.') != std::string_view::npos) continue;
      out[std::string(name)] = values.back();
    }
  });
  if (!read) return {};
  return out;
}

tmpl::Value branch_vars_value(const git::Repository& repo, std::string_view branch) {
  tmpl::Map map;
  for (auto& [key, text] : read_branch_vars(repo, branch)) {
    auto node = qv::json::parse(text);
    if (node && (node->kind == qv::json::Node::Kind::Object || node->kind == qv::json::Node::Kind::Array)) {
      if (auto value = tmpl::from_json(qv::json::to_value(*node))) {
        map.set(tmpl::Value(key), std::move(value).value());
        continue;
      }
    }
    map.set(tmpl::Value(key), tmpl::Value(std::move(text)));
  }
  return tmpl::Value::map(std::move(map));
}

}  // namespace qv::config::expansion
