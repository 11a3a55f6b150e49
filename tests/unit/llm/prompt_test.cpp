/*
 * Builds commit and squash prompts from settings plus a context and compares the whole rendered
 * text, so that spacing, trimming and ordering are pinned along with the content. Nearly all cases
 * go through one helper that turns a failed build into a string; the cases that need the kind of a
 * template error call the builder directly. The built-in templates are checked by size first, and
 * the expected prompts then take their fixed opening from those same templates. Small custom
 * templates expose what the context offers, how fragments are rendered and how long histories are
 * shortened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "llm/prompt.hpp"
#include "llm/templates.hpp"
#include "tmpl/error.hpp"

namespace {

using qv::config::CommitGenerationConfig;
using qv::llm::build_prompt;
using qv::llm::CommitDetail;
using qv::llm::PromptContext;
using qv::llm::PromptKind;

// Success and failure both come back as one string, so a single comparison covers either, and an
// unexpected error shows its full message in the test output.
std::string prompt_or_error(const CommitGenerationConfig& settings, PromptKind kind, const PromptContext& ctx) {
  auto p = build_prompt(settings, kind, ctx);
  return p ? *p : "ERROR " + p.error().full_message();
}

// Counts line feeds, so a last line without one would not be counted.
size_t line_count(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The fixed lines before the first tag; their bytes are pinned by the sizes below.
const std::string kHead(qv::llm::DEFAULT_TEMPLATE.substr(0, qv::llm::DEFAULT_TEMPLATE.find("{%")));

// The three built-in templates are data: their sizes pin every byte.
TEST(PromptTemplates, BuiltInTemplatesAreFixed) {
  // Editing a built-in template means updating its line count and byte count here together.
  EXPECT_EQ(line_count(qv::llm::DEFAULT_TEMPLATE), 36u);
  EXPECT_EQ(qv::llm::DEFAULT_TEMPLATE.size(), 873u);
  EXPECT_EQ(line_count(qv::llm::DEFAULT_SQUASH_TEMPLATE), 33u);
  EXPECT_EQ(qv::llm::DEFAULT_SQUASH_TEMPLATE.size(), 932u);
  EXPECT_EQ(line_count(qv::llm::DEFAULT_SUMMARY_TEMPLATE), 15u);
  EXPECT_EQ(qv::llm::DEFAULT_SUMMARY_TEMPLATE.size(), 394u);
  // The templates end with a line feed, yet the prompts expected below stop right at the closing
  // tag: rendering drops that last line feed.
  for (auto t : {qv::llm::DEFAULT_TEMPLATE, qv::llm::DEFAULT_SQUASH_TEMPLATE, qv::llm::DEFAULT_SUMMARY_TEMPLATE})
    EXPECT_TRUE(t.ends_with("</diff>\n") || t.ends_with("</context>\n"));
}

// With no guidance the two guidance blocks vanish with their tags, while the missing commit list
// leaves an empty line before the closing context tag. The diff keeps its own final line feed,
// hence the empty line before its closing tag, and the diffstat keeps its leading space.
TEST(PromptTemplates, CommitPromptWithoutGuidanceOrRecentCommits) {
  PromptContext ctx{.git_diff = "diff --git a/a b/a\n+x\n", .git_diff_stat = " a | 1 +", .branch = "feature", .repo = "app"};
  EXPECT_EQ(prompt_or_error({}, PromptKind::Commit, ctx),
            kHead +
                "\n<diffstat>\n a | 1 +\n</diffstat>\n\n<diff>\ndiff --git a/a b/a\n+x\n\n</diff>\n\n<context>\nBranch: "
                "feature\n\n</context>");
}

TEST(PromptTemplates, CommitPromptWithGuidanceAndRecentCommits) {
  // Passed by address below, so the list has to outlive the prompt build.
  std::vector<std::string> recent{"a", "b"};
  CommitGenerationConfig settings;
  // The leading spaces and the final line feed are both missing from the expected guidance block:
  // the fragment is trimmed before it is inserted.
  settings.template_append = "  - Use conventional commits\n";
  PromptContext ctx{.git_diff = "D",
                    .git_diff_stat = "S",
                    .branch = "main",
                    .repo = "app",
                    .recent_commits = &recent,
                    .project_guidance = std::string_view("Mention {{ branch }} in {{ repo }}\n")};
  // The project guidance is itself rendered as a template, so its branch and repo tags arrive
  // filled in, as "Mention main in app".
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Commit, ctx),
            kHead +
                "\n<user-guidance>\n- Use conventional commits\n</user-guidance>\n\n<project-guidance>\nMention main in "
                "app\n</project-guidance>\n\n<diffstat>\nS\n</diffstat>\n\n<diff>\nD\n</diff>\n\n<context>\nBranch: "
                "main\n<recent_commits>\n- a\n- b\n</recent_commits>\n</context>");
}

TEST(PromptTemplates, FragmentsSeeTheContextButNotEachOther) {
  CommitGenerationConfig settings;
  settings.template_ = std::string("[{{ user_guidance }}|{{ project_guidance }}]");
  settings.template_append = "{{ git_diff_stat }}/{{ user_guidance }}/{{ project_guidance }}/{{ nothing }}";
  PromptContext ctx{.git_diff = "D", .git_diff_stat = "S", .branch = "b", .repo = "r",
                    .project_guidance = std::string_view("{{ branch }}{{ target_branch }}{{ recent_commits }}")};
  // The user fragment gives "S" and then three slashes, because both guidance names and the
  // unknown name render as nothing. The project fragment gives "b", nothing for the unset target
  // branch, and "[]" because absent recent commits still appear as an empty list.
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Commit, ctx), "[S///|b[]]");
  // A blank fragment counts as none; an empty project fragment renders to nothing.
  settings.template_append = " \n ";
  ctx.project_guidance = std::string_view("");
  // Both names stay usable in the template and print as empty text.
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Commit, ctx), "[|]");
}

TEST(PromptTemplates, SquashPromptListsTheCommitsOldestFirst) {
  // The context takes the commits newest first and the prompt reverses them. The default template
  // shows subjects only, and an empty subject still gets its bare bullet.
  std::vector<CommitDetail> details{{"third", "body 3"}, {"second", ""}, {"", ""}};
  PromptContext ctx{.git_diff = "D", .git_diff_stat = "S", .branch = "feature", .repo = "app",
                    .commit_details = details, .target_branch = std::string_view("main")};
  // As with the commit head, the fixed text runs up to the first template tag.
  std::string head = std::string(qv::llm::DEFAULT_SQUASH_TEMPLATE.substr(0, qv::llm::DEFAULT_SQUASH_TEMPLATE.find("{%")));
  EXPECT_EQ(prompt_or_error({}, PromptKind::Squash, ctx),
            head + "\n<commits branch=\"feature\" target=\"main\">\n- \n- second\n- third\n</commits>\n\n<diffstat>\nS\n"
                   "</diffstat>\n\n<diff>\nD\n</diff>");
  // Without a target the attribute is empty.
  ctx.target_branch.reset();
  EXPECT_NE(prompt_or_error({}, PromptKind::Squash, ctx).find("<commits branch=\"feature\" target=\"\">"), std::string::npos);
}

TEST(PromptTemplates, SquashPromptsShowTheNewestTwoHundredCommits) {
  std::vector<CommitDetail> details;
  // Filled from c201 down to c1, since the newest commit has to come first.
  for (int i = 201; i >= 1; --i) details.push_back({fmt::format("c{}", i), fmt::format("body {}", i)});
  CommitGenerationConfig settings;
  // Printing a detail directly gives its subject, although it is also a map with a body key.
  settings.squash_template = "{% for d in commit_details %}{{ d }}|{{ d.body }};{% endfor %}";
  PromptContext ctx{.branch = "b", .repo = "r", .commit_details = details};
  // Of 201 commits only c1, the oldest, falls out. The note takes its place at the front as an
  // entry of its own with an empty body, which explains the "|;" after it.
  std::string expected = "... (1 earlier commits omitted)|;";
  for (int i = 2; i <= 201; ++i) expected += fmt::format("c{}|body {};", i, i);
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Squash, ctx), expected);
  // Cuts c1 from the end, leaving exactly 200 entries: the limit itself adds no note.
  details.resize(200);
  expected.clear();
  for (int i = 2; i <= 201; ++i) expected += fmt::format("c{}|body {};", i, i);
  // Set again after the resize so that the context describes the shortened list.
  ctx.commit_details = details;
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Squash, ctx), expected);
  // A detail is a map of its two keys, in order.
  settings.squash_template = "{% for d in commit_details %}{% for k in d %}{{ k }}={{ d[k] }} {% endfor %}{% endfor %}";
  details.resize(1);
  ctx.commit_details = details;
  // Only the newest commit, c201, is left. The space at the end comes from the loop body, which
  // writes one after each key.
  EXPECT_EQ(prompt_or_error(settings, PromptKind::Squash, ctx), "subject=c201 body=body 201 ");
}

TEST(PromptTemplates, TemplateErrors) {
  struct Row {
    std::optional<std::string> commit, squash;
    PromptKind kind;
    std::string error;
  };
  // A template that is set but blank is an error and does not fall back to the built-in one; only
  // an unset template does that.
  for (const auto& r : std::vector<Row>{
           {"", std::nullopt, PromptKind::Commit, "ERROR Template is empty"},
           {" \n\t ", std::nullopt, PromptKind::Commit, "ERROR Template is empty"},
           {std::nullopt, "\n", PromptKind::Squash, "ERROR Squash template is empty"},
           {std::nullopt, "", PromptKind::Squash, "ERROR Squash template is empty"},
       }) {
    CommitGenerationConfig settings;
    settings.template_ = r.commit;
    settings.squash_template = r.squash;
    EXPECT_EQ(prompt_or_error(settings, r.kind, {}), r.error);
  }
  CommitGenerationConfig bad;
  bad.template_ = "line\n{% if %}";
  auto syntax = build_prompt(bad, PromptKind::Commit, {});
  ASSERT_FALSE(syntax.ok());
  // Looks up the typed error, so the kind, template name and line are checked without depending on
  // the message wording.
  const auto* e = syntax.error().find<qv::tmpl::TemplateError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, qv::tmpl::ErrorKind::SyntaxError);
  EXPECT_EQ(e->name, "<string>");
  // The faulty tag follows one line feed, and lines count from 1.
  EXPECT_EQ(e->line, 2u);
  // The configuration templates' own filters are not there.
  bad.template_ = "{{ branch | sanitize }}";
  auto unknown = build_prompt(bad, PromptKind::Commit, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().find<qv::tmpl::TemplateError>()->kind, qv::tmpl::ErrorKind::UnknownFilter);
  // An error in a fragment is the prompt's error.
  CommitGenerationConfig fragment;
  // The main template stays the built-in one here, so the unfinished expression in the fragment is
  // what fails.
  fragment.template_append = "{{ 1 + }}";
  EXPECT_FALSE(build_prompt(fragment, PromptKind::Commit, {}).ok());
  // A template that runs away is stopped.
  CommitGenerationConfig runaway;
  // Two nested loops of 10000 make 100 million passes with empty bodies. The limit therefore has
  // to count loop steps and not just output, which stays empty.
  runaway.template_ = "{% for i in range(10000) %}{% for j in range(10000) %}{% endfor %}{% endfor %}";
  auto stopped = build_prompt(runaway, PromptKind::Commit, {});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().find<qv::tmpl::TemplateError>()->kind, qv::tmpl::ErrorKind::OutOfFuel);
}

}  // namespace
