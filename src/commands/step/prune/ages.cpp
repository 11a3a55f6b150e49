/*
 * Turns prune candidates into ages in seconds and parses the minimum age they are measured
 * against. The times for branch-only candidates are prepared first: read_ref_write_times collects
 * the ref file times and carries the shared reflog reader, which may already be running on its own
 * thread. candidate_age then answers one candidate at a time from that record, or from the git
 * directory for a worktree. A missing time travels as an empty optional and a failed read as an
 * error, so callers can tell the two apart.
 */
#include "commands/step/prune/ages.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include "errors/debug_repr.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/reflog_times.hpp"
#include "git/repository/working_tree.hpp"
#include "path/path.hpp"
#include "platform/files.hpp"
#include "sync/beside.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;

namespace {

// A stamp later than now, as after a clock change, gives age 0; plain unsigned subtraction would
// wrap to a huge age and make a new branch look old. With now 1700000000, stamp 1699999000 gives
// 1000 and stamp 1700000500 gives 0.
uint64_t age_at(uint64_t now, uint64_t stamp) { return stamp > now ? 0 : now - stamp; }

// The creation time of a directory: birth time where the file system records it, else the
// modification time. None before the epoch.
Result<std::optional<uint64_t>> creation_secs(const fs::path& dir) {
  int64_t secs = 0;
  // A nonzero return is an errno value and becomes the error; only a successful call has its
  // seconds read.
  if (int err = platform::creation_time(dir.c_str(), &secs)) return utils::os_error(err);
  if (secs < 0) return std::optional<uint64_t>();
  return std::optional<uint64_t>(static_cast<uint64_t>(secs));
}

// The time stamp of the branch's oldest reflog entry, read alone; none without a reflog.
Result<std::optional<uint64_t>> read_oldest_reflog_entry(const git::Repository& repo, const std::string& branch) {
  // The full ref name keeps a tag of the same name from being meant, the closing "--" keeps git
  // from reading the argument as a path, and --no-show-signature stops a user's log setting from
  // adding lines that would not parse.
  QV_TRY(std::string out, repo.run_git({"reflog", "show", "--no-show-signature", "--date=unix", "--format=%gd",
                                        "refs/heads/" + branch, "--"}));
  // A view into `out`, which must stay alive until the stamp is parsed. Trailing line ends go
  // first, otherwise the search for the last newline would leave an empty last line.
  std::string_view text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::optional<uint64_t>();
  // Git lists a reflog newest first, so the last line holds the oldest entry; a single line has no
  // newline and is taken whole.
  size_t nl = text.rfind('\n');
  QV_TRY(uint64_t stamp, parse_reflog_selector(nl == std::string_view::npos ? text : text.substr(nl + 1)));
  return std::optional(stamp);
}

// Tries the sources in order of how well they tell a branch's beginning: the oldest reflog entry,
// the branch's loose ref file, then the shared fallback file. The two file times tell of the last
// write, so they serve only where no reflog entry was found.
Result<std::optional<uint64_t>> branch_age(const git::Repository& repo, const std::string& branch,
                                           const RefWriteTimes& times, uint64_t now) {
  std::optional<uint64_t> stamp;
  const auto* batch = times.reflogs ? &times.reflogs->oldest(repo) : nullptr;
  // Two levels of absence: a null pointer means no reader was supplied, an empty optional that the
  // joint read failed. Both lead to reading this branch alone. A successful read that lacks the
  // branch means it has no reflog, so no further git process is spent on it.
  if (batch && *batch) {
    if (auto it = (*batch)->find(branch); it != (*batch)->end()) stamp = it->second;
  } else {
    QV_TRY(stamp, read_oldest_reflog_entry(repo, branch));
  }
  if (stamp) return std::optional(age_at(now, *stamp));
  // The fallback is set first and then overwritten by the branch's own file time. With packed-refs
  // at 1700500000 and a loose ref at 1700000000, the loose ref's time counts.
  stamp = times.fallback;
  if (auto it = times.by_branch.find(branch); it != times.by_branch.end()) stamp = it->second;
  // With no time from any source the age is unknown; an error is returned rather than a made-up
  // age that could let the branch be pruned.
  if (!stamp) return Error::msg("finding the ref storage for branch " + branch);
  return std::optional(age_at(now, *stamp));
}

}  // namespace

Result<std::optional<uint64_t>> file_modified_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR counts as missing too: looking for refs/heads/a/b while refs/heads/a is a plain file
    // gives that error, and it only means there is no such loose ref.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<uint64_t>();
    return utils::os_error(errno).context("reading " + path::format_path_for_display(path));
  }
  // A negative time would turn into a huge unsigned number. Here it is an error, whereas
  // creation_secs reports it as no time.
  if (st.st_mtim.tv_sec < 0)
    return Error::msg("modification time of " + path::format_path_for_display(path) + " lies before the epoch");
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_mtim.tv_sec));
}

void BranchReflogs::start(const git::Repository& repo) {
  // The task holds `this` and a reference to the repository, so both must stay in place until it
  // ends. Its result is dropped because oldest keeps it in the cell; a second start does nothing
  // while `reading_` is set.
  if (!reading_ && !branches_.empty()) sync::run_beside(reading_, [this, &repo] { (void)oldest(repo); });
}

const std::optional<std::map<std::string, uint64_t>>& BranchReflogs::oldest(const git::Repository& repo) {
  // A failed read is stored as well, as an empty optional, so later calls go straight to the
  // single-branch reads instead of repeating the joint one.
  return read_.get_or_init([&]() -> std::optional<std::map<std::string, uint64_t>> {
    constexpr std::string_view kHeads = "refs/heads/";
    std::vector<std::string> refs;
    refs.reserve(branches_.size());
    for (const auto& b : branches_) refs.push_back(std::string(kHeads) + b);
    auto read = git::oldest_reflog_times(repo, refs);
    if (!read) return std::nullopt;
    std::map<std::string, uint64_t> by_branch;
    // Keys lose the prefix because branch_age looks up short names: refs/heads/fix/login is stored
    // as fix/login.
    for (auto& [ref, stamp] : *read)
      if (ref.starts_with(kHeads)) by_branch.emplace(ref.substr(kHeads.size()), stamp);
    return by_branch;
  });
}

Result<RefWriteTimes> read_ref_write_times(const git::Repository& repo, const std::vector<PruneCandidate>& candidates,
                                           std::shared_ptr<BranchReflogs> reflogs) {
  RefWriteTimes times;
  times.reflogs = std::move(reflogs);
  // Branch refs are shared by the linked worktrees and live in the common git directory, not in a
  // worktree's own one.
  const fs::path& common = repo.git_common_dir();
  QV_TRY(std::optional<std::string> storage, repo.config_value("extensions.refStorage"));
  // The reftable format has no file per branch, so the time of its table list stands for every
  // branch and `by_branch` stays empty.
  if (storage && *storage == "reftable") {
    QV_TRY(times.fallback, file_modified_secs(common / "reftable" / "tables.list"));
    return times;
  }
  for (const auto& c : candidates) {
    if (c.kind != PruneCandidateKind::BranchOnly) continue;
    QV_TRY(std::optional<uint64_t> t, file_modified_secs(common / "refs" / "heads" / c.label));
    // A branch without a loose file is probably packed; leaving it out of the map sends branch_age
    // to the fallback.
    if (t) times.by_branch.emplace(c.label, *t);
  }
  QV_TRY(times.fallback, file_modified_secs(common / "packed-refs"));
  return times;
}

Result<uint64_t> parse_reflog_selector(std::string_view line) {
  QV_TRY(auto entry, git::parse_reflog_line(line));
  return entry.second;
}

Result<std::optional<uint64_t>> candidate_age(const git::Repository& repo, const PruneCandidate& candidate,
                                              const std::vector<git::WorktreeInfo>& worktrees,
                                              const RefWriteTimes& times, uint64_t now) {
  switch (candidate.kind) {
    // A stale entry gets no age at all, which differs from an age of 0.
    case PruneCandidateKind::StaleEntry: return std::optional<uint64_t>();
    case PruneCandidateKind::BranchOnly: return branch_age(repo, candidate.label, times, now);
    case PruneCandidateKind::Worktree: break;
  }
  const git::WorktreeInfo& info = worktrees.at(candidate.worktree_index.value_or(0));
  git::WorkingTree wt(info.path, repo);
  auto dir = wt.git_dir();
  if (!dir) return std::move(dir).error().context("resolving worktree git dir");
  auto created = creation_secs(*dir);
  if (!created) return std::move(created).error().context("Failed to read worktree git dir");
  if (!*created) return std::optional<uint64_t>();
  return std::optional(age_at(now, **created));
}

// Reads a sequence of number and unit pairs and adds them up in nanoseconds, in whatever order
// they come and with repeats allowed. "2h30m" is 7200 + 1800 seconds and gives {9000, 0}; "1500ms"
// gives {1, 500000000}. Spaces may stand between a number and its unit and between pairs.
Result<MinAge> parse_min_age(std::string_view text) {
  struct Unit {
    std::string_view name;
    uint64_t nanos;
  };
  constexpr uint64_t kSec = 1'000'000'000ULL;
  static const Unit kUnits[] = {
      {"nsec", 1},          {"ns", 1},           {"usec", 1000},        {"us", 1000},          {"msec", 1'000'000},
      {"ms", 1'000'000},    {"seconds", kSec},   {"second", kSec},      {"secs", kSec},        {"sec", kSec},
      {"s", kSec},          {"minutes", 60 * kSec}, {"minute", 60 * kSec}, {"mins", 60 * kSec}, {"min", 60 * kSec},
      {"m", 60 * kSec},     {"hours", 3600 * kSec}, {"hour", 3600 * kSec}, {"hrs", 3600 * kSec}, {"hr", 3600 * kSec},
      {"h", 3600 * kSec},   {"days", 86400 * kSec}, {"day", 86400 * kSec}, {"d", 86400 * kSec},
      {"weeks", 604800 * kSec}, {"week", 604800 * kSec}, {"w", 604800 * kSec},
  };
  auto fail = [&](std::string why) { return Error::msg(std::move(why)).context("Invalid --min-age duration"); };
  std::string_view rest = utils::trim(text);
  if (rest.empty()) return fail("value was empty");
  // 128 bits leave room for one step past the limit: the largest number times a week is about
  // 1.1e34, far below the type's 3.4e38, and the check after each addition stops the sum from
  // growing further.
  unsigned __int128 total = 0;
  while (!rest.empty()) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return fail(fmt::format("expected a number at {}", errors::debug_quote(rest)));
    auto number = utils::parse_unsigned(rest.substr(0, digits));
    if (!number) return fail("number is too large");
    rest.remove_prefix(digits);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The whole run of lowercase letters is the unit, so "min" is not taken as "m" with a
    // remainder. Capitals end the run and are not accepted as units.
    size_t letters = 0;
    while (letters < rest.size() && ((rest[letters] >= 'a' && rest[letters] <= 'z'))) ++letters;
    std::string_view unit = rest.substr(0, letters);
    if (unit.empty()) return fail("time unit needed, for example 1d, 12h or 30m");
    const Unit* found = nullptr;
    for (const auto& u : kUnits)
      if (u.name == unit) found = &u;
    if (!found) return fail(fmt::format("unknown time unit {}", errors::debug_quote(unit)));
    total += static_cast<unsigned __int128>(*number) * found->nanos;
    // This bound also guarantees that the whole seconds in the result fit into 64 bits when the
    // total is divided below.
    if (total > static_cast<unsigned __int128>(UINT64_MAX) * kSec) return fail("duration is too large");
    rest.remove_prefix(letters);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return MinAge{static_cast<uint64_t>(total / kSec), static_cast<uint32_t>(total % kSec)};
}

}  // namespace qv::commands::step::prune
