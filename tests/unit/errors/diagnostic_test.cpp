// Diagnostic renderings, the configuration parse report and its place in error chains.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "errors/chain.hpp"
#include "config/config_errors.hpp"
#include "errors/debug_repr.hpp"
#include "config/config_debug.hpp"
#include "errors/debug_value.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "styling/format.hpp"

namespace {

using qv::Error;
using namespace qv::errors;
using qv::config::ConfigKind;
using qv::config::ConfigParseError;
using qv::config::ConfigReadError;

class ConfigReport : public ::testing::Test {
 protected:
  // The reports shorten paths below the home directory to `~`. A fixed HOME makes that shortening
  // independent of the machine, and the last argument replaces a value that is already set.
  void SetUp() override { setenv("HOME", "/home/tester", 1); }
};

// The parse failure that the tests below wrap in different ways. The text given here has no line
// end, yet the debug form and the last chain link show one, while the gutter print drops it again.
ConfigParseError user_parse_error() {
  return ConfigParseError{ConfigKind::User, "/home/tester/.config/quorvel/config.toml",
                          ConfigReadError::of("expected `=`, found newline at line 3 column 1")};
}

TEST_F(ConfigReport, CompactAndMultiLineForms) {
  // The approvals kind prints as a bare name, whereas the user kind is nested in `Config(...)`.
  // The pretty form puts the nested name on its own line, indented by four spaces and followed by
  // a comma.
  EXPECT_EQ(qv::config::debug_of(ConfigKind::Approvals).compact(), "Approvals");
  EXPECT_EQ(qv::config::debug_of(ConfigKind::User).compact(), "Config(User)");
  EXPECT_EQ(qv::config::debug_of(ConfigKind::User).pretty(), "Config(\n    User,\n)");
  EXPECT_EQ(qv::config::debug_of(user_parse_error()).compact(),
            "ConfigParseError { source: Config(User), path: \"/home/tester/.config/quorvel/config.toml\", error: "
            "\"expected `=`, found newline at line 3 column 1\\n\" }");
  // The line end inside the error text is printed as an escape, so a field stays on one line even
  // in the multi-line form.
  EXPECT_EQ(qv::config::debug_of(user_parse_error()).pretty(),
            "ConfigParseError {\n"
            "    source: Config(\n"
            "        User,\n"
            "    ),\n"
            "    path: \"/home/tester/.config/quorvel/config.toml\",\n"
            "    error: \"expected `=`, found newline at line 3 column 1\\n\",\n"
            "}");
  // One value with both of its expected forms. Keeping them side by side shows that the pretty
  // form differs only in layout, never in content.
  struct Case {
    DebugValue value;
    const char* compact;
    const char* pretty;
  };
  // The rows cover the shapes a value can take: named fields, lists, pairs, nested variants and
  // optionals. An empty list stays `[]` and a name without fields stays a bare word in the pretty
  // form too. The start hooks print as `PreCreate` and `PostCreate`, which differ from their
  // enumerator names.
  const std::vector<Case> cases = {
      {debug_of(ConfigLoadError{ConfigLoadError::CliOverride{"bad", {"a = ", "b=\"x\""}}}),
       "CliOverride { err: \"bad\", overrides: [\"a = \", \"b=\\\"x\\\"\"] }",
       "CliOverride {\n    err: \"bad\",\n    overrides: [\n        \"a = \",\n        \"b=\\\"x\\\"\",\n    ],\n}"},
      {debug_of(ConfigLoadError{ConfigLoadError::CliOverride{"bad", {}}}),
       "CliOverride { err: \"bad\", overrides: [] }", "CliOverride {\n    err: \"bad\",\n    overrides: [],\n}"},
      {debug_of(ConfigLoadError{ConfigLoadError::Env{"e", {{"QUORVEL_X", "1"}}}}),
       "Env { err: \"e\", vars: [(\"QUORVEL_X\", \"1\")] }",
       "Env {\n    err: \"e\",\n    vars: [\n        (\n            \"QUORVEL_X\",\n            \"1\",\n        ),\n    ],\n}"},
      {debug_of(ConfigError{ConfigError::Message{"two\nlines \"quoted\""}}),
       "Message(\"two\\nlines \\\"quoted\\\"\")", "Message(\n    \"two\\nlines \\\"quoted\\\"\",\n)"},
      {debug_of(ConfigError{ConfigError::Load{ConfigLoadError{ConfigLoadError::Validation{"v"}}}}),
       "Load(Validation(\"v\"))", "Load(\n    Validation(\n        \"v\",\n    ),\n)"},
      {debug_of(std::optional<std::string>{}), "None", "None"},
      {debug_of(std::optional<std::string>{"x"}), "Some(\"x\")", "Some(\n    \"x\",\n)"},
      {debug_of(HookType::PreStart), "PreCreate", "PreCreate"},
      {debug_of(HookType::PostStart), "PostCreate", "PostCreate"},
      {debug_of(HookType::PostRemove), "PostRemove", "PostRemove"},
      {debug_of(HookSource::Project), "Project", "Project"},
      {qv::git::debug_of(qv::git::RefType::Pr), "Pr", "Pr"},
      {qv::git::debug_of(qv::git::RefType::Mr), "Mr", "Mr"},
      {qv::styling::format::TemplateExpandError{"Failed to expand hook: undefined value", {}, {}, {}}.debug(),
       "TemplateExpandError { message: \"Failed to expand hook: undefined value\", source_line: None, "
       "available_vars: [], suggestion: None }",
       "TemplateExpandError {\n    message: \"Failed to expand hook: undefined value\",\n    source_line: None,\n"
       "    available_vars: [],\n    suggestion: None,\n}"},
      {qv::styling::format::TemplateExpandError{"bad \"x\"", "echo {{ brnch }}", {"branch", "repo"}, "branch"}.debug(),
       "TemplateExpandError { message: \"bad \\\"x\\\"\", source_line: Some(\"echo {{ brnch }}\"), "
       "available_vars: [\"branch\", \"repo\"], suggestion: Some(\"branch\") }",
       "TemplateExpandError {\n    message: \"bad \\\"x\\\"\",\n    source_line: Some(\n        \"echo {{ brnch }}\",\n"
       "    ),\n    available_vars: [\n        \"branch\",\n        \"repo\",\n    ],\n    suggestion: Some(\n"
       "        \"branch\",\n    ),\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.compact(), c.compact);
    EXPECT_EQ(c.value.pretty(), c.pretty);
  }
  // A wrapped error's rendering continues the indentation of the line that holds it.
  auto parse = debug_of(ConfigError{ConfigError::Parse{user_parse_error()}}).pretty();
  // Cutting just before "path:" keeps that line's indentation in the result: four spaces for the
  // nesting in `Parse` and four for the field, hence the eight at the end of the expected text.
  EXPECT_EQ(parse.substr(0, parse.find("path:")),
            "Parse(\n    ConfigParseError {\n        source: Config(\n            User,\n        ),\n        ");
  // The last ten characters are a comma, a line break, four spaces, a brace, a comma, a line break
  // and a parenthesis. They show that the inner closing brace is indented with its opening line
  // and the outer one is not.
  EXPECT_EQ(parse.substr(parse.size() - 10), ",\n    },\n)");
}

// An error chain shows each typed link by its own rendering, each context around the rest.
TEST_F(ConfigReport, ErrorChainsShowTheirTypedLinks) {
  struct Case {
    Error error;
    const char* compact;
  };
  // A plain message is just a quoted string. Each context adds one `Context` layer around what was
  // there, so the context added last, "outermost", is printed first.
  const std::vector<Case> cases = {
      {Error::msg("plain"), "\"plain\""},
      {Error::msg("root").context("Failed to run"), "Context { context: \"Failed to run\", source: \"root\" }"},
      {Error::of(qv::styling::format::TemplateExpandError{"Failed to expand x", {}, {"branch"}, {}})
           .context("Failed to run hook"),
       "Context { context: \"Failed to run hook\", source: TemplateExpandError { message: \"Failed to expand x\", "
       "source_line: None, available_vars: [\"branch\"], suggestion: None } }"},
      {Error::of(ConfigError{ConfigError::Load{ConfigLoadError{ConfigLoadError::Validation{"v"}}}}),
       "Load(Validation(\"v\"))"},
      {Error::of(user_parse_error()).context("outer").context("outermost"),
       "Context { context: \"outermost\", source: Context { context: \"outer\", source: ConfigParseError { source: "
       "Config(User), path: \"/home/tester/.config/quorvel/config.toml\", error: \"expected `=`, found newline at "
       "line 3 column 1\\n\" } } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_of(c.error).compact(), c.compact);
}

// A git failure shows its variant and every field in declaration order; the review
// reference kinds read `Pr` and `Mr` there.
TEST_F(ConfigReport, GitErrorsShowTheirVariantAndFields) {
  using qv::git::GitError;
  using qv::git::RefType;
  struct Case {
    GitError error;
    const char* compact;
  };
  // Absent optionals print as `None` and present ones as `Some(...)`, and a variant without fields
  // is its bare name. The suggestion wrapper keeps the whole inner error as its `source`, so the
  // wrapped variant can still be read.
  const std::vector<Case> cases = {
      {GitError::BranchNotFound{"42", true, std::nullopt, RefType::Mr},
       "BranchNotFound { branch: \"42\", show_create_hint: true, last_fetch_ago: None, pr_mr_platform: Some(Mr) }"},
      {GitError::RefBaseConflict{RefType::Pr, 7}, "RefBaseConflict { ref_type: Pr, number: 7 }"},
      {GitError::DetachedHead{std::string("resolve @ to current branch"), std::nullopt},
       "DetachedHead { action: Some(\"resolve @ to current branch\"), worktree: None }"},
      {GitError::CannotRemoveMainWorktree{}, "CannotRemoveMainWorktree"},
      {GitError::HookSourceNotConfigured{"user", HookType::PreStart, std::string("project")},
       "HookSourceNotConfigured { source: \"user\", hook_type: PreCreate, other_source: Some(\"project\") }"},
      {GitError::with_switch_suggestion(GitError::WorktreeNotFound{"x"}, {{"--yes"}, {}}),
       "WithSwitchSuggestion { source: WorktreeNotFound { branch: \"x\" }, ctx: SwitchSuggestionCtx { extra_flags: "
       "[\"--yes\"], trailing_args: [] } }"},
  };
  for (const auto& c : cases) {
    // The direct rendering and the one reached through a type-erased error must agree, so wrapping
    // a git failure loses none of its fields.
    EXPECT_EQ(c.error.debug().compact(), c.compact);
    EXPECT_EQ(debug_of(Error::of(c.error)).compact(), c.compact);
  }
  EXPECT_EQ(GitError(GitError::RefBaseConflict{RefType::Mr, 3}).debug().pretty(),
            "RefBaseConflict {\n    ref_type: Mr,\n    number: 3,\n}");
}

TEST_F(ConfigReport, FinalErrorPrintShowsTheReport) {
  auto e = user_parse_error();
  // The context is passed over and the report below it is printed. The path is bold inside the red
  // headline: code 22 ends only the bold, so the red runs on to the end of "failed to parse",
  // where 39 ends it.
  EXPECT_EQ(qv::git::error::first_in_chain(Error::of(e).context("Failed to load config")),
            "\x1b[31m✗\x1b[39m \x1b[31mUser config @ \x1b[1m~/.config/quorvel/config.toml\x1b[22m failed to "
            "parse\x1b[39m\n" +
                style::gutter("expected `=`, found newline at line 3 column 1"));
  // Without a context the same report comes out; colours are stripped here to check the plain text
  // and the two-space gutter.
  EXPECT_EQ(style::strip_ansi(*qv::git::error::first_in_chain(Error::of(e))),
            "✗ User config @ ~/.config/quorvel/config.toml failed to parse\n  expected `=`, found newline at line 3 "
            "column 1");
}

TEST_F(ConfigReport, CauseLinksContinueThroughTheParseError) {
  // Two ways to hold the same parse failure: three levels deep under a context, and directly in
  // the `Parse` variant. Both must expose it as a link of its own, or a search by type would miss
  // it.
  auto load = Error::of(ConfigError{ConfigError::Load{ConfigLoadError{ConfigLoadError::File{user_parse_error()}}}})
                  .context("Failed to load config");
  auto parse = Error::of(ConfigError{ConfigError::Parse{user_parse_error()}});
  for (const Error* e : {&load, &parse}) {
    auto links = chain_links(*e);
    std::vector<std::string> texts;
    const ConfigParseError* found = nullptr;
    for (const auto& l : links) {
      texts.push_back(l.text());
      // Keeps the first match only; later links are still visited, because their texts are
      // collected for the checks below.
      if (!found) found = l.as<ConfigParseError>();
    }
    // Stops the test here when no link has the type, since `found` is dereferenced further down.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(texts.back(), "expected `=`, found newline at line 3 column 1\n");
    // The last two links are the headline with its shortened path and then the raw reason. The
    // reason keeps its line end, because a link's text is not trimmed.
    EXPECT_EQ(texts[texts.size() - 2], "User config @ ~/.config/quorvel/config.toml failed to parse");
    // The final error print shows the parse report.
    EXPECT_EQ(qv::git::error::first_in_chain(*e), found->render_error());
  }
}

TEST(DebugQuote, EscapesWhatCouldMoveTheCursorOrReorderTheLine) {
  EXPECT_EQ(debug_quote("a\"b\nc\t\\\x1b"), "\"a\\\"b\\nc\\t\\\\\\u{1b}\"");
  // Bidirectional controls are shown, other characters of their block stay.
  EXPECT_EQ(debug_quote("a\u202Eb\u2069c\u2014"), "\"a\\u{202e}b\\u{2069}c\u2014\"");
  // C1 controls are shown, the rest of their block and cut or stray bytes stay.
  EXPECT_EQ(debug_quote("\xC2\x9B\xC2\xA0\x7f\xE2\x80\xAE\xE2\x80"), "\"\\u{9b}\xC2\xA0\\u{7f}\\u{202e}\xE2\x80\"");
  // A lead byte with nothing after it, at the very end of the text: it is kept as it is, and the
  // decoder must not expect a second byte.
  EXPECT_EQ(debug_quote("\xC2"), "\"\xC2\"");
  // The name shown to people is "pre-start", while the debug form of the same type reads
  // `PreCreate`; the two are not interchangeable.
  EXPECT_EQ(display_name(HookType::PreStart), "pre-start");
}

TEST(DebugQuote, AListOfTextsInItsCompactForm) {
  using qv::errors::debug_quote_list;
  // Entries are quoted with the same escapes as a single text and joined by a comma and a space;
  // an empty list is just the brackets.
  EXPECT_EQ(debug_quote_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_quote_list(std::vector<std::string>{"xdg-open"}), "[\"xdg-open\"]");
  EXPECT_EQ(debug_quote_list(std::vector<std::string>{"a", "b\"c\n\x1b"}), "[\"a\", \"b\\\"c\\n\\u{1b}\"]");
}

}  // namespace
