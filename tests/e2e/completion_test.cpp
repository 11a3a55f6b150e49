// Dynamic completion through the built qv: the protocol's bytes per shell, the candidates of
// a real repository (worktrees, local and remote-only branches, aliases, hook commands,
// `qv-*` programs, delegation) and the registrations as bash and fish run them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;
using V = std::vector<std::string>;

struct CompletionSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  fs::path bin = root() / "bin";
  CompletionSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
    fs::create_directories(bin);
    set_env("PATH", bin.string() + ":" + env()["PATH"]);
  }
  // One Tab press: COMPLETE=<shell> qv -- <words>, with the cursor and separator variables
  // when given.
  qvtest::RunResult tab(const std::string& shell, const V& words, std::optional<size_t> cursor = std::nullopt,
                        std::optional<std::string> separator = std::nullopt, const fs::path* cwd = nullptr) {
    set_env("COMPLETE", shell);
    if (cursor) set_env("QUORVEL_COMPLETE_INDEX", std::to_string(*cursor));
    else unset_env("QUORVEL_COMPLETE_INDEX");
    if (separator) set_env("QUORVEL_COMPLETE_IFS", *separator);
    else unset_env("QUORVEL_COMPLETE_IFS");
    V args = {"--"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = qv(args, cwd ? *cwd : repo);
    unset_env("COMPLETE");
    return r;
  }
  V values(const std::string& shell, const V& words, const fs::path* cwd = nullptr) {
    auto r = tab(shell, words, std::nullopt, std::nullopt, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return qvtest::split_lines(r.out);
  }
  // The registration script of a shell, written to a file of the sandbox.
  fs::path registration(const std::string& shell) {
    set_env("COMPLETE", shell);
    auto text = qv({}, repo).out;
    unset_env("COMPLETE");
    auto file = root() / ("reg." + shell);
    qvtest::write_file(file, text);
    return file;
  }
  void script(const std::string& name, const std::string& body) {
    qvtest::write_file(bin / name, "#!/bin/sh\n" + body);
    ::chmod((bin / name).c_str(), 0755);
  }
};

TEST(CompletionProtocol, NotARequestRunsNormally) {
  CompletionSandbox sb;
  for (const char* value : {"0", ""}) {
    sb.set_env("COMPLETE", value);
    auto r = sb.qv({"--version"}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << value;
    EXPECT_EQ(r.out.rfind("qv ", 0), 0u) << value << r.out;
  }
}

TEST(CompletionProtocol, RegistrationCalls) {
  CompletionSandbox sb;
  struct Case {
    std::string shell;
    std::optional<std::string> name;
    std::string expected;  // empty: nothing written
  } cases[] = {
      {"bash", std::nullopt, "complete -o nospace -o bashdefault -o nosort -F _quorvel_complete_qv qv"},
      {"bash", "wt", "COMPLETE=\"bash\" \"wt\" --"},
      {"bash", "-bad", "COMPLETE=\"bash\" \"qv\" --"},
      {"bash", "has space", "COMPLETE=\"bash\" \"qv\" --"},
      {"/bin/zsh", std::nullopt, "compdef _quorvel_complete_qv qv"},
      {"fish", std::nullopt, "complete --keep-order --exclusive --command qv"},
      {"elvish", std::nullopt, "edit:completion:arg-completer[qv]"},
      {"pwsh", std::nullopt, "Register-ArgumentCompleter -Native -CommandName 'qv'"},
      {"nu", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    if (c.name) sb.set_env("QUORVEL_COMPLETE_NAME", *c.name);
    else sb.unset_env("QUORVEL_COMPLETE_NAME");
    sb.set_env("COMPLETE", c.shell);
    auto r = sb.qv({}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << c.shell;
    EXPECT_EQ(r.err, "") << c.shell;
    if (c.expected.empty()) {
      EXPECT_EQ(r.out, "") << c.shell;
    } else {
      EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.shell << "\n" << r.out;
    }
  }
}

TEST(CompletionProtocol, AnswerBytes) {
  CompletionSandbox sb;
  struct Case {
    std::string shell;
    V words;
    std::optional<size_t> cursor;
    std::optional<std::string> separator;
    std::string out;
  } cases[] = {
      // No cursor variable: the last word is under the cursor.
      {"zsh", {"qv", "sw"}, std::nullopt, std::nullopt, "switch:Switch to a worktree; create if needed"},
      {"fish", {"qv", "sw"}, std::nullopt, std::nullopt, "switch\tSwitch to a worktree; create if needed"},
      {"bash", {"qv", "sw"}, std::nullopt, std::nullopt, "switch"},
      {"elvish", {"qv", "sw"}, std::nullopt, std::nullopt, "switch"},
      {"bash", {"qv", "merge", "--stage", ""}, 3, "\v", "all\vtracked\vnone"},
      {"zsh", {"qv", "merge", "--stage="}, std::nullopt, std::nullopt,
       "--stage=all:Stage everything: untracked files + unstaged tracked changes\n"
       "--stage=tracked:Stage tracked changes only (like git add -u)\n"
       "--stage=none:Stage nothing, commit only what's already in the index"},
      {"bash", {"qv", "config", "shell", "init", "p"}, std::nullopt, std::nullopt, "powershell"},
      {"bash", {"qv", "list", "--format", "j"}, std::nullopt, std::nullopt, "json"},
      {"fish", {"qv", "list", "statusline", "--format", "c"}, std::nullopt, std::nullopt,
       "claude-code\tClaude Code statusline mode (reads context from stdin)"},
      {"bash", {"qv", "switch", "--format", ""}, std::nullopt, std::nullopt, "text\njson"},
      {"bash", {"qv", "hook", "show", "pre-c"}, std::nullopt, std::nullopt, "pre-commit"},
      {"bash", {"qv", "hook", "show", "post-"}, std::nullopt, std::nullopt,
       "post-switch\npost-start\npost-commit\npost-merge\npost-remove"},
      // The cursor on the earlier word: the later ones do not narrow it.
      {"bash", {"qv", "sw", "x"}, 1, std::nullopt, "switch"},
  };
  for (const auto& c : cases) {
    auto r = sb.tab(c.shell, c.words, c.cursor, c.separator);
    EXPECT_EQ(r.exit_code, 0) << c.shell << " " << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.shell << " " << qvtest::split_lines(r.out).size() << " " << c.words.back();
    EXPECT_EQ(r.err, "") << c.words.back();
  }
}

TEST(CompletionProtocol, OptionsForALoneDashAndNarrowingPerShell) {
  CompletionSandbox sb;
  auto dash = sb.values("bash", {"qv", "remove", "-"});
  auto shorts = std::find(dash.begin(), dash.end(), "-f");
  auto longs = std::find(dash.begin(), dash.end(), "--force");
  ASSERT_NE(shorts, dash.end());
  ASSERT_NE(longs, dash.end());
  EXPECT_LT(shorts, longs);
  EXPECT_EQ(std::set<std::string>(dash.begin(), dash.end()).size(), dash.size());
  // Past the last word: no current word, every subcommand.
  auto all = sb.tab("bash", {"qv"}, 5);
  EXPECT_NE(all.out.find("switch\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("config"), std::string::npos);
}

TEST(CompletionProtocol, VerboseLogsStayOutOfTheAnswer) {
  CompletionSandbox sb;
  fs::path other = sb.make_repo("other");
  auto logs = [](const fs::path& repo) { return repo / ".git" / "qv" / "logs"; };
  sb.set_env("QUORVEL_VERBOSE", "1");
  auto one = sb.tab("bash", {"qv", "sw"});
  EXPECT_EQ(one.out, "switch");
  EXPECT_FALSE(fs::exists(logs(sb.repo) / "trace.log"));
  // Level 2 writes the run's trace files, in the repository that -C names when it is given.
  sb.set_env("QUORVEL_VERBOSE", "2");
  for (const auto& [words, repo] : std::vector<std::pair<V, fs::path>>{
           {{"qv", "switch", ""}, sb.repo}, {{"qv", "-C", other.string(), "switch", ""}, other}}) {
    auto two = sb.tab("bash", words);
    EXPECT_EQ(two.exit_code, 0);
    EXPECT_EQ(two.out, "main") << two.err;
    EXPECT_NE(two.err.find("Verbose logging @ "), std::string::npos) << two.err;
    for (const char* name : {"trace.log", "trace.jsonl", "subprocess.log"})
      EXPECT_TRUE(fs::exists(logs(repo) / name)) << repo << " " << name;
    EXPECT_NE(qvtest::read_file(logs(repo) / "trace.jsonl").value_or("").find("for-each-ref"), std::string::npos) << repo;
  }
}

// A configuration that does not load only leaves candidates out: no completer writes a word
// of its own to stderr, which the shell would show inside the command line.
TEST(CompletionCandidates, ConfigurationsThatDoNotLoadWriteNoMessage) {
  CompletionSandbox sb;
  fs::path project = sb.repo / ".config" / "qv.toml";
  struct Case {
    std::string what, user, project;
    bool project_link = false;  // the project file a link to a file outside the repository
  } cases[] = {
      {"user file that does not parse", "[aliases\n", ""},
      {"user file of the wrong shape", "aliases = 3\n", ""},
      {"user file with deprecated and unknown keys", "[commit-generation]\ncommand = \"x\"\nbogus = 1\n", ""},
      {"project file that does not parse", "", "[pre-start\n"},
      {"project file with an unknown key", "", "bogus = 1\n"},
      {"project file linked outside", "", "[aliases]\nx = \"echo\"\n", true},
  };
  const std::vector<V> requests = {
      {"qv", "switch", ""}, {"qv", "config", "alias", "show", ""}, {"qv", "hook", "pre-start", ""}, {"qv", "sw"}};
  for (const auto& c : cases) {
    qvtest::write_file(sb.user_config_path(), c.user);
    fs::remove_all(sb.repo / ".config");
    if (c.project_link) {
      qvtest::write_file(sb.root() / "outside.toml", c.project);
      fs::create_directories(project.parent_path());
      fs::create_symlink(sb.root() / "outside.toml", project);
    } else if (!c.project.empty()) {
      qvtest::write_file(project, c.project);
    }
    for (const char* shell : {"bash", "zsh", "fish"}) {
      for (const auto& words : requests) {
        auto r = sb.tab(shell, words);
        EXPECT_EQ(r.exit_code, 0) << c.what << " " << shell << " " << words[1];
        EXPECT_EQ(r.err, "") << c.what << " " << shell << " " << words[1];
        if (words[1] == "switch") {
          EXPECT_NE(r.out.find("main"), std::string::npos) << c.what << " " << shell;
        }
      }
    }
  }
}

TEST(CompletionCandidates, DirectoriesForDashC) {
  CompletionSandbox sb;
  fs::path tree = sb.root() / "tree";
  for (const char* dir : {"alpha/inner", "beta", ".hidden"}) fs::create_directories(tree / dir);
  qvtest::write_file(tree / "afile", "not a directory\n");
  struct Case {
    V words;
    V out;
  } cases[] = {
      {{"qv", "-C", ""}, {"alpha/", "beta/"}},
      {{"qv", "-C", "a"}, {"alpha/"}},
      {{"qv", "-C", "alpha/"}, {"alpha/inner/"}},
      {{"qv", "-C", "."}, {".hidden/"}},
      {{"qv", "switch", "-C", "b"}, {"beta/"}},  // a global option after the command
      {{"qv", "-C", (tree / "al").string()}, {(tree / "alpha/").string()}},
      {{"qv", "-C", "missing/"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sb.values("bash", c.words, &tree), c.out) << c.words.back();
}

TEST(CompletionCandidates, BranchesWithAgeAndKind) {
  CompletionSandbox sb;
  sb.set_env("QUORVEL_TEST_EPOCH", "4102444800");  // far ahead of the commits: ages in years
  auto remote = sb.root() / "remote.git";
  sb.git({"init", "--bare", "-q", remote.string()}, sb.root());
  sb.git({"remote", "add", "origin", remote.string()}, sb.repo);
  sb.git({"branch", "feature"}, sb.repo);
  sb.git({"branch", "only-remote"}, sb.repo);
  sb.git({"push", "-q", "origin", "main", "feature", "only-remote"}, sb.repo);
  sb.git({"fetch", "-q", "origin"}, sb.repo);
  sb.git({"branch", "-D", "only-remote"}, sb.repo);
  sb.git({"worktree", "add", "-q", "-b", "wt-branch", (sb.root() / "wt").string()}, sb.repo);

  auto names = [](const V& lines) {
    V out;
    for (const auto& l : lines) out.push_back(l.substr(0, l.find('\t')));
    return out;
  };
  auto sw = sb.values("fish", {"qv", "switch", ""});
  EXPECT_EQ(names(sw), (V{"main", "wt-branch", "feature", "only-remote"})) << qvtest::split_lines(sb.tab("fish", {"qv", "switch", ""}).out).size();
  auto help_of = [&](const std::string& name) {
    for (const auto& line : sw)
      if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
    return std::string();
  };
  EXPECT_EQ(help_of("main").rfind("+ ", 0), 0u) << help_of("main");
  EXPECT_EQ(help_of("wt-branch").rfind("+ ", 0), 0u) << help_of("wt-branch");
  EXPECT_EQ(help_of("feature").rfind("/ ", 0), 0u) << help_of("feature");
  EXPECT_EQ(help_of("only-remote").rfind("⇣ ", 0), 0u) << help_of("only-remote");
  EXPECT_EQ(help_of("only-remote").substr(help_of("only-remote").size() - 7), " origin");
  EXPECT_EQ(sb.values("bash", {"qv", "switch", "--create", ""}), V{});
  EXPECT_EQ(sb.values("bash", {"qv", "remove", ""}), (V{"main", "wt-branch", "feature"}));
  EXPECT_EQ(sb.values("bash", {"qv", "step", "copy-ignored", "--from", ""}), (V{"main", "wt-branch"}));
  EXPECT_EQ(sb.values("bash", {"qv", "switch", "-"}).front().front(), '-');  // options, no branches
  // A remote prefix: the local branches of the prefix, then the remote-tracking ones that no
  // local branch hides.
  auto prefixed = sb.values("zsh", {"qv", "switch", "origin/"});
  EXPECT_EQ(names(prefixed).size(), 1u);
  ASSERT_EQ(prefixed.size(), 1u);
  EXPECT_EQ(prefixed[0].rfind("origin/only-remote:⇣ ", 0), 0u) << prefixed[0];
  // A word with "/" that no remote prefixes: the general list, which bash narrows away.
  EXPECT_EQ(sb.values("bash", {"qv", "switch", "nope/x"}), V{});
  // Outside any repository the branch completers offer nothing.
  EXPECT_EQ(sb.values("bash", {"qv", "switch", ""}, &sb.root()), V{});
}

TEST(CompletionCandidates, ManyRecordsLeaveRemoteOnlyBranchesOut) {
  CompletionSandbox sb;
  auto remote = sb.root() / "remote.git";
  sb.git({"init", "--bare", "-q", remote.string()}, sb.root());
  sb.git({"remote", "add", "origin", remote.string()}, sb.repo);
  sb.git({"branch", "gone"}, sb.repo);
  sb.git({"push", "-q", "origin", "gone"}, sb.repo);
  sb.git({"branch", "-D", "gone"}, sb.repo);
  std::string refs;
  for (int i = 0; i < 98; ++i) refs += "create refs/heads/b" + std::to_string(i) + " HEAD\n";
  sb.run({"git", "update-ref", "--stdin"}, sb.repo, refs);
  // main + 98 local + 1 remote-only = 100 records: the remote-only one is offered.
  auto hundred = sb.values("bash", {"qv", "switch", ""});
  EXPECT_EQ(hundred.size(), 100u);
  EXPECT_EQ(hundred.back(), "gone") << hundred.back();
  sb.run({"git", "update-ref", "--stdin"}, sb.repo, "create refs/heads/extra HEAD\n");
  auto more = sb.values("bash", {"qv", "switch", ""});
  EXPECT_EQ(more.size(), 100u);
  EXPECT_EQ(std::find(more.begin(), more.end(), "gone"), more.end());
}

TEST(CompletionCandidates, AliasesHookCommandsAndCustomPrograms) {
  CompletionSandbox sb;
  qvtest::write_file(sb.user_config_path(), R"([aliases]
sw = "qv switch {{ args }}"
list = "echo shadowed"
deploy = "echo deploying"
long = "echo 0123456789012345678901234567890123456789012345678901234567890123456789"

[pre-start]
build = "make"
shared = "echo user"
)");
  qvtest::write_file(sb.repo / ".config" / "qv.toml", R"([aliases]
proj = "echo project"

[pre-start]
shared = "echo project"
test = "make test"
)");
  sb.script("qv-deploy", "echo run\n");
  sb.script("qv-tool", "echo tool\n");
  sb.script("qv-tool.sh", "echo script\n");
  sb.script("qv-lonely.sh", "echo lonely\n");

  auto top = sb.values("zsh", {"qv", ""});
  auto has = [&](const std::string& line) { return std::find(top.begin(), top.end(), line) != top.end(); };
  EXPECT_TRUE(has("sw:alias: qv switch {{ args }}"));
  EXPECT_TRUE(has("long:alias: echo 0123456789012345678901234567890123456789012345678901"));  // 57 bytes
  EXPECT_TRUE(has("proj:alias: echo project"));
  EXPECT_TRUE(has("deploy:alias: echo deploying"));   // the alias hides qv-deploy
  EXPECT_TRUE(has("tool:custom: qv-tool"));
  EXPECT_FALSE(has("lonely:custom: qv-lonely"));
  EXPECT_EQ(std::count_if(top.begin(), top.end(), [](const std::string& l) { return l.rfind("list:", 0) == 0; }), 1);
  EXPECT_EQ(sb.values("bash", {"qv", "step", "pro"}), (V{"promote", "proj"}));
  // The alias that forwards to switch completes its branch argument.
  EXPECT_EQ(sb.values("bash", {"qv", "sw", ""}), V{"main"});
  EXPECT_EQ(sb.values("bash", {"qv", "config", "alias", "show", ""}), (V{"deploy", "list", "long", "proj", "sw"}));

  struct Case {
    V words;
    V out;
  } hooks[] = {
      {{"qv", "hook", "pre-start", ""}, {"build", "shared", "shared", "test"}},
      {{"qv", "hook", "pre-create", ""}, {"build", "shared", "shared", "test"}},
      {{"qv", "hook", "pre-start", "user:"}, {"user:build", "user:shared"}},
      {{"qv", "hook", "pre-start", "project:"}, {"project:shared", "project:test"}},
      {{"qv", "hook", "post-start", ""}, {}},
  };
  for (const auto& c : hooks) EXPECT_EQ(sb.values("bash", c.words), c.out) << c.words[2] << " " << c.words.back();

  // A user configuration that does not load: no aliases at all, project hooks still.
  qvtest::write_file(sb.user_config_path(), "[aliases\n");
  EXPECT_EQ(sb.values("bash", {"qv", "config", "alias", "show", ""}), V{});
  EXPECT_EQ(sb.values("bash", {"qv", "hook", "pre-start", ""}), (V{"shared", "test"}));
}

TEST(CompletionCandidates, DelegationToACustomProgram) {
  CompletionSandbox sb;
  sb.script("qv-deploy",
            "if [ -n \"$COMPLETE\" ]; then printf '%s|' \"$@\" \"idx=$QUORVEL_COMPLETE_INDEX\" \"v=${QUORVEL_VERBOSE-unset}\"; "
            "exit 0; fi\n");
  sb.set_env("QUORVEL_VERBOSE", "0");
  auto r = sb.tab("bash", {"qv", "-C", sb.repo.string(), "deploy", "st", "x"}, 4);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "--|qv-deploy|st|x|idx=1|v=unset|");
  // A failing child: the program's own candidates for that position (none here).
  sb.script("qv-deploy", "exit 3\n");
  auto failed = sb.tab("fish", {"qv", "deploy", ""});
  EXPECT_EQ(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "");
}

TEST(CompletionShells, BashRunsTheRegisteredFunction) {
  CompletionSandbox sb;
  sb.git({"branch", "feature"}, sb.repo);
  auto registration = sb.registration("bash");
  std::string qv_dir = fs::path(QV_BINARY_PATH).parent_path().string();
  std::string script = "PATH=" + qvtest::sh_quote(qv_dir) + ":$PATH\nsource " + qvtest::sh_quote(registration.string()) +
                       "\nCOMP_WORDS=(qv switch fe); COMP_CWORD=2; COMP_TYPE=9\n_quorvel_complete_qv\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n"
                       "COMP_WORDS=(qv sw); COMP_CWORD=1\n_quorvel_complete_qv\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  auto r = sb.run({"bash", "--norc", "--noprofile", "-c", script}, sb.repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "feature\nswitch\n") << r.err;
}

// What the bash function puts into COMPREPLY for the word under the cursor as it was typed
// (quotes and backslashes included): each candidate written for the place the cursor is in,
// so that the line bash runs hands the program the name unchanged.
TEST(CompletionShells, BashQuotesEachCandidateForThePlaceOfTheCursor) {
  CompletionSandbox sb;
  for (const char* name : {"xa$(touch${IFS}PWNED)", "xg$a", "xg$b", "xh$1", "xh;2", "xi'q"}) sb.git({"branch", name}, sb.repo);
  auto registration = sb.registration("bash");
  std::string qv_dir = fs::path(QV_BINARY_PATH).parent_path().string();
  struct Case {
    std::string typed;  // the word under the cursor, as on the command line
    V replies;
  } cases[] = {
      {"xa", {"xa\\$\\(touch\\$\\{IFS\\}PWNED\\)"}},
      {"xa\\$\\(to", {"xa\\$\\(touch\\$\\{IFS\\}PWNED\\)"}},
      {"'xa", {"xa$(touch${IFS}PWNED)"}},          // inside '…': bash closes the quote
      {"\"xa", {"xa\\$(touch\\${IFS}PWNED)"}},     // inside "…"
      {"'xi", {"xi'\\''q"}},
      {"xg", {"xg\\$"}},                           // the shared part, once
      {"xg\\$", {"xg\\$a", "xg\\$b"}},
      {"xh", {"xh\\$1", "xh\\;2", "xh"}},          // and not a lone backslash after it
  };
  for (const auto& c : cases) {
    std::string line = "qv switch " + c.typed;
    std::string script = "PATH=" + qvtest::sh_quote(qv_dir) + ":$PATH\nsource " + qvtest::sh_quote(registration.string()) +
                         "\nCOMP_LINE=" + qvtest::sh_quote(line) + "; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(qv switch " +
                         qvtest::sh_quote(c.typed) + "); COMP_CWORD=2; COMP_TYPE=9\n_quorvel_complete_qv\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    auto r = sb.run({"bash", "--norc", "--noprofile", "-c", script}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(qvtest::split_lines(r.out), c.replies) << c.typed << "\n" << r.err;
  }
}

// Also with a user configuration that does not load: no message of the program's reaches
// the command line, its stderr goes nowhere.
TEST(CompletionShells, FishCompletesThroughTheProgram) {
  CompletionSandbox sb;
  if (sb.run({"sh", "-c", "command -v fish"}, sb.root()).exit_code != 0) GTEST_SKIP() << "fish is not installed";
  sb.git({"branch", "feature"}, sb.repo);
  auto registration = sb.registration("fish");
  std::string qv_dir = fs::path(QV_BINARY_PATH).parent_path().string();
  std::string script = "set -x PATH " + qvtest::sh_quote(qv_dir) + " $PATH; source " + qvtest::sh_quote(registration.string()) + "; complete -C 'qv switch fe'";
  for (const char* config : {"", "[aliases\n"}) {
    qvtest::write_file(sb.user_config_path(), config);
    auto r = sb.run({"fish", "--no-config", "-c", script}, sb.repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("feature\t", 0), 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "") << config;
  }
}

// zsh and elvish complete only at an interactive prompt: one under tmux per shell, Tab on
// `qv switch fe` until the line reads `qv switch feature`. Nothing is typed before the shell
// shows its prompt: a line editor that starts late can drop what was typed ahead of it.
TEST(CompletionShells, ZshAndElvishAtAPromptUnderTmux) {
  CompletionSandbox sb;
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  sb.git({"branch", "feature"}, sb.repo);
  fs::create_symlink(QV_BINARY_PATH, sb.bin / "qv");
  struct Case {
    std::string shell, flag, load, ready;  // `ready` prints READY2 once the load is done
  } cases[] = {
      {"zsh", "-f", "autoload -U compinit && compinit -u && source ", "; print READY$((1+1))"},
      {"elvish", "-norc", "eval (slurp < ", "; echo READY(+ 1 1)"},
  };
  for (const auto& c : cases) {
    if (sb.run({"sh", "-c", "command -v " + c.shell}, sb.root()).exit_code != 0) continue;
    auto file = sb.registration(c.shell);
    qvtest::TmuxSession tmux(sb, {c.shell, c.flag}, sb.repo, 150, 30);
    bool prompt = qvtest::eventually([&] { return tmux.screen().find_first_not_of(" \n") != std::string::npos; },
                                     std::chrono::seconds(60));
    ASSERT_TRUE(prompt) << c.shell;
    // elvish writes a quote inside '…' as two.
    std::string word = qvtest::sh_quote(file.string());
    if (c.shell == "elvish") {
      word = "'";
      for (char ch : file.string()) word += ch == '\'' ? std::string("''") : std::string(1, ch);
      word += "'";
    }
    tmux.type(c.load + word + (c.shell == "elvish" ? ")" : "") + c.ready);
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.shows("\nREADY2")) << c.shell << "\n" << tmux.screen();
    tmux.type("qv switch fe");
    tmux.keys({"Tab"});
    EXPECT_TRUE(tmux.shows("qv switch feature")) << c.shell << "\n" << tmux.screen();
  }
}

// A shell at its prompt under tmux with the program's registration loaded, and `qv` a shell
// function that writes the words it is run with (each ended by a NUL) into `argv_file`
// instead of running anything, unless it is asked for completions. What one line runs is
// over once the next marker line has printed.
struct ShellAtPrompt {
  struct Kind {
    std::string shell, flag, init;  // `init` sources the registration (%REG%), defines qv (%ARGV%)
    std::string marker;             // a command that prints DONE2 without holding the text DONE2
  };
  static const Kind& bash() {
    static const Kind k{"bash", "--norc",
                        "source %REG%; qv() { if [[ -n ${COMPLETE:-} ]]; then command qv \"$@\"; "
                        "else printf '%s\\0' \"$@\" > %ARGV%; fi; }",
                        "echo DONE$((1+1))"};
    return k;
  }
  static const Kind& zsh() {
    static const Kind k{"zsh", "-f",
                        "autoload -U compinit && compinit -u && source %REG%; qv() { if [[ -n ${COMPLETE:-} ]]; then "
                        "command qv \"$@\"; else printf '%s\\0' \"$@\" > %ARGV%; fi; }",
                        "echo DONE$((1+1))"};
    return k;
  }
  static const Kind& fish() {
    static const Kind k{"fish", "--no-config",
                        "source %REG%; function qv; string join0 -- $argv > %ARGV%; end",
                        "echo DONE(math 1+1)"};
    return k;
  }

  ShellAtPrompt(CompletionSandbox& sb, const Kind& kind)
      : sb_(sb), kind_(kind), argv_file(sb.root() / ("argv-" + kind.shell)),
        tmux_(sb, {kind.shell, kind.flag}, sb.repo, 150, 30) {
    auto file = sb.registration(kind.shell);
    std::string init = kind.init;
    replace(init, "%REG%", qvtest::sh_quote(file.string()));
    replace(init, "%ARGV%", qvtest::sh_quote(argv_file.string()));
    bool prompt = qvtest::eventually([&] { return tmux_.screen().find_first_not_of(" \n") != std::string::npos; },
                                     std::chrono::seconds(60));
    EXPECT_TRUE(prompt) << kind.shell;
    run_line(init);
  }
  // Types the line, presses Enter and waits until everything it started is over.
  void run_line(const std::string& line) {
    tmux_.type(line);
    tmux_.keys({"Enter"});
    finish();
  }
  void finish() {
    tmux_.type(kind_.marker);
    tmux_.keys({"Enter"});
    EXPECT_TRUE(tmux_.shows("\nDONE2")) << kind_.shell << "\n" << tmux_.screen();
    tmux_.keys({"C-l"});
    EXPECT_TRUE(qvtest::eventually([&] { return tmux_.screen().find("DONE2") == std::string::npos; },
                                   std::chrono::seconds(60)))
        << kind_.shell << "\n" << tmux_.screen();
  }
  // Types the text, presses Tab and waits until the screen shows `shown`.
  bool tab(const std::string& text, const std::string& shown) {
    tmux_.type(text);
    tmux_.keys({"Tab"});
    return tmux_.shows(shown);
  }
  // Presses Enter on the line as it stands and waits until what it ran is over; the words
  // `qv` was run with, or none when it did not run.
  std::optional<V> enter() {
    std::filesystem::remove(argv_file);
    tmux_.keys({"Enter"});
    finish();
    auto bytes = qvtest::read_file(argv_file);
    if (!bytes) return std::nullopt;
    V words;
    for (size_t start = 0, end; (end = bytes->find('\0', start)) != std::string::npos; start = end + 1)
      words.push_back(bytes->substr(start, end - start));
    return words;
  }
  std::string screen() { return tmux_.screen(); }

 private:
  static void replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
  }
  CompletionSandbox& sb_;
  const Kind& kind_;

 public:
  fs::path argv_file;

 private:
  qvtest::TmuxSession tmux_;
};

bool on_path(qvtest::Sandbox& sb, const std::string& program) {
  return sb.run({"sh", "-c", "command -v " + program}, sb.root()).exit_code == 0;
}

// The file `qv config shell completions zsh` prints, as a package installs it: on fpath, found
// by compinit in a zsh without start-up files, it completes on the Tab that autoloads it.
TEST(CompletionShells, ZshCompletesOnTheFirstTabFromTheCompletionsFileOnFpath) {
  CompletionSandbox sb;
  if (!qvtest::tmux_available(sb) || !on_path(sb, "zsh")) GTEST_SKIP() << "tmux or zsh is not installed";
  sb.git({"branch", "feature"}, sb.repo);
  fs::create_symlink(QV_BINARY_PATH, sb.bin / "qv");
  auto file = sb.qv({"config", "shell", "completions", "zsh"}, sb.repo);
  ASSERT_EQ(file.exit_code, 0) << file.err;
  fs::path functions = sb.root() / "vendor-completions";
  fs::create_directories(functions);
  qvtest::write_file(functions / "_qv", file.out);
  qvtest::TmuxSession tmux(sb, {"zsh", "-f"}, sb.repo, 150, 30);
  ASSERT_TRUE(qvtest::eventually([&] { return tmux.screen().find_first_not_of(" \n") != std::string::npos; },
                                 std::chrono::seconds(60)));
  tmux.type("fpath=(" + qvtest::sh_quote(functions.string()) +
            " $fpath); autoload -U compinit && compinit -u -D; print READY$((1+1))");
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.shows("\nREADY2")) << tmux.screen();
  tmux.type("qv switch fe");
  tmux.keys({"Tab"});
  EXPECT_TRUE(tmux.shows("qv switch feature")) << tmux.screen();
}

// Branch names that a remote can bring, each of which runs a command when a shell reads it
// unquoted. Tab completes each from its first two letters and Enter runs `qv` with the name
// byte for byte; nothing else runs (no PWNED file appears).
TEST(CompletionShells, HostileBranchNamesReachTheProgramWholeAfterTabAndEnter) {
  CompletionSandbox sb;
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  fs::create_symlink(QV_BINARY_PATH, sb.bin / "qv");
  const V names = {"xa$(touch${IFS}PWNED1)", "xb;touch${IFS}PWNED2", "xc`touch${IFS}PWNED3`",
                   "xd&touch${IFS}PWNED4",   "xe|touch${IFS}PWNED5", "xf>PWNED6"};
  for (const auto& name : names) sb.git({"branch", name}, sb.repo);
  for (const auto* kind : {&ShellAtPrompt::bash(), &ShellAtPrompt::zsh(), &ShellAtPrompt::fish()}) {
    if (!on_path(sb, kind->shell)) continue;
    SCOPED_TRACE(kind->shell);
    ShellAtPrompt shell(sb, *kind);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      std::string pwned = "PWNED" + std::to_string(i + 1);
      ASSERT_TRUE(shell.tab("qv switch " + name.substr(0, 2), pwned)) << name << "\n" << shell.screen();
      EXPECT_EQ(shell.enter(), (V{"switch", name})) << shell.screen();
    }
    for (size_t i = 1; i <= names.size(); ++i)
      EXPECT_FALSE(fs::exists(sb.repo / ("PWNED" + std::to_string(i)))) << "PWNED" << i;
  }
}

// bash splits the words at ":" and "=" (COMP_WORDBREAKS): the program still gets the whole
// word and bash puts back only what follows the break.
TEST(CompletionShells, BashCompletesAcrossItsWordBreaks) {
  CompletionSandbox sb;
  if (!qvtest::tmux_available(sb) || !on_path(sb, "bash")) GTEST_SKIP() << "tmux or bash is not installed";
  fs::create_symlink(QV_BINARY_PATH, sb.bin / "qv");
  qvtest::write_file(sb.user_config_path(), "[pre-start]\nbuild = \"make\"\n");
  ShellAtPrompt shell(sb, ShellAtPrompt::bash());
  ASSERT_TRUE(shell.tab("qv hook pre-start user:", "qv hook pre-start user:build")) << shell.screen();
  EXPECT_EQ(shell.enter(), (V{"hook", "pre-start", "user:build"}));
  ASSERT_TRUE(shell.tab("qv list --format=j", "qv list --format=json")) << shell.screen();
  EXPECT_EQ(shell.enter(), (V{"list", "--format=json"}));
}

// Inside "…" interactive bash still expands a backquote and, with history on, a `!`: the
// completed word writes the one escaped and the other in a quote of its own, and the line
// hands the program the name unchanged.
TEST(CompletionShells, BashInsideDoubleQuotesKeepsBackquotesAndBangs) {
  CompletionSandbox sb;
  if (!qvtest::tmux_available(sb) || !on_path(sb, "bash")) GTEST_SKIP() << "tmux or bash is not installed";
  fs::create_symlink(QV_BINARY_PATH, sb.bin / "qv");
  struct Case {
    std::string name, typed, shown;
  } cases[] = {
      {"xb`id`", "\"xb", "\"xb\\`id\\`\""},  // bash closes the quote
      {"xk!z", "\"xk", "\"xk\"'!'\"z\""},
  };
  for (const auto& c : cases) sb.git({"branch", c.name}, sb.repo);
  ShellAtPrompt shell(sb, ShellAtPrompt::bash());
  shell.run_line("set -o history -H");
  for (const auto& c : cases) {
    ASSERT_TRUE(shell.tab("qv switch " + c.typed, "qv switch " + c.shown + "\n")) << c.name << "\n" << shell.screen();
    EXPECT_EQ(shell.enter(), (V{"switch", c.name})) << c.name << "\n" << shell.screen();
  }
}

}  // namespace
