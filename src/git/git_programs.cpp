#include "git/git_programs.hpp"

#include <filesystem>
#include <set>
#include <string>

#include "git/repository/git_cmd.hpp"
#include "shell_exec/shell.hpp"
#include "sync/process_cell.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

namespace fs = std::filesystem;

struct GitPrograms {
  std::set<platform::FileId> files;
  std::set<std::string> commands;  // the <name> of each git-<name> of the exec-path
};

sync::ProcessCell<GitPrograms> g_git_programs;

GitPrograms find_git_programs() {
  GitPrograms found;
  if (auto git = shell_exec::find_executable("git"))
    if (auto id = platform::file_id(git->string())) found.files.insert(*id);
  auto out = detail::run_captured(detail::GitCommand{{"--exec-path"}, std::nullopt, {}, {}});
  if (!out || !out->status.success()) return found;
  std::string text = out->stdout_bytes;
  if (text.ends_with('\n')) text.pop_back();
  fs::path dir(text);
  std::error_code ec;
  if (!dir.is_absolute()) return found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != "git" && !name.starts_with("git-")) continue;
    if (name != "git") found.commands.insert(utils::ascii_lower(name.substr(4)));
    // Only regular files: a link may lead out of git's programs.
    std::error_code kind_ec;
    if (!it->is_symlink(kind_ec) && it->is_regular_file(kind_ec))
      if (auto id = platform::file_id(it->path().string())) found.files.insert(*id);
  }
  return found;
}

}  // namespace

platform::GitKnowledge git_knowledge(const Repository& repo) {
  const GitPrograms& programs = g_git_programs.get_or_init(find_git_programs);
  platform::GitKnowledge known{programs.files, {}};
  (void)repo.with_config([&](const GitConfigSnapshot& config) {
    for (const auto& [key, values] : config.entries()) {
      if (!key.starts_with("alias.") || values.empty() || !values.back().starts_with('!')) continue;
      std::string name = utils::ascii_lower(key.substr(6));
      if (!programs.commands.count(name)) known.shell_aliases.insert(std::move(name));
    }
  });
  return known;
}

}  // namespace qv::git
