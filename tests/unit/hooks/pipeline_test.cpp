/*
 * Checks the JSON form of a hook pipeline: what PipelineSpec::serialize writes, and what
 * PipelineSpec::deserialize accepts and rejects. A spec holds the worktree, branch, hook type and
 * source, followed by ordered steps that are either one command or a group of concurrent ones. The
 * round-trip tests build specs in memory, write them, read them back and compare for equality. The
 * reader tests feed hand-written JSON instead, so they can cover forms that the writer does not
 * produce.
 */
#include "hooks/pipeline.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::hooks {
namespace {

// Builds a command whose label, template name and context agree with its name. Without a name, the
// context has no `hook_name` key and the label is just "user". The name is copied and not moved
// because the later lines still read it.
PreparedCommand command(std::optional<std::string> name, std::string tmpl) {
  PreparedCommand c;
  c.name = name;
  c.template_ = std::move(tmpl);
  c.context = {{"branch", "feature"}, {"hook_type", "post-start"}, {"args", "[]"}};
  if (name) c.context["hook_name"] = *name;
  c.template_name = name ? "post-start user:" + *name : "post-start user hook";
  c.label = name ? "user:" + *name : "user";
  return c;
}

// Covers both kinds of step: a single command first, then a group of two. One template contains {{
// port }}, which has to come through as plain text.
PipelineSpec two_step_spec() {
  PipelineSpec spec;
  spec.worktree_path = "/work/repo.feature";
  spec.branch = "feature";
  spec.hook_type = HookType::PostStart;
  spec.source = HookSource::User;
  spec.steps.push_back(PipelineStep{PipelineStep::Single{command("install", "npm ci")}});
  spec.steps.push_back(PipelineStep{PipelineStep::Concurrent{
      {command("build", "npm run build"), command("server", "npm run dev -- --port {{ port }}")}}});
  return spec;
}

std::string error_of(const Result<PipelineSpec>& r) { return r ? std::string("(read)") : r.error().full_message(); }

TEST(PipelineSpecJson, WrittenCompactInFieldOrderAndReadBack) {
  PipelineSpec spec = two_step_spec();
  auto text = spec.serialize();
  ASSERT_TRUE(text);
  // Compact output has no space after a colon or comma. The two searches work on the whole text,
  // so the sample commands must not contain these sequences themselves.
  EXPECT_EQ(text->find("\": "), std::string::npos);
  EXPECT_EQ(text->find(", \""), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // Comparing one long prefix fixes the order of the fields as well as their values, down to the
  // start of the first command's context.
  EXPECT_TRUE(text->starts_with(
      R"({"worktree_path":"/work/repo.feature","branch":"feature","hook_type":"post-start","source":"user","steps":[{"Single":{"name":"install","template":"npm ci","context":{)"))
      << *text;
  // The label comes last: the first closing brace ends the command and the second ends the object
  // that names the step kind.
  EXPECT_NE(text->find(R"("template_name":"post-start user:install","label":"user:install"}})"), std::string::npos);
  EXPECT_NE(text->find(R"({"Concurrent":[{"name":"build")"), std::string::npos);
  auto back = PipelineSpec::deserialize(*text);
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(*back, spec);
}

TEST(PipelineSpecJson, UnnamedCommandsAndHostileTexts) {
  PipelineSpec spec;
  // The path, branch and template carry quotes, backslashes, shell syntax, line breaks and a
  // control character. All of it is data to the JSON writer and must come back unchanged.
  spec.worktree_path = "/tmp/with \"quotes\" and \\ back";
  spec.branch = "a$(touch${IFS}pwned)`x`'\"";
  spec.hook_type = HookType::PostRemove;
  spec.source = HookSource::Project;
  PreparedCommand c = command(std::nullopt, "echo \"{{ branch }}\"\nline two\t\x01");
  c.context["branch"] = spec.branch;
  spec.steps.push_back(PipelineStep{PipelineStep::Single{c}});
  auto text = spec.serialize();
  ASSERT_TRUE(text);
  // An absent name is written as an explicit null, not left out.
  EXPECT_NE(text->find(R"("name":null)"), std::string::npos);
  auto back = PipelineSpec::deserialize(*text);
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(*back, spec);
}

TEST(PipelineSpecJson, PathThatIsNotUtf8CannotBeWritten) {
  PipelineSpec spec = two_step_spec();
  // The byte 0xff cannot occur in UTF-8, and JSON text has no way to carry it as it is. Writing
  // must fail with an error, since a replaced character would name a different path.
  spec.worktree_path = std::string("/tmp/bad\xff");
  auto text = spec.serialize();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_message(), "path contains invalid UTF-8 characters");
}

constexpr std::string_view kCommand =
    R"({"name":"x","template":"t","context":{"a":"1"},"template_name":"post-start user:x","label":"user:x"})";

// The hook type and the steps are inserted as raw JSON, so callers supply the quotes themselves
// and can also pass a number or an object. The extra text goes just before the closing brace and
// has to start with its own comma.
std::string spec_with(std::string_view hook_type, std::string_view steps, std::string_view extra = "") {
  return std::string(R"({"worktree_path":"/w","branch":"b","hook_type":)") + std::string(hook_type) +
         R"(,"source":"user","steps":)" + std::string(steps) + std::string(extra) + "}";
}

TEST(PipelineSpecJson, ReaderRules) {
  // The older names read as the start hooks and are written under the current ones.
  auto old = PipelineSpec::deserialize(spec_with(R"("post-create")", "[]"));
  ASSERT_TRUE(old) << error_of(old);
  EXPECT_EQ(old->hook_type, HookType::PostStart);
  // Reading maps `post-create` to the same value as `post-start`, so the spelling is lost and
  // writing gives the current name.
  EXPECT_NE(old->serialize()->find(R"("hook_type":"post-start")"), std::string::npos);
  // The hook type and the source are words: a JSON string and nothing else.
  EXPECT_EQ(error_of(PipelineSpec::deserialize(spec_with(R"({"pre-create": null})", "[]"))),
            "invalid type: a map, expected enum HookType");
  EXPECT_EQ(error_of(PipelineSpec::deserialize(spec_with("3", "[]"))), "invalid type: an integer, expected enum HookType");
  EXPECT_EQ(error_of(PipelineSpec::deserialize(
                R"({"worktree_path":"/w","branch":"b","hook_type":"post-start","source":{"user":null},"steps":[]})")),
            "invalid type: a map, expected enum HookSource");
  EXPECT_EQ(error_of(PipelineSpec::deserialize(
                R"({"worktree_path":"/w","branch":"b","hook_type":"post-start","source":"Project","steps":[]})")),
            "unknown variant `Project`, expected `user` or `project`");
  // Step kinds are matched by exact case: `single` is refused although `Single` exists.
  EXPECT_EQ(error_of(PipelineSpec::deserialize(spec_with("\"post-start\"", R"([{"single":{}}])"))),
            "unknown variant `single`, expected `Single` or `Concurrent`");
  EXPECT_EQ(error_of(PipelineSpec::deserialize(spec_with("\"post-start\"", "[7]"))),
            "invalid type: an integer, expected enum PipelineStep");
  // Tabs, line feeds, carriage returns and spaces are placed around the words of the hook type and
  // source, which must not affect how they are recognised.
  auto spaced = PipelineSpec::deserialize(
      "{\"worktree_path\":\"/w\",\"branch\":\"b\",\"hook_type\": \t\n \"pre-merge\",\"source\":\r\n\"project\",\"steps\":[]}");
  ASSERT_TRUE(spaced) << error_of(spaced);
  EXPECT_EQ(spaced->hook_type, HookType::PreMerge);
  EXPECT_EQ(spaced->source, HookSource::Project);

  // A future key is skipped with its value; white space between tokens is fine.
  auto extra = PipelineSpec::deserialize(spec_with("\"pre-merge\"", "[ ]", R"(, "future": {"x": [1, {"y": 2}]} )"));
  ASSERT_TRUE(extra) << error_of(extra);

  // `name` missing or null is an absent name.
  std::string no_name = std::string(kCommand);
  // Cuts the leading {"name":"x", and puts the brace back, so the command starts at
  // {"template":"t" and has no `name` key at all.
  no_name.replace(0, std::string(R"({"name":"x",)").size(), "{");
  auto absent = PipelineSpec::deserialize(spec_with("\"post-start\"", "[{\"Single\":" + no_name + "}]"));
  ASSERT_TRUE(absent) << error_of(absent);
  EXPECT_FALSE(std::get<PipelineStep::Single>(absent->steps[0].step).command.name);

  // Later duplicates win in the free map `context`.
  auto dup_context = PipelineSpec::deserialize(spec_with(
      "\"post-start\"",
      R"([{"Single":{"template":"t","context":{"a":"1","a":"2"},"template_name":"n","label":"l"}}])"));
  ASSERT_TRUE(dup_context) << error_of(dup_context);
  EXPECT_EQ(std::get<PipelineStep::Single>(dup_context->steps[0].step).command.context.at("a"), "2");

  // The array form of both records.
  auto arrays = PipelineSpec::deserialize(
      R"(["/w","b","post-merge","project",[{"Concurrent":[[null,"t",{},"n","l"]]}]])");
  ASSERT_TRUE(arrays) << error_of(arrays);
  EXPECT_EQ(arrays->source, HookSource::Project);
  EXPECT_EQ(std::get<PipelineStep::Concurrent>(arrays->steps[0].step).commands.size(), 1u);

  // Each row breaks one rule: a missing or repeated field, a wrong kind of value, an unknown word,
  // a wrong array length, or text after the end. `context` takes only strings, so both a number
  // and null are refused there, although null is accepted for `name`.
  struct Case {
    std::string text;
    std::string error;
  } failures[] = {
      {R"({"worktree_path":"/w","branch":"b","hook_type":"post-start","source":"user"})", "missing field `steps`"},
      {spec_with("\"post-start\"", R"([{"Single":{"template":"t","context":{},"label":"l"}}])"),
       "missing field `template_name`"},
      {spec_with("\"post-start\"", "[]", R"(,"branch":"c")"), "duplicate field `branch`"},
      {spec_with("\"post-start\"", R"(["Single"])"), "invalid type: unit variant"},
      {spec_with("\"post-start\"", R"([{"Serial":{}}])"), "unknown variant `Serial`, expected `Single` or `Concurrent`"},
      {spec_with("\"post-start\"",
                 R"([{"Single":{"template":"t","context":{"a":1},"template_name":"n","label":"l"}}])"),
       "invalid type: an integer, expected a string"},
      {spec_with("\"post-start\"",
                 R"([{"Single":{"template":"t","context":{"a":null},"template_name":"n","label":"l"}}])"),
       "invalid type: null, expected a string"},
      {spec_with("\"Post-Start\"", "[]"),
       "unknown variant `Post-Start`, expected one of `pre-switch`, `post-switch`, `pre-create`, `pre-start`, "
       "`post-create`, `post-start`, `pre-commit`, `post-commit`, `pre-merge`, `post-merge`, `pre-remove`, "
       "`post-remove`"},
      {R"(["/w","b","post-merge","project"])", "invalid length 4, expected struct PipelineSpec with 5 elements"},
      {spec_with("\"post-start\"", R"([{"Single":[null,"t",{},"n"]}])"),
       "invalid length 4, expected struct PreparedCommand with 5 elements"},
      {R"({"worktree_path":"/w","branch":"b","hook_type":"post-start","source":"team","steps":[]})",
       "unknown variant `team`, expected `user` or `project`"},
      {spec_with("\"post-start\"", "[]") + "{}", "syntax error"},
  };
  for (const auto& c : failures) {
    auto r = PipelineSpec::deserialize(c.text);
    // A part of the message is enough to match. A text that was accepted by mistake gives
    // "(read)", which contains none of the expected errors and so fails with the input shown.
    EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.text << "\n  gave: " << error_of(r);
  }
}

}  // namespace
}  // namespace qv::hooks
