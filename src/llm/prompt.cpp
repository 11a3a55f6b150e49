/*
 * Renders commit and squash prompts from a configured or built-in template. `build_prompt` picks
 * the template and compiles it, fills the variables from the context, renders the two guidance
 * fragments with those variables, then adds the results and renders the whole. All three renders
 * use one environment, in which undefined variables print as nothing and the work is bounded by
 * fuel.
 */
#include "llm/prompt.hpp"

#include <fmt/format.h>

#include "git/error.hpp"
#include "llm/templates.hpp"
#include "utils/text.hpp"

namespace qv::llm {

namespace {

// A prompt may render a diff of 100000 bytes twice and loop over 200 commits; anything far
// beyond that is a template that runs away.
constexpr uint64_t kPromptFuel = 1'000'000;

constexpr std::string_view kTemplateName = "<string>";

// A null pointer gives an empty list, which a template's `if` treats as false.
tmpl::Value text_list(const std::vector<std::string>* items) {
  std::vector<tmpl::Value> values;
  if (items)
    for (const auto& s : *items) values.emplace_back(s);
  return tmpl::Value::list(std::move(values));
}

// The newest details, oldest first, below a note on the older ones.
tmpl::Value commit_detail_list(std::span<const CommitDetail> details) {
  std::vector<tmpl::Value> values;
  // With 203 details the list starts with "... (3 earlier commits omitted)", followed by indexes
  // 199 down to 0. The note is itself a detail with an empty body, so a template loop can print it
  // like any other entry.
  if (details.size() > kMaxCommitDetails)
    values.push_back(CommitDetailValue::value(
        {fmt::format("... ({} earlier commits omitted)", details.size() - kMaxCommitDetails), ""}));
  size_t shown = std::min(details.size(), kMaxCommitDetails);
  for (size_t i = shown; i-- > 0;) values.push_back(CommitDetailValue::value(details[i]));
  return tmpl::Value::list(std::move(values));
}

}  // namespace

tmpl::Value CommitDetailValue::value(CommitDetail detail) {
  return tmpl::Value::object(std::make_shared<const CommitDetailValue>(std::move(detail)));
}

std::optional<tmpl::Value> CommitDetailValue::get(const tmpl::Value& key) const {
  if (!key.is_string()) return std::nullopt;
  if (key.str() == "subject") return tmpl::Value(detail_.subject);
  if (key.str() == "body") return tmpl::Value(detail_.body);
  return std::nullopt;
}

// Yields the keys, not the texts; keep them in step with the names `get` answers to.
std::vector<tmpl::Value> CommitDetailValue::iterate() const { return {tmpl::Value("subject"), tmpl::Value("body")}; }

tmpl::Environment prompt_environment() {
  tmpl::Environment env;
  env.set_undefined_behavior(tmpl::UndefinedBehavior::Lenient);
  env.set_fuel(kPromptFuel);
  return env;
}

tmpl::Context fragment_context(const PromptContext& ctx) {
  tmpl::Context vars;
  vars.set("git_diff", tmpl::Value(ctx.git_diff));
  vars.set("git_diff_stat", tmpl::Value(ctx.git_diff_stat));
  vars.set("branch", tmpl::Value(ctx.branch));
  vars.set("recent_commits", text_list(ctx.recent_commits));
  vars.set("repo", tmpl::Value(ctx.repo));
  vars.set("commit_details", commit_detail_list(ctx.commit_details));
  // A missing target is set to an empty string, so it prints as nothing and tests as false.
  vars.set("target_branch", tmpl::Value(ctx.target_branch.value_or("")));
  return vars;
}

Result<std::string> render_prompt_template(const tmpl::Environment& env, const tmpl::Context& fragment_ctx,
                                           std::string_view fragment) {
  QV_TRY(auto compiled, env.compile(std::string(kTemplateName), std::string(fragment)));
  return compiled.render(fragment_ctx);
}

Result<std::string> build_prompt(const config::CommitGenerationConfig& settings, PromptKind kind,
                                 const PromptContext& ctx) {
  const bool squash = kind == PromptKind::Squash;
  const auto& configured = squash ? settings.squash_template : settings.template_;
  // Only an unset template falls back to the built-in one. A template that is set but blank is
  // still chosen here and then rejected below.
  std::string_view text = configured ? std::string_view(*configured) : squash ? DEFAULT_SQUASH_TEMPLATE : DEFAULT_TEMPLATE;
  if (utils::trim_unicode(text).empty())
    return Error::of(git::GitError(git::GitError::Other{squash ? "Squash template is empty" : "Template is empty"}));

  tmpl::Environment env = prompt_environment();
  // Compiled before the fragments, so a syntax error in the main template is reported ahead of any
  // error in the guidance.
  QV_TRY(auto compiled, env.compile(std::string(kTemplateName), std::string(text)));
  tmpl::Context vars = fragment_context(ctx);
  std::string user_guidance, project_guidance;
  if (settings.template_append) {
    std::string_view fragment = utils::trim_unicode(*settings.template_append);
    // Blank appended text leaves the guidance empty, and the built-in templates then leave out its
    // whole block.
    if (!fragment.empty()) {
      QV_TRY(user_guidance, render_prompt_template(env, vars, fragment));
    }
  }
  if (ctx.project_guidance) {
    QV_TRY(project_guidance, render_prompt_template(env, vars, *ctx.project_guidance));
  }
  // Set only after both fragments are rendered, so neither fragment can see the other. They go in
  // as plain values: braces left in rendered guidance are printed, not evaluated again.
  vars.set("user_guidance", tmpl::Value(std::move(user_guidance)));
  vars.set("project_guidance", tmpl::Value(std::move(project_guidance)));
  return compiled.render(vars);
}

}  // namespace qv::llm
