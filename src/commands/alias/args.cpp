/*
 * Splits the words after an alias name into template variables and forwarded arguments. What the
 * templates read decides the split, so referenced_vars has to run first and its set is handed to
 * parse_alias_args and intercept_help. A key the set does not allow is no error: its words are
 * forwarded unchanged. Parsing collects its warnings for the caller to print.
 */
#include "commands/alias/args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config_expansion/checks.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::alias {

using qv::config_expansion::is_bindable_var;
using qv::config_expansion::NameSet;

namespace {

std::string normalized(std::string key) {
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

}  // namespace

Result<NameSet> referenced_vars(const std::string& name, const AliasEntry& entry) {
  NameSet out;
  // A source that does not define the alias appears as null and is skipped. The names of both
  // bodies are united, so a variable used by just one of them can still be bound.
  for (const auto* body : {entry.user ? &*entry.user : nullptr, entry.project ? &*entry.project : nullptr}) {
    if (body == nullptr) continue;
    QV_TRY(auto names, qv::config_expansion::referenced_vars_of_alias_commands(*body, name));
    out.insert(names.begin(), names.end());
  }
  return out;
}

Result<ParsedAlias> parse_alias_args(const std::vector<std::string>& arguments, const NameSet& referenced) {
  if (arguments.empty()) return Error::msg("Missing alias name");
  ParsedAlias out;
  AliasInvocation& inv = out.invocation;
  inv.name = arguments.front();
  bool after_separator = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& token = arguments[i];
    bool has_next = i + 1 < arguments.size();
    if (after_separator) {
      inv.args.push_back(token);
      continue;
    }
    if (token == "--") {
      after_separator = true;
      continue;
    }
    if (token == "--dry-run") {
      // When a template reads `dry_run`, the token passes on to the ordinary binding below, so
      // `--dry-run 1` binds `dry_run` to `1`.
      if (referenced.count("dry_run") == 0)
        return Error::msg(
            fmt::format("--dry-run is no longer supported; use `qv config alias dry-run {}` instead", inv.name));
      if (!has_next)
        return Error::msg(fmt::format(
            "--dry-run at the end of the command binds nothing, leaving `dry_run` unset in {}; pass `--dry-run=1` instead",
            inv.name));
    }
    // Plain words and short options such as `-x` are forwarded; from here on a token has at least
    // one character after the dashes.
    if (token.size() < 3 || token.compare(0, 2, "--") != 0) {
      inv.args.push_back(token);
      continue;
    }
    std::string body = token.substr(2);
    // Only the first `=` splits: `--my-key=a=b` gives the key `my_key` and the value `a=b`. The
    // value keeps its dashes.
    if (auto eq = body.find('='); eq != std::string::npos) {
      if (eq == 0) return Error::msg("invalid KEY=VALUE: key cannot be empty");
      std::string key = normalized(body.substr(0, eq));
      if (is_bindable_var(key, referenced))
        inv.vars.emplace_back(std::move(key), body.substr(eq + 1));
      else
        inv.args.push_back(token);
      continue;
    }
    if (!has_next) {
      inv.args.push_back(token);
      continue;
    }
    // The next word is taken as the value whatever it looks like, and the index moves past it, so
    // it is not examined as a token of its own.
    const std::string& value = arguments[++i];
    std::string key = normalized(body);
    if (is_bindable_var(key, referenced)) {
      // With `--a --b` the second word may have been meant as an option, so the binding is made
      // but reported.
      if (value.size() >= 2 && value.compare(0, 2, "--") == 0)
        out.warnings.push_back(
            fmt::format("`--{0} {1}` bound `{0}` to `{1}` — use `--{0}={1}` if that was intended", body, value));
      inv.vars.emplace_back(std::move(key), value);
    } else {
      inv.args.push_back(token);
      inv.args.push_back(value);
    }
  }
  return out;
}

bool intercept_help(const std::string& name, const std::vector<std::string>& tokens, const NameSet& referenced) {
  if (referenced.count("help")) return false;
  // Whichever of the three comes first decides: in `-- --help` the separator wins and the help
  // flag is left for the alias body.
  auto hit = std::find_if(tokens.begin(), tokens.end(),
                          [](const std::string& t) { return t == "--" || t == "--help" || t == "-h"; });
  if (hit == tokens.end() || *hit == "--") return false;
  using styling::underline;
  const std::string shown = utils::escape_for_display(name);
  output::eprintln(styling::info_message(fmt::format("{} is an alias", styling::bold(shown))));
  output::eprintln(styling::hint_message(fmt::format(
      "To view config, run {}; to preview expansion, run {}; to forward --help to the alias body, run {}",
      underline("qv config alias show " + shown), underline("qv config alias dry-run " + shown),
      underline("qv " + shown + " -- --help"))));
  return true;
}

}  // namespace qv::commands::alias
