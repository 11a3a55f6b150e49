/*
 * Turns the words after `qv hook` into a HookRunArgs and settles later what becomes of the
 * `--KEY=VALUE` shorthands. parse_hook_args goes through the words once, left to right, and only
 * collects the shorthands, because whether a key binds depends on the variables the selected
 * templates read. Once the caller knows those names, bind_shorthands splits the list into bound
 * variables and forwarded words. Keys from `--var` and from shorthands both pass through
 * normalize_var_name, so `my-key` and `my_key` name the same variable.
 */
#include "commands/hook/args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/external.hpp"
#include "errors/hook_kinds.hpp"
#include "hooks/hook_type.hpp"
#include "utils/text.hpp"

namespace qv::commands::hook_commands {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string normalize_var_name(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

Result<errors::HookType> parse_hook_type(std::string_view text) {
  if (auto type = errors::hook_type_named(text)) return *type;
  std::vector<std::string> names;
  for (auto type : hooks::kHookTypes) names.emplace_back(errors::display_name(type));
  auto similar = cli::suggest_subcommands(text, cli::Command("hook"), names);
  const std::string shown = utils::escape_for_display(text);
  if (!similar.empty())
    return Error::msg(fmt::format("unknown hook type: `{}` (did you mean `{}`?)", shown, similar.front()));
  std::string all;
  for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
  return Error::msg(fmt::format("unknown hook type: `{}` (expected one of: {})", shown, all));
}

Result<void> parse_var_assignment(std::vector<std::pair<std::string, std::string>>& pairs, std::string_view text) {
  // The split is at the first `=`: `a-b=c=d` gives the name `a_b` and the value `c=d`, and `KEY=`
  // gives an empty value.
  auto eq = text.find('=');
  if (eq == std::string_view::npos)
    return Error::msg(fmt::format("--var expected KEY=VALUE, got `{}`", utils::escape_for_display(text)));
  if (eq == 0) return Error::msg("--var key cannot be empty");
  pairs.emplace_back(normalize_var_name(std::string(text.substr(0, eq))), std::string(text.substr(eq + 1)));
  return ok();
}

Result<HookRunArgs> parse_hook_args(const std::vector<std::string>& words) {
  if (words.empty() || !utils::is_valid_utf8(words.front())) return Error::msg("missing hook type after `qv hook`");
  HookRunArgs out;
  QV_TRY(out.hook_type, parse_hook_type(words.front()));
  bool forwarding = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The hook type is position 0, so the first word after it is reported as position 1.
    if (!utils::is_valid_utf8(word)) return Error::msg(fmt::format("non-UTF-8 argument at position {}", i));
    // Tested ahead of the flags: after the first `--`, even `--yes` or another `--` is forwarded
    // unchanged.
    if (forwarding) {
      out.forwarded.push_back(word);
    } else if (word == "--") {
      forwarding = true;
    } else if (word == "-y" || word == "--yes") {
      out.yes = true;
    } else if (word == "--dry-run") {
      out.dry_run = true;
    } else if (word == "--foreground") {
      out.foreground = true;
    } else if (word == "--var") {
      // The next word is consumed by `++i` below and never reaches the check at the top of the
      // loop, so its encoding is tested here.
      if (i + 1 >= words.size() || !utils::is_valid_utf8(words[i + 1])) return Error::msg("--var requires KEY=VALUE");
      QV_TRY_VOID(parse_var_assignment(out.var_pairs, words[++i]));
    } else if (starts_with(word, "--var=")) {
      QV_TRY_VOID(parse_var_assignment(out.var_pairs, std::string_view(word).substr(6)));
    } else if (starts_with(word, "--")) {
      // The known flags were matched whole above, so `--yes=1` arrives here and becomes a
      // shorthand with the key `yes`; `--KEY` without a value and `--=x` are refused.
      std::string rest = word.substr(2);
      auto eq = rest.find('=');
      if (eq == std::string::npos || eq == 0)
        return Error::msg(fmt::format(
            "unknown flag `{}` for `qv hook {}` (use `--KEY=VALUE` for template variables, `--` to forward tokens "
            "to {{{{ args }}}})",
            utils::escape_for_display(word), words.front()));
      out.shorthands.push_back(std::move(rest));
    } else {
      // Single-dash words other than `-y` end up here too, as name filters.
      out.name_filters.push_back(word);
    }
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> bind_shorthands(const std::vector<std::string>& shorthands,
                                                                       const qv::config_expansion::NameSet& referenced,
                                                                       std::vector<std::string>& forwarded) {
  std::vector<std::pair<std::string, std::string>> bound;
  for (const auto& text : shorthands) {
    auto eq = text.find('=');
    if (eq == std::string::npos) return Error::msg("invalid shorthand (missing `=`): " + text);
    if (eq == 0) return Error::msg("invalid shorthand (empty key): " + text);
    std::string key = normalize_var_name(text.substr(0, eq));
    if (qv::config_expansion::is_bindable_var(key, referenced))
      bound.emplace_back(std::move(key), text.substr(eq + 1));
    else
      forwarded.push_back("--" + text);
  }
  return bound;
}

}  // namespace qv::commands::hook_commands
