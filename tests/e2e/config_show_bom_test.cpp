// A user configuration that begins with a byte-order mark (as some editors save it) reads as
// the same file without it: `config show` prints the same notes, the same proposed update
// and the same TOML (and so does a system file).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_show.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kBom = "\xEF\xBB\xBF";

TEST(ConfigShowBom, AMarkedFileShowsWhatTheSameFileWithoutTheMarkShows) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // a piece of the report that shows the case was read
  };
  const std::vector<Case> cases = {
      {"deprecated section", "[commit-generation]\ncommand = \"llm -m fast\"\n", "+[commit.generation]"},
      {"deprecated key", "[switch]\nno-cd = true\n", "switch.no-cd"},
      {"renamed template variable", "worktree-path = \"../{{ main_worktree }}.{{ branch }}\"\n", "main_worktree"},
      {"deprecated setting beside an unknown key", "colour = 1\n[commit-generation]\ncommand = \"llm\"\n",
       "colour"},
      {"deprecated setting on the first line", "# first\n[commit-generation]\ncommand = \"llm\"\n[list]\nfull = true\n",
       "+[commit.generation]"},
      {"no deprecated setting", "[list]\nfull = true\n", "  full = true\n"},
  };
  struct Place {
    std::string name;
    fs::path (*file)(const qvtest::ShowSandbox&);
  };
  const std::vector<Place> places = {
      {"user file", [](const qvtest::ShowSandbox& sb) { return sb.user_config_path(); }},
      {"system file", [](const qvtest::ShowSandbox& sb) { return sb.system_config(); }},
  };
  for (const auto& c : cases) {
    for (const auto& place : places) {
      for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--format=json"}}) {
        SCOPED_TRACE(c.name + " in the " + place.name + (args.empty() ? "" : " as JSON"));
        qvtest::ShowSandbox sb;
        sb.set_env("NO_COLOR", "1");
        const fs::path file = place.file(sb);
        qvtest::write_file(file, c.text);
        auto plain = sb.show(args, sb.root());
        qvtest::write_file(file, kBom + c.text);
        auto marked = sb.show(args, sb.root());
        EXPECT_EQ(marked.exit_code, plain.exit_code);
        EXPECT_EQ(marked.out, plain.out);
        EXPECT_EQ(marked.err, plain.err);
        if (args.empty() && place.name == "user file")
          EXPECT_TRUE(qvtest::contains(plain.out + plain.err, c.expected)) << plain.out << plain.err;
        // The file itself stays as the user saved it.
        EXPECT_EQ(qvtest::read_file(file), kBom + c.text);
      }
    }
  }
}

}  // namespace
