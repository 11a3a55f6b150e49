/*
 * Checks and expands the templates of a switch's program and its arguments, each text on its own
 * and under a label for its kind. The check works from a scope of known variables and needs no
 * worktree path, while the expansion takes its values from a hook context built for the worktree.
 * Both stop at the first failure.
 */
#include "commands/switch/execute.hpp"

#include "config_expansion/checks.hpp"
#include "config_expansion/context.hpp"
#include "config_expansion/expand.hpp"

namespace qv::commands::switch_ {

namespace expansion = config_expansion;

Result<void> check_execute_templates(const git::Repository& repo, const std::string& execute,
                                     const std::vector<std::string>& execute_args) {
  auto scope = expansion::TemplateScope::execute();
  QV_TRY_VOID(expansion::validate_scope_template(execute, scope, repo, kExecuteCommandLabel));
  for (const auto& arg : execute_args)
    QV_TRY_VOID(expansion::validate_scope_template(arg, scope, repo, kExecuteArgumentLabel));
  return ok();
}

Result<std::vector<std::string>> expand_execute(const git::Repository& repo, const config::UserConfig& config,
                                                const std::optional<std::string>& branch,
                                                const std::filesystem::path& worktree_path, bool yes,
                                                const qv::hooks::VarPairs& vars, const std::string& execute,
                                                const std::vector<std::string>& execute_args) {
  // Names from the program and from the arguments go into one set, so a single context is built
  // and serves every text.
  expansion::NameSet referenced = expansion::referenced_vars(execute);
  for (const auto& arg : execute_args) referenced.merge(expansion::referenced_vars(arg));
  qv::hooks::CommitContext ctx{.repo = repo, .branch = branch, .worktree_path = worktree_path, .config = &config};
  ctx.yes = yes;
  QV_TRY(qv::hooks::HookContext context, qv::hooks::build_hook_context(ctx, vars, referenced));
  expansion::TemplateContext values(context.begin(), context.end());
  std::vector<std::string> line;
  // One more than the arguments, for the program: two arguments give a line of three.
  line.reserve(execute_args.size() + 1);
  QV_TRY(std::string program,
         expansion::expand_template(execute, values, expansion::ExpandMode{.name = kExecuteCommandLabel}, repo));
  line.push_back(std::move(program));
  for (const auto& arg : execute_args) {
    QV_TRY(std::string expanded,
           expansion::expand_template(arg, values, expansion::ExpandMode{.name = kExecuteArgumentLabel}, repo));
    // An argument that expands to nothing is still pushed, so the later ones keep their positions.
    line.push_back(std::move(expanded));
  }
  return line;
}

}  // namespace qv::commands::switch_
