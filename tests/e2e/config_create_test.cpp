// `qv config create [--project]`: the commented starting files as written to disk, and every
// case where something already stands at the path.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/templates.hpp"
#include "llm/templates.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "toml/document.hpp"

namespace {

namespace fs = qvtest::fs;

const std::string kUserCreated =
    "✓ Created user config: ~/.config/quorvel/config.toml\n"
    "↳ Edit this file to customize worktree paths and LLM settings\n";

// The lines between two marker comments, exclusive.
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& start, const std::string& end) {
  auto from = std::find(lines.begin(), lines.end(), start);
  auto to = std::find(lines.begin(), lines.end(), end);
  EXPECT_TRUE(from != lines.end() && to != lines.end()) << start;
  if (from == lines.end() || to == lines.end() || to < from) return {};
  return {from + 1, to};
}

// The block as the template shows it: the table header, the key opening a multi-line
// string, each line of the default commented, one empty line and the closing quotes.
std::vector<std::string> default_block(const std::string& key, std::string_view text) {
  std::vector<std::string> out{"# [commit.generation]", "# " + key + " = \"\"\""};
  for (const auto& line : qvtest::split_lines(std::string(text))) out.push_back(line.empty() ? "#" : "# " + line);
  out.push_back("#");
  out.push_back("# \"\"\"");
  return out;
}

void expect_all_comments(const std::string& text, const std::string& first_line) {
  EXPECT_TRUE(text.starts_with(first_line + "\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (const auto& line : qvtest::split_lines(text)) EXPECT_TRUE(line == "#" || line.starts_with("# ")) << line;
}

TEST(ConfigCreate, UserFileIsTheCommentedTemplate) {
  qvtest::Sandbox sb;
  auto r = sb.qv({"config", "create"}, sb.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, kUserCreated);
  auto text = qvtest::read_file(sb.user_config_path()).value_or("");
  EXPECT_EQ(text, qv::config::USER_CONFIG_TEMPLATE);
  expect_all_comments(text, "# # User Configuration");
  auto lines = qvtest::split_lines(text);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
            (std::vector<std::string>{"# # User Configuration", "#",
                                      "# Create with `qv config create`. Values shown are defaults unless noted otherwise.",
                                      "#", "# Location:", "#",
                                      "# - macOS/Linux: `~/.config/quorvel/config.toml` (or `$XDG_CONFIG_HOME` if set)",
                                      "# - Windows: `%APPDATA%\\quorvel\\config.toml`"}));

  // Exactly five tool commands, each under its own tool heading and a valid assignment.
  std::vector<std::string> tools;
  std::string heading;
  for (const auto& line : lines) {
    if (line.starts_with("# ### ")) heading = line.substr(6);
    if (!line.starts_with("# command = ")) continue;
    tools.push_back(heading);
    auto doc = qv::toml::parse(line.substr(2));
    EXPECT_TRUE(doc.ok()) << line;
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"Claude Code", "Codex", "OpenCode", "llm", "aichat"}));

  EXPECT_EQ(between(lines, "# <!-- DEFAULT_TEMPLATE_START -->", "# <!-- DEFAULT_TEMPLATE_END -->"),
            default_block("template", qv::llm::DEFAULT_TEMPLATE));
  EXPECT_EQ(between(lines, "# <!-- DEFAULT_SQUASH_TEMPLATE_START -->", "# <!-- DEFAULT_SQUASH_TEMPLATE_END -->"),
            default_block("squash-template", qv::llm::DEFAULT_SQUASH_TEMPLATE));

  // The file changes nothing: the effective configuration is the default one.
  auto show = sb.qv({"config", "show"}, sb.root());
  EXPECT_EQ(show.exit_code, 0) << show.err;
}

TEST(ConfigCreate, ProjectFileIsTheCommentedTemplate) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  auto r = sb.qv({"config", "create", "--project"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path file = fs::canonical(repo) / ".config" / "qv.toml";
  EXPECT_EQ(r.err, "✓ Created project config: " + qv::path::format_path_for_display(file) +
                       "\n↳ Edit this file to configure hooks for this repository\n"
                       "↳ See https://quorvel.dev/hook/ for hook documentation\n");
  auto text = qvtest::read_file(file).value_or("");
  EXPECT_EQ(text, qv::config::PROJECT_CONFIG_TEMPLATE);
  expect_all_comments(text, "# # Project Configuration");
  auto lines = qvtest::split_lines(text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2],
            "# Project configuration lets teams share repository-specific settings — hooks, dev server URLs, and other "
            "defaults. The file lives in `.config/qv.toml` and is typically checked into version control.");
  EXPECT_EQ(lines[4], "# To create a starter file with commented-out examples, run `qv config create --project`.");
  EXPECT_EQ(text.find("# command = "), std::string::npos);
  // No command is declared, so none waits for approval.
  sb.set_env("QUORVEL_APPROVALS_PATH", (sb.root() / "approvals.toml").string());
  EXPECT_EQ(sb.qv({"config", "approvals", "list"}, repo).err, "○ No commands configured in project\n");
}

TEST(ConfigCreate, AnythingAtThePathIsLeftAlone) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  fs::path project = fs::canonical(repo) / ".config" / "qv.toml";
  const std::string user_shown = "~/.config/quorvel/config.toml";
  const std::string to_project = "↳ To view, run qv config show. To create a project config, run qv config create --project\n";
  const std::string to_user = "↳ To view, run qv config show. To create a user config, run qv config create\n";
  const std::string both = "↳ To view both user and project configs, run qv config show\n";

  qvtest::write_file(sb.user_config_path(), "# mine\n");
  // Outside a repository, and inside one without a project file.
  EXPECT_EQ(sb.qv({"config", "create"}, sb.root()).err, "○ User config already exists: " + user_shown + "\n" + to_project);
  EXPECT_EQ(sb.qv({"config", "create"}, repo).err, "○ User config already exists: " + user_shown + "\n" + to_project);
  qvtest::write_file(project, "# ours\n");
  EXPECT_EQ(sb.qv({"config", "create"}, repo).err, "○ User config already exists: " + user_shown + "\n" + both);
  EXPECT_EQ(sb.qv({"config", "create", "--project"}, repo).err,
            "○ Project config already exists: " + qv::path::format_path_for_display(project) + "\n" + both);
  fs::remove(sb.user_config_path());
  EXPECT_EQ(sb.qv({"config", "create", "--project"}, repo).err,
            "○ Project config already exists: " + qv::path::format_path_for_display(project) + "\n" + to_user);
  EXPECT_EQ(qvtest::read_file(project), "# ours\n");

  // A directory counts as existing.
  fs::create_directories(sb.user_config_path());
  auto dir = sb.qv({"config", "create"}, sb.root());
  EXPECT_EQ(dir.exit_code, 0);
  // (Start-up warns that it cannot read it.)
  EXPECT_TRUE(dir.err.ends_with("○ User config already exists: " + user_shown + "\n" + to_project)) << dir.err;
  fs::remove(sb.user_config_path());

  // A dangling link is an error, and nothing appears at its target.
  fs::path target = sb.root() / "elsewhere.toml";
  fs::create_symlink(target, sb.user_config_path());
  auto dangling = sb.qv({"config", "create"}, sb.root());
  EXPECT_EQ(dangling.exit_code, 1);
  EXPECT_EQ(dangling.err, "✗ Failed to create " + user_shown +
                              ": path is a dangling symlink; restore its target or remove the link, then rerun\n");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(sb.user_config_path()));
}

TEST(ConfigCreate, PathComesFromTheConfigOptionAndTheRepository) {
  qvtest::Sandbox sb;
  fs::path other = sb.root() / "nested" / "dir" / "other.toml";
  auto named = sb.qv({"--config", other.string(), "config", "create"}, sb.root());
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Start-up has already said that the named file is missing.
  EXPECT_EQ(named.err, "▲ Config file not found: " + qv::path::format_path_for_display(other) + "\n✓ Created user config: " + qv::path::format_path_for_display(other) +
                           "\n↳ Edit this file to customize worktree paths and LLM settings\n");
  EXPECT_EQ(qvtest::read_file(other), std::string(qv::config::USER_CONFIG_TEMPLATE));
  EXPECT_FALSE(fs::exists(sb.user_config_path()));

  auto outside = sb.qv({"config", "create", "--project"}, sb.root());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_NE(outside.err.find("✗ "), std::string::npos) << outside.err;

  auto repo = sb.make_repo();
  sb.git({"clone", "--bare", "-q", repo.string(), (sb.root() / "bare.git").string()}, sb.root());
  struct Case {
    fs::path dir;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {sb.root() / "bare.git",
            // A message of two lines is shown in the gutter under the printer's heading.
            "✗ Command failed\n  Bare repository has no linked worktrees yet.\n  Run `qv switch <branch>` to create a "
            "worktree first, then run `qv config create --project` from inside it.\n"},
           {repo / ".git", "✗ Cannot determine project config location — no worktree found\n"},
       }) {
    auto r = sb.qv({"config", "create", "--project"}, c.dir);
    EXPECT_EQ(r.exit_code, 1) << c.dir;
    EXPECT_EQ(r.err, c.err) << c.dir;
  }
  EXPECT_FALSE(fs::exists(repo / ".config"));
}

}  // namespace

// The repository's own file is written only where the loader would read it: a `.config` that
// links out of the repository is refused in the loader's words, and nothing appears there.
TEST(ConfigCreate, AConfigDirectoryLinkedOutOfTheRepositoryIsRefused) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  fs::path file = fs::canonical(repo) / ".config" / "qv.toml";
  fs::create_directories(sb.root() / "outdir");
  for (const char* target : {"../outdir", "../missing", "../outdir/deeper"}) {
    SCOPED_TRACE(target);
    fs::remove(repo / ".config");
    fs::create_directory_symlink(target, repo / ".config");
    auto r = sb.qv({"config", "create", "--project"}, repo);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "✗ Project config @ " + qv::path::format_path_for_display(file) + " is not a regular file inside the repository\n");
    EXPECT_FALSE(fs::exists(sb.root() / "outdir" / "qv.toml"));
    EXPECT_FALSE(fs::exists(sb.root() / "missing"));
    EXPECT_FALSE(fs::exists(sb.root() / "outdir" / "deeper"));
  }
  // A link that stays inside the repository is fine, and so is a file the user names.
  fs::remove(repo / ".config");
  fs::create_directories(repo / "shared");
  fs::create_directory_symlink("shared", repo / ".config");
  auto inside = sb.qv({"config", "create", "--project"}, repo);
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  EXPECT_TRUE(fs::exists(repo / "shared" / "qv.toml"));
  fs::path named = sb.root() / "outdir" / "named.toml";
  sb.set_env("QUORVEL_PROJECT_CONFIG_PATH", named.string());
  auto chosen = sb.qv({"config", "create", "--project"}, repo);
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_TRUE(fs::exists(named));
}
