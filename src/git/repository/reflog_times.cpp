#include "git/repository/reflog_times.hpp"

#include "errors/debug_repr.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"

namespace qv::git {

Result<std::pair<std::string_view, uint64_t>> parse_reflog_line(std::string_view line) {
  auto fail = [&] { return Error::msg("parsing reflog selector " + errors::debug_quote(line)); };
  size_t open = line.rfind("@{");
  if (open == std::string_view::npos) return fail();
  std::string_view rest = line.substr(open + 2);
  if (rest.empty() || rest.back() != '}') return fail();
  rest.remove_suffix(1);
  auto value = utils::parse_unsigned(rest);
  if (!value) return fail();
  return std::pair{line.substr(0, open), *value};
}

Result<std::map<std::string, uint64_t>> oldest_reflog_times(const Repository& repo, const std::vector<std::string>& refs) {
  if (refs.empty()) return std::map<std::string, uint64_t>();
  std::string names;
  for (const auto& ref : refs) names += ref + "\n";
  const Repository::Args args{"log", "--walk-reflogs", "--no-show-signature", "--date=unix", "--format=%gD", "--stdin", "--"};
  auto cmd = detail::to_cmd(detail::repo_command(repo, args));
  cmd.stdin_bytes(std::move(names));
  QV_TRY(GitOutput out, cmd.run());
  if (!out.status.success()) return detail::command_error(args, out);
  // Each ref's entries come newest first (the refs interleaved): its last line is its oldest.
  std::map<std::string, uint64_t> oldest;
  for (std::string_view line : utils::split(out.stdout_bytes, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    QV_TRY(auto entry, parse_reflog_line(line));
    oldest.insert_or_assign(std::string(entry.first), entry.second);
  }
  return oldest;
}

}  // namespace qv::git
