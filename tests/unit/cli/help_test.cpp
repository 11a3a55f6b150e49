// Help pages rendered from the command tree: -h against --help, headings, hidden items.
#include <gtest/gtest.h>

#include <functional>

#include "cli/cli.hpp"
#include "cli/hook.hpp"
#include "cli/parser/parse.hpp"
#include "cli/parser/text.hpp"
#include "cli_test_support.hpp"

namespace {

using qvtest::cli::parse_err;
using V = std::vector<std::string>;

// The words must end in a help request, and the page comes back without styling so that checks can
// match bare text. EXPECT rather than ASSERT is used because a function that returns a value
// cannot hold an ASSERT; on some other error the failure shows its summary and the caller goes on
// with that error's text.
std::string help_of(const V& words) {
  auto e = parse_err(words);
  EXPECT_TRUE(e.is_help_request()) << e.summary;
  return e.rendered(false);
}

// An exact substring search, spaces and line breaks included. An expected string that spans
// several lines therefore also pins the order of the rows, their padding and that nothing stands
// between them.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Help, RootListsVisibleCommandsInOrderAndGlobals) {
  std::string h = help_of({"--help"});
  EXPECT_TRUE(has(h, "qv - ")) << h;
  // One string covers the whole list with the blank line that closes it, so a new command, a
  // changed summary or a wider name column fails here.
  EXPECT_TRUE(has(h,
                  "Commands:\n  switch  Switch to a worktree; create if needed\n  list    List worktrees and their status\n"
                  "  remove  Remove worktree; delete branch if merged\n  merge   Merge a branch into the target branch\n"
                  "  step    Run individual operations\n  hook    Run configured hooks\n"
                  "  config  Manage user & project configs\n\n"))
      << h;
  // The two spaces in front are the indent of a list row, which keeps a mention of the word
  // elsewhere on the page from counting. The space after "help" does the same for longer words
  // that start with it.
  for (const char* hidden : {"select", "_delete-branch-if-safe", "_drain-trash", "help "}) EXPECT_FALSE(has(h, std::string("  ") + hidden)) << hidden;
  EXPECT_TRUE(has(h, "Getting started\n\n  qv switch --create feature    # Create worktree and branch\n")) << h;
  // The examples belong to the long page; the short one leaves them out and points to '--help'
  // instead.
  EXPECT_FALSE(has(help_of({"-h"}), "Getting started"));
  EXPECT_TRUE(has(help_of({"-h"}), "  -h, --help     Print help (see more with '--help')\n  -V, --version  Print version"));
}

TEST(Help, EveryCommandListsTheGlobalOptionsInOrder) {
  // The paths go from the root down to a command four words deep, since global options are
  // declared above most of these commands and have to reach them all.
  for (const V& line : std::vector<V>{{"-h"}, {"switch", "-h"}, {"step", "commit", "-h"}, {"hook", "show", "-h"},
                                      {"config", "state", "logs", "get", "-h"}, {"list", "statusline", "-h"}}) {
    std::string h = help_of(line);
    auto at = h.find("Global Options:\n");
    // Has to stop the test: substr with npos as its start throws std::out_of_range.
    ASSERT_NE(at, std::string::npos) << h;
    // Cutting the page at the heading keeps a mention of these options in the usage line or in
    // another section from being found first.
    std::string g = h.substr(at);
    size_t c = g.find("-C <path>"), cfg = g.find("--config <path>"), set = g.find("--config-set <toml>"),
           v = g.find("-v, --verbose..."), y = g.find("-y, --yes");
    // A missing option gives npos, the largest size_t. In any place but the last it cannot be less
    // than its neighbour, so the chain fails; the last place has no right neighbour and needs its
    // own test.
    EXPECT_TRUE(c < cfg && cfg < set && set < v && v < y && y != std::string::npos) << g;
  }
}

TEST(Help, SwitchShortAndLong) {
  std::string s = help_of({"switch", "-h"});
  std::string l = help_of({"switch", "--help"});
  EXPECT_TRUE(has(s, "Usage: qv switch [OPTIONS] [BRANCH] [-- <EXECUTE_ARGS>...]")) << s;
  EXPECT_TRUE(has(s, "  [BRANCH]           Branch, worktree path, shortcut, or PR/MR URL\n")) << s;
  EXPECT_TRUE(has(s, "Picker Options:\n      --branches  Include branches without worktrees\n")) << s;
  // Order of the sections. A missing first heading would give npos and fail; that the second
  // heading is there is proved by the next check.
  EXPECT_LT(s.find("Picker Options:"), s.find("Automation:"));
  EXPECT_TRUE(has(s, "Automation:\n      --no-hooks         Skip hooks\n      --format <FORMAT>  Output format [default: text] [possible values: text, json]")) << s;
  // Hidden options must stay off both pages, since the long page adds text but no options of this
  // kind. The six spaces before "--cd" are the indent of an option without a short form.
  for (const std::string& t : {s, l}) {
    EXPECT_FALSE(has(t, "      --cd")) << t;
    EXPECT_FALSE(has(t, "--no-verify")) << t;
  }
  EXPECT_FALSE(has(s, "Opens interactive picker"));
  // The long layout puts the description on lines of its own, indented by ten spaces, while the
  // short page keeps it in a column beside the name. The further paragraph appears in the long
  // form alone.
  EXPECT_TRUE(has(l, "  [BRANCH]\n          Branch, worktree path, shortcut, or PR/MR URL\n\n          Opens interactive picker if omitted.")) << l;
  EXPECT_TRUE(has(l, "  -h, --help\n          Print help (see a summary with '-h')")) << l;
}

TEST(Help, ListRemoveMerge) {
  std::string list = help_of({"list", "-h"});
  // "--progressive" cannot be matched by accident inside "--no-progressive", where a single dash
  // stands before that word, so this check and the next are independent.
  for (const char* f : {"--format <FORMAT>", "--branches", "--remotes", "--full", "--progressive"}) EXPECT_TRUE(has(list, f)) << f;
  EXPECT_FALSE(has(list, "--no-progressive"));
  EXPECT_TRUE(has(list, "Commands:\n  statusline  Single-line status for the current worktree")) << list;
  // A command that runs by itself and also has a subcommand gets two usage lines, the second
  // aligned under the first.
  EXPECT_TRUE(has(list, "Usage: qv list [OPTIONS]\n       qv list <COMMAND>")) << list;

  std::string rs = help_of({"remove", "-h"});
  std::string rl = help_of({"remove", "--help"});
  // The short page gives the summary of an option and drops its further paragraphs, such as "Unix
  // only."; the long page below must have them.
  EXPECT_TRUE(has(rs, "      --reap              Kill processes started in the worktree [experimental]\n")) << rs;
  EXPECT_FALSE(has(rs, "Unix only."));
  EXPECT_FALSE(has(rs, "Defaults to the current worktree."));
  // The command's own longer text follows the title line after a blank line, again on the long
  // page alone.
  EXPECT_TRUE(has(rl, "qv remove - Remove worktree; delete branch if merged\n\nDefaults to the current worktree.\n")) << rl;
  EXPECT_TRUE(has(rl, "Unix only."));
  EXPECT_TRUE(has(rl, "Without this flag, removal fails"));
  EXPECT_TRUE(has(rs, "Automation:\n      --no-hooks ")) << rs;

  std::string ms = help_of({"merge", "-h"});
  std::string ml = help_of({"merge", "--help"});
  // This proves presence as well as place: a flag that is not on the page gives npos, which is not
  // less than the position of the heading.
  for (const char* f : {"--no-squash", "--no-commit", "--no-rebase", "--no-remove", "--no-ff", "--stage <STAGE>"})
    EXPECT_LT(ms.find(f), ms.find("Automation:")) << f;
  // The positive forms are hidden while their "--no-" forms are shown. "--ff " is not a part of
  // "--no-ff", which has one dash before "ff", so a shown form cannot trip this check.
  for (const char* f : {"--squash ", "--commit ", "--rebase ", "--remove ", "--ff ", "--verify", "--no-verify"})
    EXPECT_FALSE(has(ms, f)) << f;
  // The long page gives every value a row with its description; the short page, checked next, has
  // just the names in brackets.
  EXPECT_TRUE(has(ml, "Possible values:\n          - all:     Stage everything: untracked files + unstaged tracked changes\n"
                      "          - tracked: Stage tracked changes only (like git add -u)\n")) << ml;
  EXPECT_TRUE(has(ms, "[possible values: all, tracked, none]"));
}

TEST(Help, BareCommandsThatNeedASubcommandShowHelp) {
  // None of these lines asks for help, yet the parse ends in a help page because the command
  // cannot run alone. The path in the error equals the words typed and leaves out the program
  // name, so the root's path is empty.
  for (const V& line : std::vector<V>{{}, {"step"}, {"hook"}, {"config"}, {"hook", "approvals"}}) {
    auto e = parse_err(line);
    EXPECT_EQ(e.kind, qv::cli::parser::ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
    EXPECT_EQ(e.command_path, line);
  }
  // One option is enough to make the line no longer bare: the result is then an error that names
  // the missing subcommand and lists the choices, not a page.
  auto missing = parse_err({"step", "-v"});
  EXPECT_EQ(missing.kind, qv::cli::parser::ErrorKind::MissingSubcommand);
  EXPECT_TRUE(has(missing.summary, "'qv step' requires a subcommand but one was not provided\n  [subcommands: commit, squash,")) << missing.summary;
}

TEST(Help, StepListsItsTwelveSubcommandsInOrder) {
  std::string h = help_of({"step", "--help"});
  // Zero is a fit start, as the title line comes before any row, so the first match lies above
  // zero.
  size_t last = 0;
  for (const char* s : {"commit", "squash", "rebase", "push", "diff", "copy-ignored", "eval", "for-each", "promote",
                        "prune", "relocate", "tether"}) {
    // The line break, the indent and the space after the name tie the match to a list row; a word
    // like "push" or "diff" inside a description does not count.
    size_t at = h.find(std::string("\n  ") + s + " ");
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_GT(at, last) << s;
    last = at;
  }
  std::string commit = help_of({"step", "commit", "--help"});
  EXPECT_TRUE(has(commit, "qv step commit - Stage and commit with LLM-generated message\n\nUsage:")) << commit;
  EXPECT_FALSE(has(commit, "--show-prompt"));
  EXPECT_TRUE(has(help_of({"step", "prune", "--help"}), "Options:\n      --dry-run"));
  std::string prune = help_of({"step", "prune", "-h"});
  // The heading of --format is chosen per command: prune keeps it among its own options and has no
  // "Automation" section, while relocate, at the end of this test, shows it there.
  EXPECT_LT(prune.find("--format <FORMAT>"), prune.find("Global Options"));
  EXPECT_FALSE(has(prune, "Automation:")) << prune;
  EXPECT_TRUE(has(prune, "Skip worktrees and branches younger than this [default: 1d]")) << prune;
  EXPECT_TRUE(has(help_of({"step", "relocate", "-h"}), "Automation:\n      --format"));
}

TEST(Help, HookTypeSubcommandsExistOnlyInTheHelpTree) {
  qv::cli::Command tree = qv::cli::help_command();
  const auto* hook = tree.find_subcommand("hook");
  ASSERT_NE(hook, nullptr);
  V names;
  for (const auto& s : hook->subcommands) names.push_back(s.name);
  V expected{"show", "run-pipeline", "approvals"};
  // The expected order is the hook command's own subcommands first, hidden ones included, then the
  // types in the order of hook_type_names().
  for (const auto& t : qv::cli::hook_type_names()) expected.push_back(t);
  EXPECT_EQ(names, expected);
  // Adding the types to a tree that has them already must leave the count as it is, with no name
  // twice.
  auto twice = qv::cli::hook::add_hook_type_subcommands(tree, "hook");
  EXPECT_EQ(twice.find_subcommand("hook")->subcommands.size(), expected.size());
  EXPECT_EQ(tree.subcommands.back().name, "hook");  // moved to the end, listed in its place
  auto view = qv::cli::parser::view_at(tree, {});
  // render_help returns styled text, so the escape sequences are stripped before positions and
  // substrings are compared.
  std::string root_help = qv::cli::parser::strip_ansi(qv::cli::parser::render_help(*view, false));
  EXPECT_LT(root_help.find("  hook "), root_help.find("  config "));

  auto pm = qv::cli::parser::view_at(tree, {"hook", "pre-merge"});
  ASSERT_TRUE(pm);
  std::string h = qv::cli::parser::strip_ansi(qv::cli::parser::render_help(*pm, false));
  EXPECT_TRUE(has(h, "qv hook pre-merge - Run pre-merge hooks")) << h;
  for (const char* f : {"--dry-run", "--foreground", "-y, --yes", "--var <KEY=VALUE>", "[name]..."}) EXPECT_TRUE(has(h, f)) << f;
  auto hv = qv::cli::parser::view_at(tree, {"hook"});
  std::string hook_help = qv::cli::parser::strip_ansi(qv::cli::parser::render_help(*hv, false));
  // "pre-switch" directly follows "show", although two subcommands stand between them in the tree:
  // both are hidden and leave no gap on the page.
  EXPECT_TRUE(has(hook_help, "Commands:\n  show         Show configured hooks\n  pre-switch   Run pre-switch hooks\n")) << hook_help;
  EXPECT_FALSE(has(hook_help, "run-pipeline"));
  EXPECT_FALSE(has(hook_help, "approvals"));
  // The tree that runs commands has none of them.
  EXPECT_EQ(qv::cli::root_command().find_subcommand("hook")->find_subcommand("pre-merge"), nullptr);
}

// The trees a run shares are the trees built afresh: every command's name, short and long
// help read the same, and the help tree differs from the other only by the hook types.
TEST(Help, SharedTreesReadAsFreshOnes) {
  // The shared tree is held by reference, so the walk checks the very object a run uses; the fresh
  // one is built for the row and owned by it.
  struct Pair {
    const char* name;
    const qv::cli::Command& shared;
    qv::cli::Command fresh;
  } pairs[] = {{"root", qv::cli::shared_root_command(), qv::cli::root_command()},
               {"help", qv::cli::shared_help_command(), qv::cli::help_command()}};
  for (const auto& p : pairs) {
    // Counts the nodes visited. Two empty trees would also agree with each other, so the minimum
    // after the walk shows that something was really compared.
    size_t nodes = 0;
    // A std::function rather than auto, because the lambda calls itself by name. The ASSERTs
    // inside leave just the current call: the rest of that branch is skipped and the siblings are
    // still compared.
    std::function<void(const qv::cli::Command&, const qv::cli::Command&, V)> walk =
        [&](const qv::cli::Command& shared, const qv::cli::Command& fresh, V path) {
          ++nodes;
          ASSERT_EQ(shared.subcommands.size(), fresh.subcommands.size()) << p.name << " " << fresh.bin_name;
          EXPECT_EQ(shared.bin_name, fresh.bin_name);
          // The views start at the root and go down by path instead of starting at the node,
          // because a page also shows the global options declared further up.
          auto a = qv::cli::parser::view_at(p.shared, path), b = qv::cli::parser::view_at(p.fresh, path);
          ASSERT_TRUE(a && b) << fresh.bin_name;
          for (bool long_help : {false, true})
            EXPECT_EQ(qv::cli::parser::render_help(*a, long_help), qv::cli::parser::render_help(*b, long_help))
                << p.name << " " << fresh.bin_name;
          for (size_t i = 0; i < fresh.subcommands.size(); ++i) {
            EXPECT_EQ(shared.subcommands[i].name, fresh.subcommands[i].name);
            V next = path;
            next.push_back(fresh.subcommands[i].name);
            walk(shared.subcommands[i], fresh.subcommands[i], next);
          }
        };
    walk(p.shared, p.fresh, {});
    EXPECT_GT(nodes, 40u) << p.name;
  }
  const auto* hook = qv::cli::shared_help_command().find_subcommand("hook");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->subcommands.size(),
            qv::cli::shared_root_command().find_subcommand("hook")->subcommands.size() + qv::cli::hook_type_names().size());
}

// A run whose first word names a command parses with a root holding that command alone:
// every node below it reads as in the whole tree, and a parse gives the same record.
TEST(Help, DispatchTreeOfACommandReadsAsTheWholeTree) {
  const qv::cli::Command& whole = qv::cli::shared_root_command();
  for (const auto& top : whole.subcommands) {
    // The second word is an option no command has. It must not matter: the first word alone picks
    // the tree.
    const qv::cli::Command& tree = qv::cli::dispatch_root_command({top.name, "--flag-of-no-command"});
    ASSERT_EQ(tree.subcommands.size(), 1u) << top.name;
    // Compares addresses, not contents: two calls for one command must give the same object,
    // whatever follows the command.
    EXPECT_EQ(&tree, &qv::cli::dispatch_root_command({top.name}));
    std::function<void(const qv::cli::Command&, V)> walk = [&](const qv::cli::Command& node, V path) {
      auto a = qv::cli::parser::view_at(tree, path), b = qv::cli::parser::view_at(whole, path);
      ASSERT_TRUE(a && b) << node.bin_name;
      for (bool long_help : {false, true})
        EXPECT_EQ(qv::cli::parser::render_help(*a, long_help), qv::cli::parser::render_help(*b, long_help))
            << node.bin_name;
      for (const auto& sub : node.subcommands) {
        V next = path;
        next.push_back(sub.name);
        walk(sub, next);
      }
    };
    // The walk starts at the command and not at the root, whose own page has to differ because it
    // lists one command instead of all.
    walk(tree.subcommands.front(), {top.name});
  }
  // Global options before the command are read past; anything else, an alias, a help or
  // version request or an unknown option first, reads the whole tree.
  const qv::cli::Command& list = qv::cli::dispatch_root_command({"list"});
  // The reading must know which globals take a value. In "-vvC dir list" the cluster ends in C, so
  // "dir" is its value and "list" the command; in "-C. -v list" the value is attached and "-v" is
  // read as an option.
  for (V words : {V{"-C", ".", "list"}, V{"-C.", "-v", "list"}, V{"--config", "x.toml", "-yv", "list"},
                  V{"--config=x.toml", "--config-set", "a=1", "list", "--full"}, V{"-vvC", "dir", "list"}})
    EXPECT_EQ(&qv::cli::dispatch_root_command(words), &list) << words.front();
  // Address of the whole tree again. In "-C list" the word "list" is the value of -C, so no
  // command is left, although the name of one was typed.
  for (V words : {V{}, V{"--help"}, V{"-h", "list"}, V{"-V", "list"}, V{"--nope", "list"}, V{"-C"},
                  V{"-C", "list"}, V{"--", "list"}, V{"my-alias"}, V{"-v", "my-alias"}})
    EXPECT_EQ(&qv::cli::dispatch_root_command(words), &whole) << (words.empty() ? "" : words.front());
  // A long flag, a short flag and a plain word go through both trees, and the converted records
  // are compared field by field.
  V words{"remove", "--foreground", "-D", "x"};
  auto a = qv::cli::parser::parse(qv::cli::dispatch_root_command(words), words);
  auto b = qv::cli::parser::parse(whole, words);
  ASSERT_TRUE(a && b);
  auto ra = qv::cli::Cli::from_arg_matches(*a), rb = qv::cli::Cli::from_arg_matches(*b);
  ASSERT_TRUE(ra && rb);
  const auto& x = std::get<qv::cli::RemoveArgs>(ra->command->value);
  const auto& y = std::get<qv::cli::RemoveArgs>(rb->command->value);
  EXPECT_EQ(x.branches, y.branches);
  EXPECT_EQ(x.foreground, y.foreground);
  EXPECT_EQ(x.force_delete, y.force_delete);
}

}  // namespace
