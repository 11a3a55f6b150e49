/*
 * Expands one template into text and turns failures into a TemplateExpandError with a headline,
 * often the source line, and for undefined names the available variables. expand_template fills
 * the context, sets up the environment, compiles, adds `vars` only if it is read, then renders.
 * When rendering fails it looks for the most specific explanation first: a place that cannot be
 * quoted, then an undefined name, then the engine's own description. Templates, values and results
 * pass through redact_url_credentials before they are logged or displayed, while the returned text
 * is left as rendered.
 */
#include "config_expansion/expand.hpp"

#include <algorithm>

#include "config/deprecation/template_scan.hpp"
#include "config_expansion/branch_vars.hpp"
#include "config_expansion/environment.hpp"
#include "config_expansion/objects.hpp"
#include "errors/debug_repr.hpp"
#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/similarity.hpp"

namespace qv::config_expansion {

namespace {

constexpr std::string_view kTarget = "quorvel::config::expansion";
// A render that ran out of its work or output allowance.
constexpr std::string_view kLimitExceeded = "Template evaluation exceeded its limit";

// Lines split at "\n"; the line counted from 1, a final "\r" kept or dropped.
std::optional<std::string> line_of(std::string_view source, size_t line, bool drop_cr) {
  if (line == 0) return std::nullopt;
  size_t start = 0;
  for (size_t n = 1; n < line; ++n) {
    size_t nl = source.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  size_t nl = source.find('\n', start);
  std::string_view text = source.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
  if (drop_cr && text.ends_with('\r')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> suggestion_for(std::string_view name, const std::vector<std::string>& available) {
  // A name that some hook type knows is a real variable used in the wrong kind of template, not a
  // misspelling, so no similar name is offered.
  if (is_hook_variable(name)) return std::nullopt;
  std::optional<std::string> best;
  // The comparison is strict: a score of exactly 0.7 is not enough, and on a tie the earlier
  // candidate stays.
  double best_score = 0.7;
  for (const auto& candidate : available) {
    double score = utils::jaro_winkler(name, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

void debug_event(std::string_view name, std::string message, std::vector<logging::Field> fields) {
  fields.insert(fields.begin(), logging::Field{"name", std::string(name)});
  logging::emit(logging::Event{logging::Level::Debug, kTarget, std::move(message), std::move(fields)});
}

void log_start(std::string_view source, const TemplateContext& vars, std::string_view name) {
  // Leave early so that no masking or joining is done for an event nobody receives.
  if (!logging::enabled(logging::Level::Debug, kTarget)) return;
  std::string prefix = "[template:" + std::string(name) + "] ";
  debug_event(name, prefix + "template=" + errors::debug_quote(redact_url_credentials(source)),
              {logging::Field{"template", redact_url_credentials(source)}});
  std::string entries;
  for (const auto& [key, value] : vars) {
    if (!entries.empty()) entries += ", ";
    entries += key + "=" + redact_url_credentials(value);
  }
  debug_event(name, prefix + "vars={" + entries + "}", {});
}

// Verbosity 1 prints source and result as readable blocks. From 2 on, only the result is logged
// here, because log_start has already recorded the template. At 0 nothing is shown.
void show_result(std::string_view source, std::string_view result, std::string_view name) {
  int level = logging::verbosity();
  if (level == 1) {
    std::string bold = styling::bold(name);
    std::string out = styling::info_message(bold + " source") + "\n";
    out += styling::format::format_bash_with_gutter(redact_url_credentials(source)) + "\n";
    out += styling::info_message(bold + " result") + "\n";
    out += styling::format::format_bash_with_gutter(redact_url_credentials(result)) + "\n";
    output::eprint(out);
  } else if (level >= 2 && logging::enabled(logging::Level::Debug, kTarget)) {
    debug_event(name, "[template:" + std::string(name) + "] result=" + redact_url_credentials(result), {});
  }
}

// The binary search relies on global_names() being sorted; in an unsorted list a real global could
// be missed and then reported as an undefined variable.
bool is_global(const tmpl::Environment& env, std::string_view name) {
  auto globals = env.global_names();
  return std::binary_search(globals.begin(), globals.end(), name);
}

}  // namespace

std::string redact_url_credentials(std::string_view text) { return logging::mask_secrets(text); }

TemplateExpandError shell_place_error(std::string_view name, std::string_view source, tmpl::Span placeholder,
                                      std::string_view where) {
  // Clamped because both substr and the newline count below need a start within the source.
  size_t start = std::min<size_t>(placeholder.start, source.size());
  // An end before the start gives an empty piece instead of a length that wraps around. The
  // braces, whitespace-control signs and blanks are then stripped, so "{{- branch -}}" is reported
  // as "branch".
  std::string_view text = source.substr(start, std::max(placeholder.end, placeholder.start) - placeholder.start);
  if (text.starts_with("{{")) text.remove_prefix(2);
  if (text.ends_with("}}")) text.remove_suffix(2);
  auto trim = [](char c) { return c == '-' || c == '+' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && trim(text.front())) text.remove_prefix(1);
  while (!text.empty() && trim(text.back())) text.remove_suffix(1);
  size_t line = 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + static_cast<ptrdiff_t>(start), '\n'));
  TemplateExpandError out;
  out.headline = "Failed to expand " + std::string(name) + ": cannot quote {{ " + std::string(text) + " }} " +
                 std::string(where) + " @ line " + std::to_string(line);
  out.source_line = line_of(source, line, false);
  return out;
}

TemplateExpandError expansion_error(const tmpl::TemplateError& error, std::string_view source, std::string_view name,
                                    std::vector<std::string> available) {
  TemplateExpandError out;
  // Running out of fuel gets a fixed wording; other kinds keep the engine's description.
  const std::string what =
      error.kind == tmpl::ErrorKind::OutOfFuel ? std::string(kLimitExceeded) : error.description();
  out.headline = "Failed to expand " + std::string(name) + ": " + what;
  if (error.line) {
    out.headline += " @ line " + std::to_string(*error.line);
    out.source_line = line_of(source, *error.line, false);
  }
  // The names help only with an undefined value, so for other kinds the list is dropped.
  if (error.kind == tmpl::ErrorKind::UndefinedError) out.available_vars = std::move(available);
  return out;
}

TemplateExpandError undefined_vars_error(std::string_view name, const std::vector<std::string>& undefined,
                                         std::vector<std::string> available, std::string_view source,
                                         std::optional<size_t> line) {
  TemplateExpandError out;
  std::string list;
  for (const auto& n : undefined) {
    if (!list.empty()) list += ", ";
    list += n;
  }
  out.headline = "Failed to expand " + std::string(name) + ": undefined " +
                (undefined.size() == 1 ? "variable " : "variables ") + list;
  if (line) {
    out.headline += " @ line " + std::to_string(*line);
    out.source_line = line_of(source, *line, true);
  } else if (source.find('\n') == std::string_view::npos) {
    // Without a line number, a one-line source is shown whole; a longer one gets no source line,
    // as the right one is unknown.
    out.source_line = std::string(source);
  }
  // This must come before the move below, which empties `available`.
  if (undefined.size() == 1) out.suggestion = suggestion_for(undefined.front(), available);
  out.available_vars = std::move(available);
  return out;
}

Result<std::string> expand_template(std::string_view source, const TemplateContext& vars, const ExpandMode& mode,
                                    const git::Repository& repo) {
  tmpl::Context context;
  for (const auto& [key, value] : vars) {
    // `args` becomes an object that keeps its tokens apart, so the shell formatter can quote each
    // one separately; other entries are plain strings.
    if (key == kArgsKey) context.set(key, ShellArgs::value(parse_args_tokens(value)));
    else context.set(key, tmpl::Value(value));
  }
  tmpl::Environment env = template_environment(repo);
  // Shared with the formatter, which writes the reason here during the render when a value stands
  // where it cannot be quoted. Outside shell mode it stays empty.
  auto refusal = std::make_shared<std::optional<std::string>>();
  if (mode.shell) {
    env.set_keep_trailing_newline(true);
    env.set_formatter(template_value_formatter(refusal));
  }
  // Logged before compiling, so that a template that does not parse still leaves its text and
  // variables in the log.
  if (logging::verbosity() >= 2) log_start(source, vars, mode.name);

  auto compiled = env.compile(std::string(mode.name), std::string(source));
  if (!compiled) return expand_failure(expansion_error(tmpl::template_error_of(compiled.error()), source, mode.name, {}));

  // The vars are looked up only when the template reads them, which spares other templates the
  // repository access.
  auto undeclared = compiled->undeclared_variables();
  bool mentions_vars = std::any_of(undeclared.begin(), undeclared.end(), [](const auto& v) { return v.name == "vars"; });
  if (mentions_vars) {
    if (mode.literal_vars) {
      context.set("vars", LiteralVars::value());
    } else {
      // Without a branch, `vars` is still defined, as an empty map.
      auto branch = vars.find("branch");
      context.set("vars", branch == vars.end() ? tmpl::Value::map({}) : branch_vars_value(repo, branch->second));
    }
  }

  auto rendered = compiled->render(context);
  if (rendered) {
    show_result(source, *rendered, mode.name);
    return std::move(rendered).value();
  }

  tmpl::TemplateError error = tmpl::template_error_of(rendered.error());
  // Checked first, because a refusal arrives as a general invalid operation; only the shared
  // reason and the span allow an error that names the placeholder.
  if (*refusal && error.span)
    return expand_failure(shell_place_error(mode.name, source, *error.span, **refusal));
  std::vector<std::string> available;
  for (const auto& [key, value] : vars) available.push_back(key);  // the map is sorted
  if (error.kind == tmpl::ErrorKind::UndefinedError && error.span) {
    if (auto scan = config::deprecation::scan_template_vars(source)) {
      // The culprit: the first reference at the failing piece that nothing defines.
      for (const auto& ref : scan->references) {
        // Overlap counts in either direction: the reference may lie inside the failing piece or
        // enclose it.
        tmpl::Span span{ref.start, ref.end};
        if (!span.contains(*error.span) && !error.span->contains(span)) continue;
        // Names the template binds itself, supplied variables, `vars` and engine globals cannot be
        // the culprit. If the failing piece covers `repo` and `brnch` and only `repo` was
        // supplied, `brnch` is reported.
        if (scan->bound.count(ref.name) || vars.count(ref.name) || ref.name == "vars" || is_global(env, ref.name))
          continue;
        // The move is harmless inside the loop because this path returns at once; otherwise the
        // fallback below still has the full list.
        return expand_failure(undefined_vars_error(mode.name, {ref.name}, std::move(available), source, error.line));
      }
    }
  }
  // Also reached for an undefined value whose root name is known, such as a missing key under
  // `vars`.
  return expand_failure(expansion_error(error, source, mode.name, std::move(available)));
}

}  // namespace qv::config_expansion
