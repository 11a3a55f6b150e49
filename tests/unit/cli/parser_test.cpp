// The parser layer itself, on small trees of its own.
#include <gtest/gtest.h>

#include "cli/parser/help.hpp"
#include "cli/parser/parse.hpp"
#include "cli/parser/text.hpp"

namespace {

using namespace qv::cli::parser;

// Built afresh for every call. Each argument stands for one rule that the tests below rely on, so
// a change to a name, a heading or the order here shows in the expected texts.
Command tree() {
  Command root("tool");
  root.bin_name = "tool";
  root.version = "1.2.3";
  root.arg(Arg::flag("verbose", "verbose").short_('v').act(ArgAction::Count).make_global().help_heading("Global Options").about("More output"));
  // The empty long name leaves -C as the one spelling. OsText lets bytes through that are not
  // valid UTF-8.
  root.arg(Arg::option("dir", "", "path").short_('C').value_rule(ValueRule::OsText).make_global().about("Directory"));
  Command run("run");
  run.bin_name = "tool run";
  run.arg(Arg::positional_arg("target", "TARGET").value_rule(ValueRule::Branch).about("Target"));
  // In each choice the third field lists the aliases and the last one hides the value: "quick" is
  // another spelling for "fast", and "secret" is accepted but not listed.
  run.arg(Arg::option("mode", "mode", "MODE")
              .choices({{"fast", "", {"quick"}, false}, {"slow", "", {}, false}, {"secret", "", {}, true}})
              .default_value("fast")
              .about("Mode"));
  // Each of the pair names the other, so that the later word wins in either order.
  run.arg(Arg::flag("on", "on").overrides_with({"off"}).about("On"));
  run.arg(Arg::flag("off", "off").overrides_with({"on"}).hide().about("Off"));
  // The conflict is declared on this side alone.
  run.arg(Arg::flag("a", "aaa").short_('a').conflicts_with({"b"}).about("A"));
  run.arg(Arg::flag("b", "bbb").short_('b').about("B"));
  run.arg(Arg::option("need", "need", "NEED").requires_args({"target"}).about("Needs target"));
  run.arg(Arg::option("kv", "kv", "KEY=VALUE").value_rule(ValueRule::KeyValue).many().about("Pairs"));
  // make_last() reserves this argument for the words after "--"; a second plain word before it is
  // an error.
  run.arg(Arg::positional_arg("rest", "REST").many().make_last().about("After --"));
  root.subcommand(std::move(run));
  // With this a first word that names no subcommand is taken as an external command instead of
  // being refused.
  root.allow_external = true;
  return root;
}

// A failed parse is recorded and empty matches are returned, so the calling test goes on. The tree
// is a temporary and gone when the matches are read, which must therefore not depend on it.
ArgMatches ok(const std::vector<std::string>& w) {
  auto r = parse(tree(), w);
  if (!r) {
    ADD_FAILURE() << r.error().find<ParseError>()->rendered(false);
    return {};
  }
  return std::move(*r);
}

// The matches of the subcommand that was matched.
ArgMatches sub(const ArgMatches& m) {
  if (!m.has_subcommand()) {
    ADD_FAILURE() << "no subcommand";
    return {};
  }
  return *m.sub;
}

// The reverse of ok(): a parse that succeeds is the failure. The error is copied out because the
// result that owns it ends with the function.
ParseError err(const std::vector<std::string>& w) {
  auto r = parse(tree(), w);
  if (r) {
    ADD_FAILURE() << "parsed";
    return {};
  }
  return *r.error().find<ParseError>();
}

TEST(ParserLayer, GlobalsBeforeAndAfterTheSubcommandLandWhereDeclared) {
  // One meaning in four spellings. The value reads from the root in each case, also when -C comes
  // after "run", and the "=" of "-C=x" is not part of the value.
  for (auto words : std::vector<std::vector<std::string>>{{"-C", "x", "run"}, {"run", "-C", "x"}, {"run", "-Cx"}, {"run", "-C=x"}}) {
    auto m = ok(words);
    EXPECT_EQ(m.get_one("dir"), "x");
    ASSERT_TRUE(m.has_subcommand());
    EXPECT_EQ(m.subcommand_name(), "run");
  }
}

TEST(ParserLayer, CounterSaturatesAt255) {
  EXPECT_EQ(ok({"-vvv", "run"}).get_count("verbose"), 3u);
  // 300 flags must stop at 255 and not wrap round, which in eight bits would give 44.
  std::vector<std::string> many(300, "-v");
  EXPECT_EQ(ok(many).get_count("verbose"), 255u);
  EXPECT_EQ(ok({}).get_count("verbose"), 0u);
}

TEST(ParserLayer, LaterOfAnOverridingPairWins) {
  auto m = ok({"run", "--on", "--off"}).remove_subcommand();
  ASSERT_TRUE(m);
  // The earlier flag reads as if it had not been given. The second half swaps the words, which
  // shows that their order decides and not the order of declaration.
  EXPECT_EQ(m->second.get_flag("on"), false);
  EXPECT_EQ(m->second.get_flag("off"), true);
  auto n = ok({"run", "--off", "--on"}).remove_subcommand();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->second.get_flag("on"), true);
  EXPECT_EQ(n->second.get_flag("off"), false);
}

TEST(ParserLayer, ValueListsAcceptHiddenValuesAndAliasesButListNeither) {
  // The alias is returned as typed and is not turned into "fast", so whoever reads the value must
  // know both spellings.
  EXPECT_EQ(sub(ok({"run", "--mode", "quick"})).get_one("mode"), "quick");
  EXPECT_EQ(sub(ok({"run", "--mode=secret"})).get_one("mode"), "secret");
  EXPECT_EQ(sub(ok({"run"})).get_one("mode"), "fast");
  auto e = err({"run", "--mode", "slo"});
  EXPECT_EQ(e.kind, ErrorKind::InvalidValue);
  // The list leaves out both the hidden value and the alias; the tip picks the nearest listed
  // value.
  EXPECT_EQ(e.rendered(false),
            "error: invalid value 'slo' for '--mode <MODE>'\n  [possible values: fast, slow]\n\n"
            "  tip: a similar value exists: 'slow'\n\nFor more information, try '--help'.\n");
}

TEST(ParserLayer, PositionalsAfterDoubleDashOnly) {
  // The first "--" is a separator and is dropped. The second one is already a plain value and is
  // kept, as is "-x".
  auto m = ok({"run", "t", "--", "-x", "--", "y"});
  EXPECT_EQ(sub(m).get_one("target"), "t");
  EXPECT_EQ(sub(m).get_many("rest"), (std::vector<std::string>{"-x", "--", "y"}));
  // "t" fills TARGET, and REST is out of reach without "--", so "u" has no place to go.
  EXPECT_EQ(err({"run", "t", "u"}).summary, "unexpected argument 'u' found");
}

// Where the tolerant reading leaves off, as completion needs it for the next word: the
// option waiting for its value, the positional argument a plain word would fill, whether
// "--" was read. An option's value is the next word only when that is no option word, as
// the parser takes it.
TEST(ParserLayer, ScanTellsWhereTheNextWordStands) {
  using V = std::vector<std::string>;
  struct Row {
    V words;
    const char* pending;     // the id, or null
    const char* positional;  // the id, or null
    // Counts words that are no option, no option's value and no known subcommand: "run" adds
    // nothing, "t" adds one, and so does an external word.
    size_t plain_words;
    bool after_double_dash;
  };
  // In "-vC" the v takes no value, so the C at the end of the cluster is the one left waiting.
  // After "run --" the next positional is "rest" although "target" got no word, because "--"
  // passes it over.
  const Row rows[] = {
      {{}, nullptr, nullptr, 0, false},
      {{"-C"}, "dir", nullptr, 0, false},
      {{"-vC"}, "dir", nullptr, 0, false},
      {{"-C", "x"}, nullptr, nullptr, 0, false},
      {{"-C", "-v"}, nullptr, nullptr, 0, false},   // "-v" is no value: -C has none
      {{"run"}, nullptr, "target", 0, false},
      {{"run", "--mode"}, "mode", "target", 0, false},
      {{"run", "--mode", "-a"}, nullptr, "target", 0, false},
      {{"run", "--mode=fast"}, nullptr, "target", 0, false},
      {{"run", "--mode", "fast", "-C"}, "dir", "target", 0, false},  // a global after the subcommand
      {{"run", "t"}, nullptr, nullptr, 1, false},
      {{"run", "t", "--"}, nullptr, "rest", 1, true},
      {{"run", "--", "-x", "--mode"}, nullptr, "rest", 2, true},  // nothing is an option after "--"
      {{"other", "-C"}, nullptr, nullptr, 1, false},               // the external word ends the reading
  };
  const Command root = tree();  // the scan points into it
  for (const auto& r : rows) {
    auto scan = scan_words(root, r.words);
    std::string shown;
    for (const auto& w : r.words) shown += w + " ";
    // Null stands for none and is compared as an empty string, since a std::string cannot be made
    // from a null pointer.
    EXPECT_EQ(scan.pending ? scan.pending->id : "", r.pending ? r.pending : "") << shown;
    EXPECT_EQ(scan.next_positional ? scan.next_positional->id : "", r.positional ? r.positional : "") << shown;
    EXPECT_EQ(scan.plain_words, r.plain_words) << shown;
    EXPECT_EQ(scan.after_double_dash, r.after_double_dash) << shown;
  }
  // "--" still ends what the reading reports as ours.
  auto scan = scan_words(root, {"-C", "x", "run", "--", "y", "z"});
  // Three of six words are read, "-C", "x" and "run"; the reading stops before "--". The value "x"
  // is not listed among the words but paired with its id.
  EXPECT_EQ(scan.read, 3u);
  EXPECT_EQ(scan.words, (V{"run"}));
  EXPECT_EQ(scan.root_values, (std::vector<std::pair<std::string, std::string>>{{"dir", "x"}}));
}

TEST(ParserLayer, ExternalWordKeepsEverythingRaw) {
  // -v stands before the external word and is the tool's own. The -C after it is not, so the root
  // has no "dir" and the words are kept byte for byte.
  auto m = ok({"-v", "other", "-C", "x", "--", "\xff"});
  ASSERT_TRUE(m.has_subcommand());
  EXPECT_EQ(m.subcommand_name(), "other");
  EXPECT_TRUE(sub(m).external);
  EXPECT_EQ(sub(m).external_args, (std::vector<std::string>{"-C", "x", "--", "\xff"}));
  EXPECT_FALSE(m.get_one("dir"));
  // The external word itself must be valid UTF-8, unlike its arguments. The literal is split
  // because b, a and d are hex digits and would be read as part of the escape.
  EXPECT_EQ(err({"\xff" "bad"}).kind, ErrorKind::InvalidUtf8);
}

TEST(ParserLayer, InvalidUtf8Branches) {
  // 0xC3 opens a sequence of two bytes, but "(" is no continuation byte.
  EXPECT_EQ(err({"run", "\xc3("}).kind, ErrorKind::InvalidUtf8);
  EXPECT_EQ(ok({"-C", "\xff\xfe", "run"}).get_one("dir"), "\xff\xfe");  // paths are bytes
  // For an option with choices the bad byte is just another value that is not in the list, hence
  // the other kind. The message shows U+FFFD, in bytes EF BF BD, in its place.
  auto e = err({"run", "--mode", "f\xffst"});
  EXPECT_EQ(e.kind, ErrorKind::InvalidValue);
  EXPECT_NE(e.summary.find("f\xEF\xBF\xBDst"), std::string::npos);
  EXPECT_EQ(err({"run", "--kv", "a\xff=b"}).kind, ErrorKind::InvalidUtf8);
}

TEST(ParserLayer, RelationsAndRepeats) {
  // Both flags are named by their long form although the short ones were typed.
  EXPECT_EQ(err({"run", "-a", "-b"}).summary, "the argument '--aaa' cannot be used with '--bbb'");
  EXPECT_EQ(err({"run", "--need", "x"}).summary, "the following required arguments were not provided:\n  <TARGET>");
  // A plain flag may be given once; repeats need the counting action, as "verbose" has.
  EXPECT_EQ(err({"run", "-a", "-a"}).summary, "the argument '--aaa' cannot be used multiple times");
  EXPECT_EQ(err({"run", "--on=1"}).summary, "unexpected value '1' for '--on' found; no more were expected");
  EXPECT_EQ(err({"run", "--mode"}).summary,
            "a value is required for '--mode <MODE>' but none was supplied\n  [possible values: fast, slow]");
}

TEST(ParserLayer, KeyValueRule) {
  EXPECT_EQ(err({"run", "--kv", "=x"}).summary, "invalid value '=x' for '--kv <KEY=VALUE>': invalid KEY=VALUE: key cannot be empty");
  EXPECT_EQ(err({"run", "--kv", "env"}).summary,
            "invalid value 'env' for '--kv <KEY=VALUE>': invalid KEY=VALUE: no `=` found in `env`");
  // Just the key has to be non-empty: a further "=" belongs to the value, and "e=" is a pair with
  // an empty value. The text is kept whole, not split.
  EXPECT_EQ(sub(ok({"run", "--kv", "a=b=c", "--kv", "e="})).get_many("kv"),
            (std::vector<std::string>{"a=b=c", "e="}));
}

TEST(ParserLayer, HelpAndVersionRequests) {
  auto h = err({"run", "-h"});
  EXPECT_EQ(h.kind, ErrorKind::DisplayHelp);
  // Help travels as an error but ends the program with success, while a wrong option gives 2.
  EXPECT_EQ(h.exit_code(), 0);
  EXPECT_FALSE(h.long_help);
  EXPECT_EQ(h.command_path, (std::vector<std::string>{"run"}));
  EXPECT_TRUE(err({"run", "--help"}).long_help);
  auto v = err({"--version"});
  EXPECT_EQ(v.kind, ErrorKind::DisplayVersion);
  EXPECT_EQ(v.rendered(false), "tool 1.2.3\n");
  // The version option belongs to the root and is not passed down, so "run" does not know it.
  EXPECT_EQ(err({"run", "-V"}).kind, ErrorKind::UnknownArgument);
}

TEST(ParserLayer, StylesAreEscapeSequencesRemovedWhenPlain) {
  auto e = err({"run", "--nope"});
  // Bold, then red, and one reset that ends both.
  EXPECT_NE(e.rendered(true).find("\x1b[1m\x1b[31merror:\x1b[0m"), std::string::npos);
  EXPECT_EQ(e.rendered(false).find('\x1b'), std::string::npos);
  EXPECT_EQ(e.exit_code(), 2);
}

TEST(ParserLayer, HelpListsHeadingsAndHidesHidden) {
  Command t = tree();
  auto v = view_at(t, {"run"});
  ASSERT_TRUE(v);
  std::string h = strip_ansi(render_help(*v, false));
  // The row for --on directly follows the one for --mode, so nothing is printed between them; the
  // hidden --off must be nowhere on the page.
  EXPECT_NE(h.find("Options:\n      --mode <MODE>     Mode [default: fast] [possible values: fast, slow]\n      --on  "), std::string::npos) << h;
  EXPECT_EQ(h.find("--off"), std::string::npos);
  EXPECT_NE(h.find("Global Options:\n  -v, --verbose...  More output"), std::string::npos) << h;
  // An argument reserved for the words after "--" is shown with the "--" inside its brackets.
  EXPECT_NE(h.find("Usage: tool run [OPTIONS] [TARGET] [-- <REST>...]"), std::string::npos) << h;
}

TEST(Similarity, JaroWinklerValues) {
  // All six letters match and T and H are swapped, one transposition: (6/6 + 6/6 + 5/6) / 3 =
  // 0.944. The next line adds the bonus for the common prefix "MAR": 0.944 + 3 * 0.1 * 0.056 =
  // 0.961.
  EXPECT_NEAR(jaro("MARTHA", "MARHTA"), 0.944, 0.001);
  EXPECT_NEAR(jaro_winkler("MARTHA", "MARHTA"), 0.961, 0.001);
  // D, I, O and N match, while the X is too far away: (4/5 + 4/8 + 4/4) / 3 = 0.767. The prefix
  // "DI" adds 2 * 0.1 * 0.233, which gives 0.813.
  EXPECT_NEAR(jaro_winkler("DIXON", "DICKSONX"), 0.813, 0.001);
  EXPECT_DOUBLE_EQ(jaro_winkler("abc", "xyz"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("same", "same"), 1.0);
  // Code points, not bytes.
  EXPECT_DOUBLE_EQ(jaro("é", "é"), 1.0);
  // The result runs from the weakest match to the best, and a candidate that is listed twice comes
  // back once.
  EXPECT_EQ(similar_ascending("swich", {"switch", "list", "step", "switch"}), (std::vector<std::string>{"switch"}));
  EXPECT_EQ(similar_ascending("stp", {"step", "stop", "list"}), (std::vector<std::string>{"step", "stop"}));
  // The measure decides the order: the prefix bonus lifts "merge" above "remove".
  const std::vector<std::string> commands{"switch", "list", "remove", "merge", "step", "hook", "config"};
  // For "merv", plain Jaro gives "remove" 0.806 and "merge" 0.783. The prefix "mer" lifts "merge"
  // to 0.783 + 3 * 0.1 * 0.217 = 0.848, so it moves to the end, the place of the best match.
  EXPECT_EQ(similar_ascending("merv", commands), (std::vector<std::string>{"remove", "merge"}));
  EXPECT_EQ(similar_ascending("merv", commands, Similarity::Jaro), (std::vector<std::string>{"merge", "remove"}));
}

TEST(TextHelpers, BlankAndLossy) {
  EXPECT_TRUE(is_blank(""));
  // U+3000 is the ideographic space, so blank means Unicode white space and not just the ASCII
  // kind.
  EXPECT_TRUE(is_blank(" \t\u3000"));
  EXPECT_FALSE(is_blank(" x"));
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  // Besides the colour codes this has a terminal hyperlink: the target "u" is part of the escape
  // sequence and goes with it, the label "l" is text and stays.
  EXPECT_EQ(strip_ansi("\x1b[1mb\x1b[0m \x1b]8;;u\x1b\\l\x1b]8;;\x1b\\"), "b l");
}

}  // namespace

namespace {

// An option whose value is optional: taken only after "=", else the value of a bare flag.
Command optional_value_tree() {
  Command root("tool");
  root.bin_name = "tool";
  // The "2" is what a bare --watch stands for. It is no default: without the flag the option reads
  // as empty.
  root.arg(Arg::option("watch", "watch", "SECONDS").value_optional("2").about("Watch"));
  root.arg(Arg::positional_arg("target", "TARGET").about("Target"));
  return root;
}

}  // namespace

TEST(ParserLayer, AnOptionalValueIsTakenOnlyAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> watch, target;
  };
  // In the third row "5" stands apart from the option and so fills TARGET, while the option takes
  // "2". The last row has no flag, so "watch" must be empty and not "2".
  for (const auto& c : std::vector<Case>{{{"--watch"}, "2", std::nullopt},
                                         {{"--watch=5"}, "5", std::nullopt},
                                         {{"--watch", "5"}, "2", "5"},
                                         {{"x"}, std::nullopt, "x"}}) {
    auto r = parse(optional_value_tree(), c.words);
    ASSERT_TRUE(r) << c.words[0];
    EXPECT_EQ(r->get_one("watch"), c.watch) << c.words.size() << " " << c.words[0];
    EXPECT_EQ(r->get_one("target"), c.target) << c.words.size() << " " << c.words[0];
  }
  Command t = optional_value_tree();
  auto v = view_at(t, {});
  ASSERT_TRUE(v);
  std::string h = strip_ansi(render_help(*v, false));
  // The "=" stands inside the brackets, which tells the reader that the value cannot follow as a
  // separate word.
  EXPECT_NE(h.find("--watch[=<SECONDS>]"), std::string::npos) << h;
}
