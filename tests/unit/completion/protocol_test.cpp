// The completion protocol's pure parts: the words, the cursor, the registration name and
// script, the answer's bytes per shell, and the alias summaries and custom commands.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "completion/completion.hpp"
#include "completion/tree.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using qv::completion::Candidate;
using V = std::vector<std::string>;

// Only the exact text "0" switches completion off; "00" is taken as a value like any other.
TEST(CompletionProtocol, RequestUnlessUnsetEmptyOrZero) {
  using qv::completion::is_completion_request;
  EXPECT_FALSE(is_completion_request(nullptr));
  EXPECT_FALSE(is_completion_request(""));
  EXPECT_FALSE(is_completion_request("0"));
  EXPECT_TRUE(is_completion_request("bash"));
  EXPECT_TRUE(is_completion_request("00"));
}

// The words start after the first "--", and without one there are none. A later "--" belongs to
// the command line being completed and has to stay in place.
TEST(CompletionProtocol, WordsAndCursor) {
  using qv::completion::request_words;
  EXPECT_EQ(request_words({"qv"}), V{});
  EXPECT_EQ(request_words({"qv", "x"}), V{});
  EXPECT_EQ(request_words({"qv", "--", "qv", "sw"}), (V{"qv", "sw"}));
  EXPECT_EQ(request_words({"qv", "--", "qv", "--", "x"}), (V{"qv", "--", "x"}));

  using qv::completion::cursor_from;
  // A leading plus is accepted. A negative, non-numeric or too large value counts as no cursor
  // instead of being clamped.
  struct Case {
    const char* value;
    std::optional<size_t> cursor;
  } cases[] = {{nullptr, std::nullopt}, {"", std::nullopt},   {"2", 2},
               {"+3", 3},              {"-1", std::nullopt}, {"x", std::nullopt},
               {"99999999999999999999999", std::nullopt}};
  // A null char pointer must not be streamed, so the unset case gets a text of its own.
  for (const auto& c : cases) EXPECT_EQ(cursor_from(c.value), c.cursor) << (c.value ? c.value : "(unset)");
}

// The first argument is used unless it is null, starts with a dash or contains a space. Then the
// second is tried, and if that is unusable too, as "bad name" is, the result is "qv".
TEST(CompletionProtocol, RegistrationNameAndScript) {
  using qv::completion::registration_name;
  EXPECT_EQ(registration_name("wt", "qv"), "wt");
  EXPECT_EQ(registration_name("-x", "qv"), "qv");
  EXPECT_EQ(registration_name("a b", "git-qv"), "git-qv");
  EXPECT_EQ(registration_name(nullptr, "bad name"), "qv");

  using qv::completion::registration_script;
  // The shell may come as a full path or with an .exe ending; both are reduced to the bare name
  // before the script is chosen.
  for (const char* shell : {"bash", "/usr/bin/zsh", "fish", "elvish", "pwsh", "powershell", "powershell_ise", "bash.exe"})
    EXPECT_TRUE(registration_script(shell, "qv").has_value()) << shell;
  for (const char* shell : {"nu", "tcsh", "1"}) EXPECT_FALSE(registration_script(shell, "qv").has_value()) << shell;
  // The name has to appear twice: where the completer is registered and in the command it runs.
  auto elvish = *registration_script("elvish", "wt");
  EXPECT_NE(elvish.find("edit:completion:arg-completer[wt]"), std::string::npos) << elvish;
  EXPECT_NE(elvish.find("COMPLETE=elvish wt -- $@words"), std::string::npos) << elvish;
}

// Bash, powershell and elvish get the values alone. Zsh gets value:description, so colons and
// backslashes in the value are escaped, but in the description only the backslash is doubled. Fish
// and unknown shells get a tab before the description. An empty description drops its delimiter as
// well, and the separator stands only between candidates.
TEST(CompletionProtocol, AnswerBytesPerShell) {
  std::vector<Candidate> candidates = {{"switch", "Switch to a worktree"}, {"user:build", ""}, {"a\\b", "x\\y:z"}};
  struct Case {
    std::string shell, separator, expected;
  } cases[] = {
      {"bash", "\v", "switch\vuser:build\va\\b"},
      {"powershell", "\n", "switch\nuser:build\na\\b"},
      {"elvish", "\n", "switch\nuser:build\na\\b"},
      {"zsh", "\n", "switch:Switch to a worktree\nuser\\:build\na\\\\b:x\\\\y:z"},
      {"fish", "\n", "switch\tSwitch to a worktree\nuser:build\na\\b\tx\\y:z"},
      {"nu", "\n", "switch\tSwitch to a worktree\nuser:build\na\\b\tx\\y:z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::completion::format_candidates(c.shell, candidates, c.separator), c.expected) << c.shell;
  EXPECT_EQ(qv::completion::format_candidates("bash", {}, "\n"), "");
}

// Each template becomes a step of its own, so two templates make a two-step alias and an empty
// list makes one without steps.
qv::config::CommandConfig body(std::vector<std::string> templates) {
  qv::config::CommandConfig out;
  for (auto& t : templates) out.steps.push_back(qv::config::CommandStep::single({std::nullopt, std::move(t)}));
  return out;
}

TEST(CompletionTree, AliasSummaries) {
  using qv::completion::alias_summary;
  std::string long_line(70, 'a');
  // The text is 68 bytes long and must be shortened. A cut after 57 bytes would split the é, so
  // the summary ends before it at 56. Lines of up to 60 bytes are kept whole, as the row with 60
  // letters shows.
  std::string accented = std::string(56, 'a') + "é" + std::string(10, 'b');  // é spans bytes 57 and 58
  struct Case {
    std::vector<std::string> templates;
    std::string summary;
  } cases[] = {
      {{"  qv switch {{ args }}  "}, "qv switch {{ args }}"},
      {{"first\r\nsecond"}, "first"},
      {{long_line}, std::string(57, 'a')},
      {{std::string(60, 'c')}, std::string(60, 'c')},
      {{accented}, std::string(56, 'a')},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alias_summary(body(c.templates)), c.summary);
}

// An alias takes over a command's arguments and display order only if its single template forwards
// to that command. "sw" does so for switch, while "two" has a second step and so gets no
// arguments.
TEST(CompletionTree, AliasesForwardingToACommandCompleteLikeIt) {
  qv::git::AliasTable aliases;
  aliases["sw"].user = body({"qv switch {{ args }}"});
  // list is a real command, so the alias must not replace it; its help text is checked below for
  // the missing "alias:" prefix.
  aliases["list"].user = body({"echo shadowed"});
  aliases["two"].project = body({"echo {{ args }}", "qv switch {{ args }}"});
  aliases["st"].user = body({"qv step {{ args }}"});  // step has subcommands: plain
  auto tree = qv::completion::completion_tree(aliases);
  const auto* sw = tree.find_subcommand("sw");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->about, "alias: qv switch {{ args }}");
  EXPECT_NE(sw->find_arg("branch"), nullptr);
  EXPECT_EQ(sw->display_order, tree.find_subcommand("switch")->display_order);
  EXPECT_EQ(tree.find_subcommand("list")->about.find("alias:"), std::string::npos);
  EXPECT_TRUE(tree.find_subcommand("two")->args.empty());
  EXPECT_TRUE(tree.find_subcommand("st")->args.empty());
  const auto* step = tree.find_subcommand("step");
  ASSERT_NE(step, nullptr);
  // Aliases appear below step as well as at the top level.
  EXPECT_NE(step->find_subcommand("sw"), nullptr);
  // step stays last even though aliases were added to the tree.
  EXPECT_EQ(tree.subcommands.back().name, "step");
  ASSERT_NE(tree.find_subcommand("hook")->find_subcommand("pre-create"), nullptr);
  // The name pre-create is still found in the tree, but marked hidden so that it is not offered.
  EXPECT_TRUE(tree.find_subcommand("hook")->find_subcommand("pre-create")->hidden);
}

TEST(CompletionTree, CustomCommandsFromPath) {
  qvtest::TempDir a, b;
  // The lookup accepts only executable files, so the mode is set explicitly.
  auto exe = [](const fs::path& p) {
    qvtest::write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  };
  exe(a.path() / "qv-deploy");
  exe(a.path() / "qv-deploy.sh");  // the stem is "deploy", found as qv-deploy beside it
  exe(a.path() / "qv-only.sh");    // a lone qv-only.sh: the lookup of qv-only finds nothing
  qvtest::write_file(a.path() / "qv-plain", "not executable");
  exe(b.path() / "qv-deploy");
  exe(b.path() / "qv-.hidden");
  fs::create_directories(b.path() / "qv-dir");
  exe(b.path() / "other");
  // The list also holds a directory that does not exist and an empty element; neither may end the
  // search before the second directory is read.
  std::string path = a.path().string() + ":/no/such/dir::" + b.path().string();
  // "deploy" is in both directories but listed once, and the names are sorted, which puts
  // ".hidden" first although it comes from the later directory. The file without execute
  // permission, the directory "qv-dir" and the name without the prefix are left out.
  EXPECT_EQ(qv::completion::custom_command_names(path), (V{".hidden", "deploy"}));
}

}  // namespace
