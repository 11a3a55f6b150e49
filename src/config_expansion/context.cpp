/*
 * Works out which names a template may use and which it reads, and renders variable maps as an
 * aligned text block or as JSON. The name lists start from kCommonVars, and referenced_vars
 * supplies the kind of set that the alias and binding queries and both block formatters consult.
 * `args` travels through the map as JSON text, so code that needs single tokens goes through
 * parse_args_tokens.
 */
#include "config_expansion/context.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "logging/mask.hpp"
#include "path/path.hpp"
#include "tmpl/environment.hpp"
#include "styling/wraps.hpp"

namespace qv::config_expansion {

std::vector<std::string> known_template_vars(TemplateScope scope) {
  std::vector<std::string> out(std::begin(kCommonVars), std::end(kCommonVars));
  if (!scope.hook) {
    out.emplace_back("base");
    out.emplace_back("base_worktree_path");
    return out;
  }
  out.emplace_back("hook_type");
  out.emplace_back("hook_name");
  for (auto var : errors::hook_row(*scope.hook).vars) out.emplace_back(errors::operation_var_name(var));
  out.emplace_back(kArgsKey);
  return out;
}

bool is_hook_variable(std::string_view name) {
  for (auto type : errors::kHookTypes) {
    auto known = known_template_vars(TemplateScope::of(type));
    if (std::find(known.begin(), known.end(), name) != known.end()) return true;
  }
  return false;
}

// The environment is built once and shared by later calls. A parse failure also gives an empty
// set, so callers cannot tell it from a template that reads nothing.
NameSet referenced_vars(std::string_view source) {
  static const tmpl::Environment env;
  auto compiled = env.compile("<string>", std::string(source));
  NameSet out;
  if (!compiled) return out;
  for (auto& var : compiled->undeclared_variables()) out.insert(std::move(var.name));
  return out;
}

bool template_references_var(std::string_view source, std::string_view name) {
  return referenced_vars(source).count(name) > 0;
}

// A template that reads `vars` depends on `branch` without naming it, because expand_template
// looks the vars up by that entry. So {vars} becomes {args, branch, vars}.
NameSet referenced_vars_for_alias(const NameSet& referenced) {
  NameSet out = referenced;
  out.emplace(kArgsKey);
  if (referenced.count("vars")) out.emplace("branch");
  return out;
}

bool is_bindable_var(std::string_view key, const NameSet& referenced) {
  return key != kArgsKey && key != "vars" && referenced.count(key) > 0;
}

std::string format_template_vars(const std::vector<std::string>& names, const TemplateContext& values,
                                 const std::optional<NameSet>& referenced) {
  size_t width = 0;
  for (const auto& n : names) width = std::max(width, n.size());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (i) out += '\n';
    std::string padded = name + std::string(width - name.size(), ' ');
    if (auto it = values.find(name); it != values.end()) {
      out += padded + " = " + logging::mask_secrets(it->second);
    } else if (referenced && !referenced->count(name) && name != "branch") {
      // Reached only when a reference set was given; without one, an absent name shows as unset.
      // `branch` is exempt because a template can need it through `vars`.
      out += styling::dim(padded + " = (unused)");
    } else {
      out += padded + " = (unset)";
    }
  }
  return out;
}

std::string format_alias_template_vars(const TemplateContext& context, const std::optional<NameSet>& referenced) {
  std::vector<std::string> names(std::begin(kCommonVars), std::end(kCommonVars));
  names.emplace_back(kArgsKey);
  // Work on a copy, so the caller's map keeps `args` as JSON. Text that is not an array of strings
  // shows as an empty value.
  TemplateContext shown = context;
  if (auto it = shown.find(kArgsKey); it != shown.end()) {
    std::string display;
    for (const auto& token : parse_args_tokens(it->second)) {
      if (!display.empty()) display += ' ';
      display += path::shell_quote(token);
    }
    it->second = std::move(display);
  }
  return format_template_vars(names, shown, referenced);
}

std::string vars_to_json(const TemplateContext& context) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : context) object[name] = value;
  return qv::json::compact(object);
}

std::vector<std::string> parse_args_tokens(std::string_view json) {
  auto parsed = qv::json::parse(json);
  std::vector<std::string> out;
  if (!parsed || parsed->kind != qv::json::Node::Kind::Array) return out;
  for (const auto& item : parsed->items) {
    // One item of another kind discards the tokens already collected: ["a", 1] gives no tokens,
    // not "a".
    if (item.kind != qv::json::Node::Kind::String) return {};
    out.push_back(item.text);
  }
  return out;
}

}  // namespace qv::config_expansion
