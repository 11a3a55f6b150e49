/*
 * Expands one template with the variables a hook would get in the current worktree and prints the
 * result. The repository, the user config, the worktree root and the hook context are obtained in
 * that order, and a failure in one returns before anything is expanded. The verbose listing goes
 * to stderr and the result to stdout, so a captured substitution holds the result alone.
 */
#include "commands/step/eval/eval.hpp"

#include <fmt/format.h>

#include "config_expansion/context.hpp"
#include "config_expansion/expand.hpp"
#include "git/recover.hpp"
#include "git/repository/repository.hpp"
#include "hooks/context.hpp"
#include "logging/logging.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"

namespace qv::commands::step::eval {

namespace {

// What -v shows of the context, in this order.
const std::vector<std::string>& shown_vars() {
  static const std::vector<std::string> names(std::begin(qv::config_expansion::kCommonVars),
                                              std::end(qv::config_expansion::kCommonVars));
  return names;
}

}  // namespace

Result<void> handle_eval(const std::string& template_text, cli::OutputFormat format) {
  QV_TRY(auto repo, git::recover::current_or_recovered());
  auto user = qv::config::UserConfig::load();
  if (!user) return std::move(user).error().context("Failed to load config");
  auto worktree = repo.current_worktree();
  QV_TRY(auto root, worktree.root_checked());
  hooks::CommitContext ctx{repo, worktree.branch(), root, &*user};
  QV_TRY(auto context, hooks::build_hook_context(ctx, {}));
  qv::config_expansion::TemplateContext vars(context.begin(), context.end());

  bool verbose = logging::verbosity() >= 1;
  if (verbose) {
    output::eprintln(styling::info_message(fmt::format("{} template variables:", styling::bold("eval"))));
    // The listing is printed before the expansion, so a template that fails to expand still has
    // its variables shown.
    output::eprintln(
        styling::format::format_with_gutter(qv::config_expansion::format_template_vars(shown_vars(), vars, std::nullopt)));
  }
  QV_TRY(auto result, qv::config_expansion::expand_template(template_text, vars, {.name = "eval"}, repo));
  if (verbose) output::eprintln("");

  // The write's own outcome is returned, so a failed JSON print fails the command.
  if (format == cli::OutputFormat::Json) {
    output::json::Json doc;
    doc["name"] = "eval";
    doc["template"] = template_text;
    doc["result"] = result;
    return output::json::print_json(doc);
  }
  output::println(result);
  return ok();
}

}  // namespace qv::commands::step::eval
