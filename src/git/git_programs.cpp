#include "git/git_programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shell_exec/cmd.hpp"
#include "shell_exec/control.hpp"
#include "sync/process_cell.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds of the look for git's programs: the gits asked, the time their answers may take,
// the bytes kept of each and the files of an exec-path looked at.
constexpr size_t kMostGits = 8;
constexpr auto kAnswerTime = 3s;
constexpr size_t kAnswerBytes = 1 << 20;
constexpr int kMostExecPathFiles = 4096;

struct GitPrograms {
  std::set<platform::FileId> files;
  std::set<std::string> commands;  // lower case: git's own commands, by every git asked
  bool commands_known = false;     // every git asked listed its commands
};

// Each distinct file named `git` in a directory of PATH, executable, in PATH's order, to be
// asked what it knows. A relative directory names a place below wherever qv runs (a cloned
// repository, say), so its git is known by its file but never started.
std::vector<fs::path> gits_on_path(std::set<platform::FileId>& files) {
  std::vector<fs::path> gits;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return gits;
  for (std::string_view entry : utils::split(path, ':')) {
    fs::path dir = entry.empty() ? fs::path(".") : fs::path(entry);
    fs::path candidate = dir / "git";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(candidate.c_str(), X_OK) != 0) continue;
    if (files.insert({st.st_dev, st.st_ino}).second && dir.is_absolute() && gits.size() < kMostGits)
      gits.push_back(candidate);
  }
  return gits;
}

// The regular files named `git` or `git-*` of the exec-path `dir` (a link may lead out of
// git's programs).
void add_exec_path(const fs::path& dir, std::set<platform::FileId>& files) {
  std::error_code ec;
  int looked = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && looked < kMostExecPathFiles; it.increment(ec)) {
    ++looked;
    std::string name = it->path().filename().string();
    if (name != "git" && !name.starts_with("git-")) continue;
    std::error_code kind_ec;
    if (!it->is_symlink(kind_ec) && it->is_regular_file(kind_ec))
      if (auto id = platform::file_id(it->path().string())) files.insert(*id);
  }
}

GitPrograms find_git_programs() {
  GitPrograms found;
  std::vector<fs::path> gits = gits_on_path(found.files);
  std::vector<shell_exec::Cmd> asks;
  for (const auto& git : gits) {
    for (const char* ask : {"--exec-path", "--list-cmds=builtins,main,others"})
      asks.push_back(shell_exec::Cmd(git.string()).arg(ask).capture_limit(kAnswerBytes));
  }
  shell_exec::DeadlineScope bounded(std::chrono::steady_clock::now() + kAnswerTime);
  auto answers = shell_exec::run_concurrently(asks);
  found.commands_known = !gits.empty();
  for (size_t i = 0; i + 1 < answers.size(); i += 2) {
    if (answers[i] && answers[i]->status.success()) {
      fs::path dir(utils::trim(answers[i]->stdout_bytes));
      if (dir.is_absolute()) add_exec_path(dir, found.files);
    }
    if (!answers[i + 1] || !answers[i + 1]->status.success()) {
      found.commands_known = false;
      continue;
    }
    for (std::string_view command : utils::split(answers[i + 1]->stdout_bytes, '\n'))
      if (!command.empty()) found.commands.insert(utils::ascii_lower(command));
  }
  return found;
}

sync::ProcessCell<GitPrograms> g_git_programs;

// The repository's shell aliases (`alias.<name>` whose value starts with `!`), lower case.
std::set<std::string> shell_aliases(const Repository& repo) {
  std::set<std::string> aliases;
  (void)repo.with_config([&](const GitConfigSnapshot& config) {
    for (const auto& [key, values] : config.entries())
      if (key.starts_with("alias.") && !values.empty() && values.back().starts_with('!'))
        aliases.insert(utils::ascii_lower(key.substr(6)));
  });
  return aliases;
}

}  // namespace

platform::GitKnowledge git_knowledge(const Repository& repo) {
  platform::GitKnowledge known;
  gits_on_path(known.programs);
  known.shell_aliases = shell_aliases(repo);
  known.ask = [aliases = known.shell_aliases] {
    const GitPrograms& programs = g_git_programs.get_or_init(find_git_programs);
    platform::GitKnowledge asked{programs.files, {}, {}};
    // Without git's own list no alias can be told from a command of that name.
    if (programs.commands_known)
      for (const auto& name : aliases)
        if (!programs.commands.count(name)) asked.shell_aliases.insert(name);
    return asked;
  };
  return known;
}

}  // namespace qv::git
