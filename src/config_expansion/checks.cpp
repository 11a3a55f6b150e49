#include "config_expansion/checks.hpp"

#include <algorithm>

#include "config_expansion/environment.hpp"
#include "config_expansion/objects.hpp"
#include "config_expansion/shell_context.hpp"
#include "utils/text.hpp"

namespace qv::config_expansion {

namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  // std::unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Error engine_failure(const Error& error, std::string_view source, std::string_view name,
                     std::vector<std::string> available) {
  // Recovers the engine's own error from the general one, then rebuilds it with the template's
  // source and label. An empty available list means the caller has no names to suggest.
  return expand_failure(expansion_error(tmpl::template_error_of(error), source, name, std::move(available)));
}

// The root names the template reads that are neither allowed nor globals, sorted.
std::vector<std::string> unknown_names(const tmpl::Template& compiled, const tmpl::Environment& env,
                                       const std::vector<std::string>& allowed) {
  // The binary search below needs this list sorted. The allowed list is searched linearly, so
  // callers may pass it in any order.
  auto globals = env.global_names();
  std::vector<std::string> out;
  for (const auto& var : compiled.undeclared_variables()) {
    if (std::find(allowed.begin(), allowed.end(), var.name) != allowed.end()) continue;
    if (std::binary_search(globals.begin(), globals.end(), var.name)) continue;
    out.push_back(var.name);
  }
  return out;  // undeclared_variables is sorted by name
}

// Follows the literal text and the output tags of a template in order, as if every tag
// printed a plain word, and keeps the first tag that stands where no quoting is sound.
class ShellPlaceScan final : public tmpl::ReferenceVisitor {
 public:
  // Expressions and bindings print nothing by themselves, so only literal text and output tags
  // move the scanner.
  void variable(std::string_view, tmpl::Span) override {}
  void bind(std::string_view) override {}
  void text(std::string_view text) override {
    if (!refused_) scanner_.feed(text);
  }
  void output(const tmpl::OutputTag& tag) override {
    if (refused_) return;
    ShellPlace place = scanner_.place();
    if (!place.quoting) {
      refused_.emplace(tag.span, place.refusal);
      return;
    }
    // Feeding a word keeps the scanner in step: in a{{ x }}b the b continues a word instead of
    // starting one.
    scanner_.feed(kPlaceholder);
  }
  const std::optional<std::pair<tmpl::Span, std::string_view>>& refused() const { return refused_; }

 private:
  ShellContextScanner scanner_;
  // Empty while no tag has been refused. Once set, both text and output return at once, so a later
  // tag cannot replace the first one.
  std::optional<std::pair<tmpl::Span, std::string_view>> refused_;
};

}  // namespace

Result<void> check_shell_quoting(std::string_view source, std::string_view name) {
  // Built once, on the first call, and shared by later calls. Keeping the trailing newline hands
  // the walk the literal text as it stands in the source.
  static const tmpl::Environment shell = [] {
    tmpl::Environment env;
    env.set_keep_trailing_newline(true);
    return env;
  }();
  auto compiled = shell.compile(std::string(name), std::string(source));
  if (!compiled) return engine_failure(compiled.error(), source, name, {});
  ShellPlaceScan scan;
  // The walk goes over the template rather than a rendering, so a tag inside a condition is judged
  // whatever the condition would give.
  compiled->walk_references(scan);
  if (const auto& refused = scan.refused())
    return expand_failure(shell_place_error(name, source, refused->first, refused->second));
  return {};
}

Result<void> check_template_syntax(std::string_view source, std::string_view name) {
  static const tmpl::Environment plain;
  // Nothing is rendered or compared with a list, so a template that reads an unknown variable
  // still passes here.
  auto compiled = plain.compile(std::string(name), std::string(source));
  if (!compiled) return engine_failure(compiled.error(), source, name, {});
  return {};
}

Result<void> validate_scope_template(std::string_view source, TemplateScope scope, const git::Repository& repo,
                                     std::string_view name) {
  auto known = known_template_vars(scope);
  tmpl::Context context;
  // The args key gets no plain word, because it is set below with a value of its own type, and
  // only for a hook scope.
  for (const auto& n : known)
    if (n != kArgsKey) context.set(n, tmpl::Value(kPlaceholder));
  context.set("vars", tmpl::Value::map({}));
  if (scope.hook) context.set(std::string(kArgsKey), ShellArgs::value({}));

  tmpl::Environment env = template_environment(repo);
  auto compiled = env.compile(std::string(name), std::string(source));
  if (!compiled) return engine_failure(compiled.error(), source, name, {});

  // vars is accepted as a root name but not added to the names suggested in errors, which come
  // from the scope's list alone.
  std::vector<std::string> allowed = known;
  allowed.emplace_back("vars");
  auto available = sorted_unique(known);
  // Runs before the render because it sees names the render may skip: a misspelt name inside an if
  // whose condition is false would render without error. It also reports the unknown names
  // together. Moving available here is sound since that path returns, leaving it intact for the
  // render failure below.
  if (auto unknown = unknown_names(*compiled, env, allowed); !unknown.empty())
    return expand_failure(undefined_vars_error(name, unknown, std::move(available), source, std::nullopt));

  auto rendered = compiled->render(context);
  if (!rendered) return engine_failure(rendered.error(), source, name, std::move(available));
  return {};
}

Result<void> validate_template_vars(std::string_view source, const git::Repository& repo, std::string_view name) {
  tmpl::Environment env = template_environment(repo);
  auto compiled = env.compile(std::string(name), std::string(source));
  if (!compiled) return engine_failure(compiled.error(), source, name, {});

  // The accepted roots are fixed here instead of coming from a scope. The suggestions spell out
  // git.branch.<key> and vars.<key>, because the keys below those two roots cannot be listed in
  // advance.
  if (auto unknown = unknown_names(*compiled, env, {"branch", "worktree_path", "worktree_name", "vars", "git"});
      !unknown.empty())
    return expand_failure(undefined_vars_error(
        name, unknown, {"branch", "git.branch.<key>", "vars.<key>", "worktree_name", "worktree_path"}, source,
        std::nullopt));

  tmpl::Context context;
  for (const char* n : {"branch", "worktree_path", "worktree_name"}) context.set(n, tmpl::Value(kPlaceholder));
  context.set("vars", AnyKeyVars::value());
  tmpl::Map git;
  // git holds branch and nothing else, so git.branch.jira finds its parent while another member of
  // git is undefined.
  git.set(tmpl::Value("branch"), AnyKeyVars::value());
  context.set("git", tmpl::Value::map(std::move(git)));
  auto rendered = compiled->render(context);
  // The root names have already passed, so a value that is undefined now lies deeper or comes out
  // of an expression, which depends on real data. Such an error is let through; other kinds are
  // still reported. The kind is read only after the render is known to have failed.
  if (!rendered && tmpl::template_error_of(rendered.error()).kind != tmpl::ErrorKind::UndefinedError)
    return engine_failure(rendered.error(), source, name, {"branch", "worktree_name", "worktree_path"});
  return {};
}

std::string hook_command_label(errors::HookType type, errors::HookSource source, const config::CommandEntry& command) {
  std::string label(errors::display_name(type));
  label += ' ';
  // A type shown as pre-merge and a source shown as user give "pre-merge user hook" for a command
  // without a name; a named one gets the scoped label after the type instead.
  if (command.name) return label + utils::scoped_label(errors::display_name(source), *command.name);
  return label + std::string(errors::display_name(source)) + " hook";
}

Result<NameSet> referenced_vars_of_commands(const config::CommandConfig& commands,
                                            const std::function<std::string(const config::CommandEntry&)>& label_of) {
  static const tmpl::Environment plain;
  // The union over all steps and commands, so a name read by several appears once. It is returned
  // only if every command passes; the first failure drops what was gathered.
  NameSet out;
  for (const auto& step : commands.steps) {
    for (const auto& command : step.commands()) {
      auto compiled = plain.compile("<string>", command.template_);
      if (!compiled) return engine_failure(compiled.error(), command.template_, label_of(command), {});
      // Compiles the template again in the other environment, so the names below are taken only
      // from a command whose tags all stand where quoting works.
      QV_TRY_VOID(check_shell_quoting(command.template_, label_of(command)));
      // Names of engine globals are not filtered out here, unlike in unknown_names, so a caller
      // may find them in the set.
      for (auto& var : compiled->undeclared_variables()) out.insert(std::move(var.name));
    }
  }
  return out;
}

Result<NameSet> referenced_vars_of_alias_commands(const config::CommandConfig& commands, std::string_view alias) {
  // The label ignores the command, so an error in any step of the alias is reported under the
  // alias's name.
  return referenced_vars_of_commands(commands, [&](const config::CommandEntry&) { return std::string(alias); });
}

}  // namespace qv::config_expansion
