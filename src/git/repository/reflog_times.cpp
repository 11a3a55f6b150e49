/*
 * Asks git to print reflog entries with time stamps instead of entry numbers, then keeps the last
 * line seen for each ref. `oldest_reflog_times` splits the refs into batches, runs the walks and
 * passes each non-empty output line to `parse_reflog_line`. One failed walk or unreadable line
 * fails the whole call.
 */
#include "git/repository/reflog_times.hpp"

#include <algorithm>
#include <cstddef>

#include "errors/debug_repr.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"

namespace qv::git {

Result<std::pair<std::string_view, uint64_t>> parse_reflog_line(std::string_view line) {
  auto fail = [&] { return Error::msg("parsing reflog selector " + errors::debug_quote(line)); };
  // For `refs/heads/x@{1700000000}`, `open` is 12 and `rest` starts at 14, giving `refs/heads/x`
  // and 1700000000. The returned name is a view into `line`, which must outlive it.
  size_t open = line.rfind("@{");
  if (open == std::string_view::npos) return fail();
  std::string_view rest = line.substr(open + 2);
  if (rest.empty() || rest.back() != '}') return fail();
  rest.remove_suffix(1);
  auto value = utils::parse_unsigned(rest);
  if (!value) return fail();
  return std::pair{line.substr(0, open), *value};
}

namespace {
constexpr size_t kRefsPerReflogWalk = 256;
}  // namespace

Result<std::map<std::string, uint64_t>> oldest_reflog_times(const Repository& repo, const std::vector<std::string>& refs) {
  // Signatures are turned off because a user's `log.showSignature` would add lines that do not
  // parse.
  const Repository::Args head{"log", "--walk-reflogs", "--no-show-signature", "--date=unix", "--format=%gD"};
  std::vector<detail::GitCommand> walks;
  // 600 refs make batches of 256, 256 and 88.
  for (size_t begin = 0; begin < refs.size(); begin += kRefsPerReflogWalk) {
    Repository::Args args = head;
    size_t end = std::min(refs.size(), begin + kRefsPerReflogWalk);
    auto from = refs.begin() + static_cast<std::ptrdiff_t>(begin);
    args.insert(args.end(), from, from + static_cast<std::ptrdiff_t>(end - begin));
    args.push_back("--");
    walks.push_back(detail::repo_command(repo, std::move(args)));
  }
  std::map<std::string, uint64_t> oldest;
  // Given no ref, git would walk the reflog of HEAD instead.
  if (walks.empty()) return oldest;
  auto runs = walks.size() == 1 ? std::vector<Result<GitOutput>>{detail::run_captured(walks.front())}
                                : detail::run_all(walks);
  for (size_t i = 0; i < runs.size(); ++i) {
    QV_TRY(GitOutput out, std::move(runs[i]));
    if (!out.status.success()) return detail::command_error(walks[i].args, out);
    // Each ref's entries come newest first (the refs interleaved): its last line is its oldest.
    for (std::string_view line : utils::split(out.stdout_bytes, '\n')) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) continue;
      QV_TRY(auto entry, parse_reflog_line(line));
      oldest.insert_or_assign(std::string(entry.first), entry.second);
    }
  }
  return oldest;
}

}  // namespace qv::git
