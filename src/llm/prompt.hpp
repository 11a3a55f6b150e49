#pragma once
// Prompts from the built-in or configured templates: the context a caller fills, the
// template objects, and the rendering in a plain environment of the engine (none of the
// configuration templates' filters, functions or objects; undefined variables print as
// nothing).
//
//   llm::PromptContext ctx{.git_diff = diff, .git_diff_stat = stat, .branch = "feature", .repo = "app"};
//   QV_TRY(std::string prompt, llm::build_prompt(settings, llm::PromptKind::Commit, ctx));

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/sections.hpp"
#include "errors/error.hpp"
#include "tmpl/environment.hpp"
#include "tmpl/value.hpp"

namespace qv::llm {

// One commit of a squash: the first line of its message and the rest.
struct CommitDetail {
  std::string subject;
  std::string body;
  bool operator==(const CommitDetail&) const = default;
};

// A commit detail in a template: the keys `subject` and `body`; printed as its subject.
class CommitDetailValue final : public tmpl::Object {
 public:
  explicit CommitDetailValue(CommitDetail detail) : detail_(std::move(detail)) {}
  static tmpl::Value value(CommitDetail detail);

  Shape shape() const override { return Shape::Map; }
  std::string_view type_name() const override { return "CommitDetail"; }
  std::optional<tmpl::Value> get(const tmpl::Value& key) const override;
  std::vector<tmpl::Value> iterate() const override;
  void display(std::string& out) const override { out += detail_.subject; }

 private:
  CommitDetail detail_;
};

enum class PromptKind { Commit, Squash };

// What a prompt tells about a change; the caller owns the texts.
struct PromptContext {
  std::string_view git_diff{};
  std::string_view git_diff_stat{};
  std::string_view branch{};  // "HEAD" when there is none
  std::string_view repo{};
  std::span<const CommitDetail> commit_details{};        // newest first; squash prompts only
  const std::vector<std::string>* recent_commits = nullptr;  // subjects, newest first; none
  std::optional<std::string_view> target_branch{};
  std::optional<std::string_view> project_guidance{};    // the approved project fragment
};

// At most this many commit details reach a prompt (the newest, oldest first).
inline constexpr size_t kMaxCommitDetails = 200;

// The engine's environment for prompts: default filters, lenient undefined values, a bound
// on the work of one render.
tmpl::Environment prompt_environment();

// The template variables without the two guidance fragments: what a fragment sees.
tmpl::Context fragment_context(const PromptContext& ctx);

// The commit or squash prompt. A set but blank template is "Template is empty" /
// "Squash template is empty"; engine errors name "<string>" and the line.
Result<std::string> build_prompt(const config::CommitGenerationConfig& settings, PromptKind kind,
                                 const PromptContext& ctx);

// A guidance fragment rendered with the fragment context.
Result<std::string> render_prompt_template(const tmpl::Environment& env, const tmpl::Context& fragment_ctx,
                                           std::string_view fragment);

}  // namespace qv::llm
