// Command lines of the top-level commands and the records they become.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/definitions.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::command_as;
using qvtest::cli::parse_err;
using qvtest::cli::parse_ok;
using V = std::vector<std::string>;

// Global options are accepted on either side of the subcommand word and end up in the same root
// record. The word lists leave out the program name, so the first element is already an argument.
TEST(RootCommand, GlobalOptions) {
  auto a = parse_ok({"switch", "-C", "/tmp/x", "feature"});
  auto b = parse_ok({"-C", "/tmp/x", "switch", "feature"});
  EXPECT_EQ(a.directory, std::filesystem::path("/tmp/x"));
  EXPECT_EQ(b.directory, a.directory);
  // A cluster of short flags counts each letter, so `-vvv` gives 3. The long `--verbose` further
  // down adds one to the same counter.
  EXPECT_EQ(parse_ok({"-vvv", "list"}).verbose, 3);
  // A repeated option keeps its values as raw text in the order given. A later value is appended
  // and does not replace the earlier one at this stage.
  EXPECT_EQ(parse_ok({"--config-set", "a.b=1", "--config-set", "c.d=2", "list"}).config_override, (V{"a.b=1", "c.d=2"}));
  auto c = parse_ok({"list", "--config", "/c.toml", "-y", "--verbose"});
  EXPECT_EQ(c.config, std::filesystem::path("/c.toml"));
  EXPECT_TRUE(c.yes);
  EXPECT_EQ(c.verbose, 1);
  // A line with only a global option parses without a command. The wholly empty line in the next
  // test gives a help request instead, so code that reads `command` must expect it to be absent.
  auto none = parse_ok({"-v"});
  EXPECT_FALSE(none.command.has_value());
  EXPECT_TRUE(none.config_override.empty());
  // The count stops at 255. With 300 flags, a count that wrapped at eight bits would read 300 -
  // 256 = 44.
  EXPECT_EQ(parse_ok(std::vector<std::string>(300, "-v")).verbose, 255);
}

// Help and version requests come back through the error side of the parser. Callers tell them from
// a usage error by the kind or the exit code: 0 for `--help`, 2 for an option that does not belong
// where it stands.
TEST(RootCommand, BareCallAndHelpAndVersion) {
  auto bare = parse_err({});
  EXPECT_TRUE(bare.is_help_request());
  EXPECT_TRUE(bare.command_path.empty());
  EXPECT_EQ(parse_err({"--help"}).exit_code(), 0);
  auto v = parse_err({"--version"});
  EXPECT_EQ(v.kind, parser::ErrorKind::DisplayVersion);
  EXPECT_EQ(v.rendered(false), "qv " + program_version_text() + "\n");
  // After `switch`, `--version` is a usage error, unlike the global options, which work there too.
  EXPECT_EQ(parse_err({"switch", "--version"}).exit_code(), 2);
  // A text such as "v0.82.0" in the first argument is used as it is, with its leading v. The word
  // IDEMPOTENT makes the result fall back to the second argument.
  EXPECT_EQ(version_text("v0.82.0", "0.82.0"), "v0.82.0");
  EXPECT_EQ(version_text("IDEMPOTENT", "0.82.0"), "0.82.0");
}

// A first word that names no known command is not an error. It becomes ExternalWords, which holds
// that word and everything behind it untouched.
TEST(RootCommand, UnknownWordsAreExternal) {
  struct Case {
    V line;
    V words;
  };
  // The rows show where root parsing ends. "--" and option-like words behind the external word are
  // kept, "Switch" does not match `switch` because case counts, and "help" is a plain external
  // word. In the last row `-v` is consumed as a global option because it comes first, while `-C x`
  // comes after "foo" and stays in the words.
  for (const auto& c : std::vector<Case>{{{"foo"}, {"foo"}},
                                         {{"foo", "--bar", "--", "x"}, {"foo", "--bar", "--", "x"}},
                                         {{"Switch"}, {"Switch"}},
                                         {{"help"}, {"help"}},
                                         {{"-v", "foo", "-C", "x"}, {"foo", "-C", "x"}}}) {
    auto cli = parse_ok(c.line);
    ASSERT_TRUE(cli.command);
    // get_if gives a null pointer when the variant holds another command. The ASSERT that follows
    // must stop the test then, since the next check dereferences the pointer.
    auto* ext = std::get_if<ExternalWords>(&cli.command->value);
    ASSERT_NE(ext, nullptr) << c.line.front();
    EXPECT_EQ(ext->words, c.words);
    // This matters for the row with `-C x`: once the external word is reached, the global option
    // must no longer set the directory.
    EXPECT_FALSE(cli.directory);
  }
}

// The first half pins the record of a bare `switch`, the second half a line that sets nearly
// everything, so a changed default and a flag stored in the wrong field show up separately.
TEST(SwitchArgs, Records) {
  auto s = command_as<SwitchArgs>({"switch"});
  EXPECT_FALSE(s.branch || s.base || s.path || s.execute);
  EXPECT_TRUE(s.execute_args.empty());
  EXPECT_FALSE(s.branches || s.remotes || s.prs || s.create || s.clobber || s.no_cd || s.cd);
  // `verify` is stored in the positive sense and starts out true. `--no-hooks` clears it, while
  // `--no-verify` has a field of its own, which the next line expects to be unset.
  EXPECT_TRUE(s.hook_flags.verify);
  EXPECT_FALSE(s.hook_flags.no_verify_deprecated);
  EXPECT_EQ(s.format, OutputFormat::Text);

  // Short and long spellings and both value forms are mixed on purpose to cover them in one line.
  // Words behind "--" go to execute_args, so "-n" is kept as a word there and is not looked up as
  // an option of `switch`.
  auto full = command_as<SwitchArgs>({"switch", "-c", "feat", "-b", "main", "--path", "../p", "-x", "code", "--clobber",
                                      "--no-hooks", "--format=json", "--", ".", "-n"});
  EXPECT_EQ(full.branch, "feat");
  EXPECT_TRUE(full.create);
  EXPECT_EQ(full.base, "main");
  EXPECT_EQ(full.path, std::filesystem::path("../p"));
  EXPECT_EQ(full.execute, "code");
  EXPECT_EQ(full.execute_args, (V{".", "-n"}));
  EXPECT_TRUE(full.clobber);
  EXPECT_FALSE(full.hook_flags.verify);
  EXPECT_EQ(full.format, OutputFormat::Json);

  // Branch text is stored without trimming, so the leading space survives parsing.
  EXPECT_EQ(command_as<SwitchArgs>({"switch", " feature"}).branch, " feature");
  // `-x` is accepted without a branch.
  EXPECT_EQ(command_as<SwitchArgs>({"switch", "-x", "claude"}).execute, "claude");
  EXPECT_TRUE(command_as<SwitchArgs>({"switch", "--branches", "--remotes", "--prs"}).prs);
}

// The two flags override each other without a conflict. The later one wins and also clears the
// field of the earlier one, so the two are not both true after parsing.
TEST(SwitchArgs, DirectoryFlagsOverrideEachOther) {
  auto a = command_as<SwitchArgs>({"switch", "feature", "--no-cd", "--cd"});
  EXPECT_TRUE(a.cd);
  EXPECT_FALSE(a.no_cd);
  auto b = command_as<SwitchArgs>({"switch", "feature", "--cd", "--no-cd"});
  EXPECT_FALSE(b.cd);
  EXPECT_TRUE(b.no_cd);
  auto c = command_as<SwitchArgs>({"switch", "--no-cd"});
  EXPECT_TRUE(c.no_cd);
  EXPECT_FALSE(c.cd);
}

// run_hooks answers whether hooks should run and calls the callback when the deprecated
// `--no-verify` was given.
TEST(HookFlags, Resolution) {
  int notices = 0;
  // The counter is captured by reference, so the reset at the top of the loop also applies to what
  // the callback counts.
  auto warn = [&] { ++notices; };
  struct Case {
    V line;
    bool run;
    int notices;
  };
  // The last two rows give both opt-outs in either order and still expect one notice. `--no-hooks`
  // therefore does not hide the use of the deprecated flag.
  for (const auto& c : std::vector<Case>{{{"switch"}, true, 0},
                                         {{"switch", "--no-hooks"}, false, 0},
                                         {{"switch", "--no-verify"}, false, 1},
                                         {{"switch", "--no-hooks", "--no-verify"}, false, 1},
                                         {{"switch", "--no-verify", "--no-hooks"}, false, 1}}) {
    notices = 0;
    EXPECT_EQ(command_as<SwitchArgs>(c.line).hook_flags.run_hooks(warn), c.run);
    EXPECT_EQ(notices, c.notices);
  }
  // An empty callback is accepted even though `--no-verify` would give a notice; the answer is
  // still false. The line also shows that `remove` has the same hook flags as `switch`.
  EXPECT_FALSE(command_as<RemoveArgs>({"remove", "--no-verify"}).hook_flags.run_hooks({}));
}

// rendering() folds `--progressive` and `--no-progressive` into one three-way choice. NotGiven is
// kept apart from Off, so a caller can tell silence from a refusal.
TEST(ListArgs, RecordsAndRenderingChoice) {
  auto l = command_as<ListArgs>({"list"});
  EXPECT_FALSE(l.command);
  EXPECT_EQ(l.format, ListFormat::Table);
  EXPECT_EQ(l.rendering(), Choice::NotGiven);
  auto j = command_as<ListArgs>({"list", "--format=json", "--full", "--branches", "--remotes"});
  EXPECT_EQ(j.format, ListFormat::Json);
  EXPECT_TRUE(j.full && j.branches && j.remotes);
  // The last flag of the pair decides: On here, Off on the next line with the order turned round.
  EXPECT_EQ(command_as<ListArgs>({"list", "--no-progressive", "--progressive"}).rendering(), Choice::On);
  EXPECT_EQ(command_as<ListArgs>({"list", "--progressive", "--no-progressive"}).rendering(), Choice::Off);
  // --watch takes its seconds only after "=": a bare one is 2, and a following word is no value.
  EXPECT_FALSE(l.watch);
  EXPECT_EQ(command_as<ListArgs>({"list", "--watch"}).watch, "2");
  // The seconds stay text in the record: "0.5" is compared as a string, so turning it into a
  // number is left to whoever reads `watch`.
  EXPECT_EQ(command_as<ListArgs>({"list", "--watch=0.5", "--format=json"}).watch, "0.5");
  EXPECT_EQ(command_as<ListArgs>({"list", "--watch", "--branches"}).watch, "2");
  // Value words are case-sensitive, so "JSON" is refused. The whole rendered text is compared,
  // including the blank lines and the closing hint.
  EXPECT_EQ(parse_err({"list", "--format", "JSON"}).rendered(false),
            "error: invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: table, json]\n\n"
            "For more information, try '--help'.\n");
}

// `list` has an optional subcommand inside its own record, so `command` must be checked before it
// is read. The statusline has its own format type with a third word, claude-code.
TEST(ListArgs, Statusline) {
  auto s = command_as<ListArgs>({"list", "statusline"});
  ASSERT_TRUE(s.command);
  EXPECT_EQ(s.command->statusline.format, StatuslineFormat::Table);
  EXPECT_FALSE(s.command->statusline.claude_code);
  struct Case {
    V extra;
    StatuslineFormat effective;
  };
  // effective_format() combines the flag with the format. `--claude-code` turns Table into
  // ClaudeCode, while json stays Json. A written `--format table` gives the same result as the
  // default, so the flag still applies.
  for (const auto& c : std::vector<Case>{{{"--claude-code"}, StatuslineFormat::ClaudeCode},
                                         {{"--claude-code", "--format", "json"}, StatuslineFormat::Json},
                                         {{"--claude-code", "--format", "table"}, StatuslineFormat::ClaudeCode},
                                         {{"--format", "claude-code"}, StatuslineFormat::ClaudeCode}}) {
    V line{"list", "statusline"};
    line.insert(line.end(), c.extra.begin(), c.extra.end());
    auto r = command_as<ListArgs>(line);
    ASSERT_TRUE(r.command);
    EXPECT_EQ(r.command->statusline.effective_format(), c.effective);
  }
  // The raw flag stays readable in the record; only effective_format() mixes it with the format.
  EXPECT_TRUE(command_as<ListArgs>({"list", "statusline", "--claude-code"}).command->statusline.claude_code);
  // Once `list` has taken an option of its own, the word `statusline` is no longer read as a
  // subcommand and counts as a stray argument.
  EXPECT_EQ(parse_err({"list", "--full", "statusline"}).summary, "unexpected argument 'statusline' found");
  EXPECT_EQ(parse_err({"list", "statusline", "--format", "yaml"}).summary,
            "invalid value 'yaml' for '--format <FORMAT>'\n  [possible values: table, json, claude-code]");
}

// Covers the defaults, several positional branches, and the pair of delete flags in which the
// later one clears the earlier.
TEST(RemoveArgs, Records) {
  auto r = command_as<RemoveArgs>({"remove"});
  EXPECT_TRUE(r.branches.empty());
  EXPECT_FALSE(r.no_delete_branch || r.delete_branch || r.force_delete || r.foreground || r.reap || r.force);
  EXPECT_EQ(r.format, OutputFormat::Text);
  EXPECT_EQ(command_as<RemoveArgs>({"remove", "a", "b", "c"}).branches, (V{"a", "b", "c"}));
  // Options may stand between positional words; `-f` takes no value, so "b" is still a branch.
  EXPECT_EQ(command_as<RemoveArgs>({"remove", "a", "-f", "b"}).branches, (V{"a", "b"}));
  auto f = command_as<RemoveArgs>({"remove", "-D", "-f", "--reap", "--foreground", "feature"});
  EXPECT_TRUE(f.force_delete && f.force && f.reap && f.foreground);
  auto later = command_as<RemoveArgs>({"remove", "--no-delete-branch", "--delete-branch", "x"});
  EXPECT_TRUE(later.delete_branch);
  EXPECT_FALSE(later.no_delete_branch);
  auto keep = command_as<RemoveArgs>({"remove", "--delete-branch", "--no-delete-branch", "x"});
  EXPECT_TRUE(keep.no_delete_branch);
  EXPECT_FALSE(keep.delete_branch);
  // `-D` is not part of the overriding pair: it is accepted next to `--no-delete-branch` and stays
  // set.
  EXPECT_TRUE(command_as<RemoveArgs>({"remove", "--no-delete-branch", "-D", "x"}).force_delete);
  EXPECT_EQ(command_as<RemoveArgs>({"remove", " x"}).branches, (V{" x"}));
}

// resolve() turns each pair of flags into one Choice. This test pins NotGiven as the result for a
// bare `merge`, which is distinct from both On and Off.
TEST(MergeArgs, RecordsAndChoices) {
  auto m = command_as<MergeArgs>({"merge"});
  auto c = m.resolve({});
  for (Choice x : {c.squash, c.commit, c.rebase, c.remove, c.fast_forward, c.hooks}) EXPECT_EQ(x, Choice::NotGiven);
  EXPECT_FALSE(m.stage);
  EXPECT_EQ(m.format, OutputFormat::Text);
  auto t = command_as<MergeArgs>({"merge", "develop", "--branch", "feature/auth"});
  EXPECT_EQ(t.target, "develop");
  EXPECT_EQ(t.branch, "feature/auth");
  EXPECT_EQ(command_as<MergeArgs>({"merge", "--stage", "tracked"}).stage, StageMode::Tracked);

  // `field` is a pointer to member, so one table can aim each row at a different member of
  // MergeChoices.
  struct Case {
    V flags;
    Choice MergeChoices::*field;
    Choice expected;
  };
  // Where a row has two flags the last one decides. For hooks, `--verify` competes with both
  // `--no-hooks` and the deprecated `--no-verify`.
  for (const auto& k : std::vector<Case>{
           {{"--no-squash", "--squash"}, &MergeChoices::squash, Choice::On},
           {{"--squash", "--no-squash"}, &MergeChoices::squash, Choice::Off},
           {{"--commit", "--no-commit"}, &MergeChoices::commit, Choice::Off},
           {{"--no-rebase", "--rebase"}, &MergeChoices::rebase, Choice::On},
           {{"--no-remove"}, &MergeChoices::remove, Choice::Off},
           {{"--no-ff"}, &MergeChoices::fast_forward, Choice::Off},
           {{"--ff"}, &MergeChoices::fast_forward, Choice::On},
           {{"--no-ff", "--ff"}, &MergeChoices::fast_forward, Choice::On},
           {{"--no-hooks", "--verify"}, &MergeChoices::hooks, Choice::On},
           {{"--verify", "--no-hooks"}, &MergeChoices::hooks, Choice::Off},
           {{"--verify", "--no-verify"}, &MergeChoices::hooks, Choice::Off},
           {{"--no-verify", "--verify"}, &MergeChoices::hooks, Choice::On},
       }) {
    V line{"merge"};
    line.insert(line.end(), k.flags.begin(), k.flags.end());
    // `.*` binds more loosely than `.`, so `k.field` is read first and then applied to the
    // resolved choices.
    EXPECT_EQ(command_as<MergeArgs>(line).resolve({}).*k.field, k.expected) << k.flags.front() << " " << k.flags.back();
  }
  int notices = 0;
  EXPECT_EQ(command_as<MergeArgs>({"merge", "--no-verify"}).resolve([&] { ++notices; }).hooks, Choice::Off);
  EXPECT_EQ(notices, 1);
  notices = 0;
  // A later `--verify` overrides `--no-verify` completely, so no notice is given. In the HookFlags
  // test a later `--no-hooks` leaves the notice in place.
  command_as<MergeArgs>({"merge", "--no-verify", "--verify"}).resolve([&] { ++notices; });
  EXPECT_EQ(notices, 0);
}

// The delete command needs a branch, a target, and exactly one of `--expected-tip` and
// `--force-delete`. Neither is a missing argument, both together are a conflict.
TEST(InternalCommands, Records) {
  auto d = command_as<DeleteBranchIfSafeArgs>(
      {"_delete-branch-if-safe", "--branch=b", "--target=main", "--expected-tip=abc123"});
  EXPECT_EQ(d.branch, "b");
  EXPECT_EQ(d.target, "main");
  EXPECT_EQ(d.expected_tip, "abc123");
  EXPECT_FALSE(d.force_delete);
  auto f = command_as<DeleteBranchIfSafeArgs>({"_delete-branch-if-safe", "--branch", "b", "--target", "main", "--force-delete"});
  EXPECT_TRUE(f.force_delete);
  EXPECT_FALSE(f.expected_tip);
  EXPECT_EQ(parse_err({"_delete-branch-if-safe", "--branch", "b", "--target", "main"}).kind,
            parser::ErrorKind::MissingRequiredArgument);
  EXPECT_EQ(parse_err({"_delete-branch-if-safe", "--branch", "b", "--target", "main", "--expected-tip", "a",
                       "--force-delete"})
                .kind,
            parser::ErrorKind::ArgumentConflict);
  EXPECT_EQ(parse_err({"_delete-branch-if-safe", "--target", "main", "--force-delete"}).summary,
            "the following required arguments were not provided:\n  --branch <BRANCH>");
  // There is no field to compare; it is enough that the line parses to this record.
  command_as<DrainTrashArgs>({"_drain-trash"});
  auto s = command_as<SelectArgs>({"select", "--branches"});
  EXPECT_TRUE(s.branches);
  EXPECT_FALSE(s.remotes);
}

TEST(Conversion, MissingValuesAndSubcommands) {
  // A definition that lacks an argument: the conversion names the id.
  ArgMatches root;
  // The matches are built by hand, without the parser, to reach the state where the subcommand is
  // known but none of its arguments are recorded. Conversion must then return an error that names
  // the id `branches`.
  root.sub_name = "switch";
  root.sub = std::make_shared<ArgMatches>();
  auto r = Commands::from_arg_matches(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the following required argument was not provided: branches");
  // The typed ParseError can still be found inside the general error, so its kind is available and
  // not just its text.
  EXPECT_EQ(r.error().find<ParseError>()->kind, parser::ErrorKind::MissingRequiredArgument);
  ArgMatches empty;
  auto s = Commands::from_arg_matches(empty);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "a subcommand is required but one was not provided");
  ArgMatches flags_missing;
  // The shared hook flags convert on their own here, without a command around them, and report
  // their first missing id.
  EXPECT_EQ(defs::hook_flag_options().convert(flags_missing).error().message(),
            "the following required argument was not provided: verify");
}

TEST(Conversion, MismatchedAccessStopsTheProgram) {
  // The threadsafe style runs the test binary again for the death check in place of carrying on in
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ArgMatches m;
  // The argument is recorded as a flag, but get_one asks for a value. This is a mistake in the
  // program and not in the user's input, so it ends the process and returns no error.
  m.args["format"] = parser::MatchedArg{parser::MatchedArg::Kind::Flag, true, true, 0, {}};
  EXPECT_DEATH((void)m.get_one("format"), "Mismatch between definition and access of `format`");
}

// from_word gives an empty result for an unknown word, while parse_value gives an error listing
// the accepted ones. Matching is on the whole word: "nu" is accepted, "nushell" is not.
TEST(ValueEnumerations, WordsAndErrors) {
  EXPECT_EQ(shell_names_joined(), "bash|fish|nu|zsh|powershell");
  EXPECT_EQ(from_word<Shell>("nu"), Shell::Nu);
  EXPECT_FALSE(from_word<Shell>("nushell"));
  // With a null second argument there is no option to name, so the message shows '...' in that
  // place.
  auto e = parse_value<Shell>("nushell", nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "invalid value 'nushell' for '...'\n  [possible values: bash, fish, nu, zsh, powershell]");
  // The byte 0xFF is not valid UTF-8. The message is expected to hold the replacement character
  // instead, the three bytes EF BF BD, with "js" and "on" kept around it.
  auto bad = parse_value<OutputFormat>("js\xffon", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("js\xEF\xBF\xBDon"), std::string::npos);
  EXPECT_EQ(parse_value<StatuslineFormat>("claude-code", nullptr).value(), StatuslineFormat::ClaudeCode);
  EXPECT_EQ(parse_err({"switch", "--format", "table"}).summary,
            "invalid value 'table' for '--format <FORMAT>'\n  [possible values: text, json]");
  EXPECT_EQ(parse_err({"merge", "--stage", "some"}).summary,
            "invalid value 'some' for '--stage <STAGE>'\n  [possible values: all, tracked, none]");
}

}  // namespace
