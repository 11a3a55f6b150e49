// The step and hook subcommands, their records, and the tips for mistyped top-level words.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/report.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::hook_as;
using qvtest::cli::parse_err;
using qvtest::cli::step_as;
using V = std::vector<std::string>;

// The template argument of step_as names the record a command line must turn into, and parse_err
// hands back the refusal instead. Lines start at the word after the program name. Nothing here
// runs a step, so the checks cover parsing and defaults alone.
TEST(StepCommands, CommitAndSquash) {
  auto c = step_as<CommitArgs>({"step", "commit"});
  EXPECT_FALSE(c.branch || c.stage);
  EXPECT_FALSE(c.dry_run || c.show_prompt);
  // Verification is on unless a flag says otherwise, so a bare commit must come out with verify
  // set.
  EXPECT_TRUE(c.hook_flags.verify);
  EXPECT_EQ(c.format, OutputFormat::Text);
  EXPECT_EQ(step_as<CommitArgs>({"step", "commit", "-b", "feature"}).branch, "feature");
  EXPECT_EQ(step_as<CommitArgs>({"step", "commit", "--branch=feature"}).branch, "feature");
  auto hidden = step_as<CommitArgs>({"step", "commit", "--show-prompt", "--no-verify"});
  EXPECT_TRUE(hidden.show_prompt);
  // The old spelling still parses and leaves its mark in a field of its own, which lets later code
  // tell that it was used.
  EXPECT_TRUE(hidden.hook_flags.no_verify_deprecated);
  // --show-prompt was accepted alone just above, so this refusal comes from the pair and not from
  // either flag being unknown.
  EXPECT_EQ(parse_err({"step", "commit", "--dry-run", "--show-prompt"}).kind, parser::ErrorKind::ArgumentConflict);
  EXPECT_EQ(parse_err({"step", "commit", "--format", "yaml"}).summary,
            "invalid value 'yaml' for '--format <FORMAT>'\n  [possible values: text, json]");

  auto s = step_as<SquashArgs>({"step", "squash", "develop", "--stage=none"});
  EXPECT_EQ(s.target, "develop");
  EXPECT_EQ(s.stage, StageMode::None);
  EXPECT_EQ(step_as<SquashArgs>({"step", "squash", "--stage", "all"}).stage, StageMode::All);
  // An omitted target stays an empty optional rather than a default branch name, so whoever reads
  // the record must handle its absence.
  EXPECT_FALSE(step_as<SquashArgs>({"step", "squash"}).target);
  EXPECT_EQ(parse_err({"step", "squash", "--stage", "bogus"}).summary,
            "invalid value 'bogus' for '--stage <STAGE>'\n  [possible values: all, tracked, none]");
}

TEST(StepCommands, RebasePushDiff) {
  // The target is kept as typed, whether it looks like a tag or a short commit hash. Parsing does
  // not look it up in a repository.
  EXPECT_EQ(step_as<RebaseArgs>({"step", "rebase", "v1.2.0"}).target, "v1.2.0");
  EXPECT_EQ(step_as<RebaseArgs>({"step", "rebase", "1a2b3c4"}).target, "1a2b3c4");
  // The two flags override each other and the last one wins: --no-ff followed by --ff leaves ff
  // true and also resets no_ff. The reversed order below proves that the result comes from
  // position, not from a fixed preference.
  auto p = step_as<PushArgs>({"step", "push", "--no-ff", "--ff"});
  EXPECT_TRUE(p.ff);
  EXPECT_FALSE(p.no_ff);
  auto q = step_as<PushArgs>({"step", "push", "--ff", "--no-ff"});
  EXPECT_TRUE(q.no_ff);
  EXPECT_FALSE(q.ff);
  EXPECT_EQ(parse_err({"step", "push", "develop", "main"}).summary, "unexpected argument 'main' found");

  struct Case {
    V line;
    std::optional<std::string> target;
    V extra;
  };
  // Only the first "--" is a separator and gets dropped. In "-- -- *.rs" the second one is already
  // data, so extra_args is {"--", "*.rs"}. When the separator comes straight after diff, the
  // target stays empty and the words behind it are not taken for one.
  for (const auto& c : std::vector<Case>{{{"step", "diff"}, std::nullopt, {}},
                                         {{"step", "diff", "main", "--", "--stat"}, "main", {"--stat"}},
                                         {{"step", "diff", "--", "--stat"}, std::nullopt, {"--stat"}},
                                         {{"step", "diff", "--", "--", "*.rs"}, std::nullopt, {"--", "*.rs"}},
                                         {{"step", "diff", "--", "--stat", "--name-only"}, std::nullopt, {"--stat", "--name-only"}}}) {
    auto d = step_as<DiffArgs>(c.line);
    EXPECT_EQ(d.target, c.target);
    EXPECT_EQ(d.extra_args, c.extra);
    EXPECT_FALSE(d.branch);
  }
  EXPECT_EQ(step_as<DiffArgs>({"step", "diff", "-b", "x"}).branch, "x");
  // The complete rendering is compared here, not just the summary, because the tip, the usage line
  // and the blank lines between them are part of what the user sees. The false argument asks for
  // text without colour codes.
  EXPECT_EQ(parse_err({"step", "diff", "--stat"}).rendered(false),
            "error: unexpected argument '--stat' found\n\n  tip: to pass '--stat' as a value, use '-- --stat'\n\n"
            "Usage: qv step diff [OPTIONS] [TARGET] [-- <EXTRA_ARGS>...]\n\nFor more information, try '--help'.\n");
  // The format option belongs to single steps, not to the whole group: commit takes it, diff does
  // not.
  EXPECT_EQ(parse_err({"step", "diff", "--format", "json"}).kind, parser::ErrorKind::UnknownArgument);
}

TEST(StepCommands, SecondGroup) {
  auto ci = step_as<CopyIgnoredArgs>({"step", "copy-ignored"});
  EXPECT_FALSE(ci.from || ci.to || ci.dry_run || ci.force || ci.require_include);
  auto ci2 = step_as<CopyIgnoredArgs>({"step", "copy-ignored", "--from", "main", "--to", "feature", "--force", "--require-include"});
  EXPECT_EQ(ci2.from, "main");
  EXPECT_EQ(ci2.to, "feature");
  EXPECT_TRUE(ci2.force && ci2.require_include);

  auto e = step_as<EvalArgs>({"step", "eval", "{{ branch }}", "--format", "json"});
  // The template arrives with its braces and spaces intact, since expansion is not part of
  // parsing.
  EXPECT_EQ(e.template_text, "{{ branch }}");
  EXPECT_EQ(e.format, OutputFormat::Json);
  EXPECT_EQ(parse_err({"step", "eval"}).summary, "the following required arguments were not provided:\n  <TEMPLATE>");
  // The template is one argument, so a template typed without shell quotes would break into
  // several and be refused at the second.
  EXPECT_EQ(parse_err({"step", "eval", "{{ branch }}", "extra"}).summary, "unexpected argument 'extra' found");

  // The separator decides who owns a flag. --format stands before it and belongs to for-each,
  // while --short stands behind it and stays a word of the git command.
  auto f = step_as<ForEachArgs>({"step", "for-each", "--format", "json", "--", "git", "status", "--short"});
  EXPECT_EQ(f.format, OutputFormat::Json);
  EXPECT_EQ(f.args, (V{"git", "status", "--short"}));
  EXPECT_EQ(parse_err({"step", "for-each", "git", "status"}).summary, "unexpected argument 'git' found");
  // A bare separator does not satisfy the required command; at least one word has to follow it.
  EXPECT_EQ(parse_err({"step", "for-each", "--"}).summary, "the following required arguments were not provided:\n  <ARGS>...");

  EXPECT_FALSE(step_as<PromoteArgs>({"step", "promote"}).branch);
  EXPECT_EQ(parse_err({"step", "promote", "a", "b"}).summary, "unexpected argument 'b' found");

  // The age is carried as text, and the default is the text "1d" as well.
  EXPECT_EQ(step_as<PruneArgs>({"step", "prune"}).min_age, "1d");
  EXPECT_FALSE(step_as<PruneArgs>({"step", "prune"}).all_repos);
  EXPECT_TRUE(step_as<PruneArgs>({"step", "prune", "--all-repos", "--dry-run"}).all_repos);
  EXPECT_EQ(step_as<PruneArgs>({"step", "prune", "--min-age=0s"}).min_age, "0s");
  // A word that is no duration still parses, so code that uses min_age has to do its own reading
  // and cannot rely on the parser for it.
  EXPECT_EQ(step_as<PruneArgs>({"step", "prune", "--min-age=soon"}).min_age, "soon");

  EXPECT_TRUE(step_as<RelocateArgs>({"step", "relocate"}).branches.empty());
  EXPECT_EQ(step_as<RelocateArgs>({"step", "relocate", "feature", "bugfix"}).branches, (V{"feature", "bugfix"}));
  // One empty name refuses the whole list, even though the name before it is good.
  EXPECT_EQ(parse_err({"step", "relocate", "feature", ""}).summary,
            "invalid value '' for '[BRANCHES]...': branch name cannot be empty");

  // The command keeps its own "--" because only the first separator is consumed. Dropping both
  // would hand --port to npm instead of the script it runs.
  EXPECT_EQ(step_as<TetherArgs>({"step", "tether", "--", "npm", "run", "dev", "--", "--port", "3000"}).command,
            (V{"npm", "run", "dev", "--", "--port", "3000"}));
  EXPECT_EQ(parse_err({"step", "tether", "npm", "run", "dev"}).kind, parser::ErrorKind::UnknownArgument);
  EXPECT_EQ(parse_err({"step", "tether", "--format", "json", "--", "x"}).kind, parser::ErrorKind::UnknownArgument);
}

// The same rule holds for options and positionals across several subcommands: spaces or a tab
// alone count as blank, just like the empty string. A new argument that takes a branch name
// belongs in this list.
TEST(StepCommands, BranchValuesCannotBeBlank) {
  for (const V& line : std::vector<V>{{"step", "commit", "-b", ""}, {"step", "commit", "-b", "  "}, {"switch", ""},
                                      {"switch", "  "}, {"switch", "x", "--base", "\t"}, {"remove", ""}, {"remove", "  "},
                                      {"merge", "--branch", ""}, {"merge", " "}, {"step", "copy-ignored", "--from", ""}}) {
    auto e = parse_err(line);
    EXPECT_EQ(e.kind, parser::ErrorKind::ValueValidation) << line.back();
    // The front of the summary names a different argument for each line, so only the shared ending
    // is searched for.
    EXPECT_NE(e.summary.find(": branch name cannot be empty"), std::string::npos) << e.summary;
    EXPECT_EQ(e.exit_code(), 2);
  }
  // Not valid UTF-8: the parser's invalid-UTF-8 error.
  EXPECT_EQ(parse_err({"switch", "fe\xff"}).kind, parser::ErrorKind::InvalidUtf8);
  // These two bytes are an overlong encoding of the zero character, which UTF-8 forbids. A check
  // that only looked for impossible bytes such as 0xff at the end of a word could miss the
  // malformed pair.
  EXPECT_EQ(parse_err({"step", "commit", "-b", "\xc0\x80"}).kind, parser::ErrorKind::InvalidUtf8);
}

TEST(StepCommands, UnknownWordsAreExternalSteps) {
  struct Case {
    V line;
    V words;
  };
  // An unknown first word takes everything after it along, flags included, so --dry-run here is
  // not parsed as an option of step. "Commit" shows that matching is by exact case: it falls
  // through to this arm instead of becoming the built-in step.
  for (const auto& c : std::vector<Case>{{{"step", "foo"}, {"foo"}},
                                         {{"step", "foo", "--dry-run", "x"}, {"foo", "--dry-run", "x"}},
                                         {{"step", "Commit"}, {"Commit"}},
                                         {{"step", "frobnicate", "--x"}, {"frobnicate", "--x"}}})
    EXPECT_EQ(step_as<ExternalWords>(c.line).words, c.words);
  // Step words must be text.
  EXPECT_EQ(parse_err({"step", "foo", "\xff"}).kind, parser::ErrorKind::InvalidUtf8);
}

TEST(HookCommands, ShowRunPipelineApprovalsAndTheExternalArm) {
  auto s = hook_as<HookShowArgs>({"hook", "show"});
  EXPECT_FALSE(s.hook_type);
  EXPECT_FALSE(s.expanded);
  EXPECT_EQ(s.format, OutputFormat::Text);
  // Looping over hook_type_names ties the parser to that list, so each name in it must be accepted
  // by show.
  for (const auto& t : hook_type_names()) EXPECT_EQ(hook_as<HookShowArgs>({"hook", "show", t}).hook_type, t);
  // The older names are accepted but kept as typed; turning them into a current type is left to
  // later code.
  EXPECT_EQ(hook_as<HookShowArgs>({"hook", "show", "pre-create"}).hook_type, "pre-create");
  EXPECT_EQ(hook_as<HookShowArgs>({"hook", "show", "post-create"}).hook_type, "post-create");
  auto j = hook_as<HookShowArgs>({"hook", "show", "--format", "json", "pre-merge"});
  EXPECT_EQ(j.hook_type, "pre-merge");
  EXPECT_EQ(j.format, OutputFormat::Json);
  auto bad = parse_err({"hook", "show", "pre-creat"});
  EXPECT_EQ(bad.kind, parser::ErrorKind::InvalidValue);
  EXPECT_NE(bad.summary.find("[possible values: pre-switch, post-switch, pre-start, post-start, pre-commit, "
                             "post-commit, pre-merge, post-merge, pre-remove, post-remove]"),
            std::string::npos);
  // The older names work when typed but are not offered, so the list of possible values must not
  // contain one.
  EXPECT_EQ(bad.summary.find("pre-create,"), std::string::npos);

  hook_as<RunPipelineArgs>({"hook", "run-pipeline"});
  auto a = hook_as<ApprovalsCommand>({"hook", "approvals", "clear", "--global"});
  auto* clear = std::get_if<ApprovalsClear>(&a.value);
  // get_if gives a null pointer when another alternative is held, so the test has to stop here
  // before it reads the fields.
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->global);
  EXPECT_FALSE(clear->stale);

  // Running a hook type goes through the external arm, which keeps the words in their typed order.
  // Even --yes stays among them unparsed, so the code that receives the words must interpret it.
  EXPECT_EQ(hook_as<ExternalWords>({"hook", "pre-merge", "--yes", "build"}).words, (V{"pre-merge", "--yes", "build"}));
  EXPECT_EQ(hook_as<ExternalWords>({"hook", "pre-merge", "test", "build", "--yes"}).words,
            (V{"pre-merge", "test", "build", "--yes"}));
  // Raw bytes pass through the hook arm.
  EXPECT_EQ(hook_as<ExternalWords>({"hook", "post-start", "--var", "k=\xff"}).words, (V{"post-start", "--var", "k=\xff"}));
}

TEST(ApprovalsConversion, UnknownWordIsInvalidSubcommand) {
  // The matches are built by hand to reach the conversion directly with a word the parser did not
  // vet. The nested matches are empty but not null.
  ArgMatches m;
  m.sub_name = "frob";
  m.sub = std::make_shared<ArgMatches>();
  auto r = approvals_from_arg_matches(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the subcommand 'frob' wasn't recognized");
  // The message alone would not be enough: callers must also be able to dig the typed ParseError
  // out of the general error and read its kind.
  EXPECT_EQ(r.error().find<ParseError>()->kind, parser::ErrorKind::InvalidSubcommand);
}

TEST(ParseErrorTips, MistypedTopLevelWordsPointToStepOrHook) {
  // Builds the error a mistyped top-level word produces, with only the kind, the word and the text
  // filled in. The text ends in a line feed, as the rendering checks below expect.
  auto make = [](const std::string& word) {
    ParseError e;
    e.kind = parser::ErrorKind::InvalidSubcommand;
    e.invalid_subcommand = word;
    e.text = "error: unrecognized subcommand '" + word + "'\n";
    return e;
  };
  EXPECT_EQ(tip_for(make("commit")), "qv step commit");
  EXPECT_EQ(tip_for(make("for-each")), "qv step for-each");
  EXPECT_EQ(tip_for(make("show")), "qv hook show");
  EXPECT_EQ(tip_for(make("pre-merge")), "qv hook pre-merge");
  EXPECT_FALSE(tip_for(make("zzz")));
  // Tips need an exact match including case, so "Commit" gets none although "commit" does.
  EXPECT_FALSE(tip_for(make("Commit")));
  EXPECT_EQ(render_parse_error(make("commit"), false),
            "error: unrecognized subcommand 'commit'\n\n  tip:  perhaps qv step commit?\n");
  // With colour on, the label is yellow and the suggested command bold cyan, and each is reset
  // before the plain text goes on. The question mark stays outside the coloured part.
  EXPECT_NE(render_parse_error(make("pre-merge"), true).find("\x1b[33mtip:\x1b[0m  perhaps \x1b[1m\x1b[36mqv hook pre-merge\x1b[0m?\n"),
            std::string::npos);
  EXPECT_EQ(render_parse_error(make("zzz"), false), "error: unrecognized subcommand 'zzz'\n");
}

}  // namespace
