// Help as the user meets it: bare commands, hook-type pages, and the unknown-word suggestions.
#include <gtest/gtest.h>

#include "support/listing.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(Help, BareCommandsShowTheirHelpOrFailAsTheirNodeSays) {
  qvtest::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool on_stdout;
    std::string usage;
  } cases[] = {
      {{"step"}, 0, true, "Usage: qv step [OPTIONS] <COMMAND>"},
      {{"hook"}, 0, true, "Usage: qv hook [OPTIONS] <COMMAND>"},
      {{"hook", "approvals"}, 0, true, "Usage: qv hook approvals [OPTIONS] <COMMAND>"},
      {{"config"}, 2, false, "Usage: qv config [OPTIONS] <COMMAND>"},
      {{"config", "approvals"}, 2, false, "Usage: qv config approvals [OPTIONS] <COMMAND>"},
      {{"config", "state"}, 2, false, "Usage: qv config state [OPTIONS] <COMMAND>"},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, sb.root());
    std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exit_code, c.exit_code) << label << "\n" << r.err;
    const std::string& shown = c.on_stdout ? r.out : r.err;
    const std::string& other = c.on_stdout ? r.err : r.out;
    EXPECT_NE(shown.find(c.usage), std::string::npos) << label << "\n" << shown;
    EXPECT_EQ(other, "") << label;
  }
}

TEST(Help, HookPagesComeFromTheTreeWithHookTypes) {
  qvtest::Sandbox sb;
  auto hook = sb.qv({"hook", "--help"}, sb.root());
  EXPECT_EQ(hook.exit_code, 0) << hook.err;
  qvtest::expect_listed_in_order(hook.out, "Commands:\n  show ",
                                 {"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                                  "pre-merge", "post-merge", "pre-remove", "post-remove"});
  EXPECT_EQ(hook.out.find("run-pipeline"), std::string::npos);

  auto pre_merge = sb.qv({"hook", "pre-merge", "--help"}, sb.root());
  EXPECT_EQ(pre_merge.exit_code, 0) << pre_merge.err;
  EXPECT_EQ(pre_merge.err, "");
  EXPECT_NE(pre_merge.out.find("qv hook pre-merge - Run pre-merge hooks\n"), std::string::npos) << pre_merge.out;
  for (const char* option : {"--dry-run", "--foreground", "-y, --yes", "--var <KEY=VALUE>", "[name]..."})
    EXPECT_NE(pre_merge.out.find(option), std::string::npos) << option;
  EXPECT_EQ(pre_merge.out.find("not available yet"), std::string::npos);
}

TEST(Help, UnknownTopLevelWordsSuggestByJaroMostSimilarLast) {
  qvtest::Sandbox sb;
  struct Case {
    std::string word, tip;  // empty tip: no suggestion
  } cases[] = {
      // Jaro: merge 0.78, remove 0.81 (Jaro-Winkler would put merge last).
      {"merv", "tip: some similar subcommands exist: 'merge', 'remove'"},
      {"swich", "tip: a similar subcommand exists: 'switch'"},
      {"zzz", ""},
      {"_drain-tras", ""},
  };
  for (const auto& c : cases) {
    auto r = sb.qv({c.word}, sb.root());
    EXPECT_EQ(r.exit_code, 2) << c.word;
    EXPECT_NE(r.err.find("unrecognized subcommand '" + c.word + "'"), std::string::npos) << r.err;
    if (c.tip.empty()) {
      EXPECT_EQ(r.err.find("similar"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.tip), std::string::npos) << r.err;
    }
  }
}

}  // namespace
