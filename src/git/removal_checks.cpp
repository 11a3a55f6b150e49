// What a worktree's removal would lose: nested worktrees, flagged changes, commits only HEAD
// holds, and submodule work.

#include "git/removal_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "git/config_file.hpp"
#include "git/error.hpp"
#include "git/index_file.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/working_tree_status.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

// One record of `git ls-files -v -s -z`: "<tag> <mode> <object> <stage>\t<path>".
struct IndexRecord {
  FlaggedEntry entry;
  std::string_view mode, stage;
};

std::optional<IndexRecord> parse_index_record(std::string_view record) {
  size_t tab = record.find('\t');
  if (tab == std::string_view::npos || record.size() < 2 || record[1] != ' ') return std::nullopt;
  std::string_view head = record.substr(0, tab);
  std::vector<std::string_view> fields;
  for (size_t start = 0; start <= head.size();) {
    size_t space = head.find(' ', start);
    fields.push_back(head.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (fields.size() != 4 || fields[0].size() != 1) return std::nullopt;
  char tag = fields[0][0];
  FlaggedEntry e;
  e.path = std::string(record.substr(tab + 1));
  e.skip_worktree = tag == 'S' || tag == 's';
  e.assume_unchanged = tag >= 'a' && tag <= 'z';
  return IndexRecord{std::move(e), fields[1], fields[3]};
}

bool lstat_at(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// `git <args>` judging the worktree whose files are at `at` and whose administrative directory
// is `git_dir`: both named, so that neither a `core.worktree` nor a `.git` link decides where
// git looks, and the file-system monitor off, so that no hook answers for the files and no
// daemon starts there.
shell_exec::Cmd judging_cmd(const WorkingTree& at, const fs::path& git_dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "core.fsmonitor=false"};
  all.insert(all.end(), args.begin(), args.end());
  shell_exec::Cmd cmd = at.git_cmd(all);
  cmd.env("GIT_DIR", git_dir.string()).env("GIT_WORK_TREE", at.path().string());
  return cmd;
}

// Its stdout bytes, or git's failure.
Result<std::string> run_judging(const WorkingTree& at, const fs::path& git_dir, const std::vector<std::string>& args) {
  QV_TRY(auto out, working_tree::run_git_checked(judging_cmd(at, git_dir, args), args));
  return std::move(out.stdout_bytes);
}

// git closes every index it writes with a checksum of all before it (20 bytes, or 32 with
// SHA-256; zeros under `index.skipHash`), so the size and the last 32 bytes change with any
// entry or flag.
constexpr size_t kStampTail = 32, kIndexHeader = 12;

std::optional<std::string> stamp_from(size_t size, std::string_view tail) {
  if (tail.find_first_not_of('\0', kStampTail - 20) == std::string_view::npos) return std::nullopt;
  return std::to_string(size) + ":" + std::string(tail);
}

// The stamp of a whole index file's bytes.
std::optional<std::string> stamp_of(std::string_view bytes) {
  if (bytes.size() < kIndexHeader + kStampTail) return std::nullopt;
  return stamp_from(bytes.size(), bytes.substr(bytes.size() - kStampTail));
}

std::optional<std::string> index_stamp(const fs::path& git_dir) {
  utils::UniqueFd fd(::open((git_dir / "index").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(kIndexHeader + kStampTail))
    return std::nullopt;
  std::string tail(kStampTail, '\0');
  if (::pread(fd.get(), tail.data(), tail.size(), st.st_size - static_cast<off_t>(kStampTail)) !=
      static_cast<ssize_t>(kStampTail))
    return std::nullopt;
  return stamp_from(static_cast<size_t>(st.st_size), tail);
}

// The commit of a detached HEAD that no branch, tag or remote-tracking branch contains.
Result<std::optional<std::string>> unreachable_head(const WorkingTree& at, const fs::path& git_dir) {
  auto head = utils::read_file(git_dir / "HEAD");
  if (!head) return std::optional<std::string>();
  std::string_view text = utils::trim(*head);
  if (text.starts_with("ref:") || text.empty()) return std::optional<std::string>();
  std::string commit(text);
  QV_TRY(std::string out, run_judging(at, git_dir, {"rev-list", "--max-count=1", commit, "--not", "--branches",
                                                    "--tags", "--remotes"}));
  if (utils::trim(out).empty()) return std::optional<std::string>();
  return std::optional<std::string>(commit);
}

const std::vector<std::string> kIndexListing{"ls-files", "-v", "-s", "-z"};

// The facts of the index's entries, one record after another. A path in conflict is no
// flagged entry: the status shows it unmerged.
class FactsOfEntries {
 public:
  void add(FlaggedEntry entry, bool gitlink, bool unmerged) {
    if (gitlink && (facts_.gitlinks.empty() || facts_.gitlinks.back() != entry.path))
      facts_.gitlinks.push_back(entry.path);
    if (unmerged || (!entry.skip_worktree && !entry.assume_unchanged)) return;
    facts_.flagged.push_back(std::move(entry));
  }
  IndexFacts take(std::optional<std::string> stamp) {
    facts_.stamp = std::move(stamp);
    return std::move(facts_);
  }

 private:
  IndexFacts facts_;
};

// The facts of an index listing; `stamp` is the index's before the listing ran.
IndexFacts index_facts_of(std::string_view listing, std::optional<std::string> stamp, const fs::path& git_dir) {
  FactsOfEntries facts;
  std::string_view rest = listing;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto parsed = parse_index_record(record);
    if (!parsed) continue;
    facts.add(std::move(parsed->entry), parsed->mode == "160000", parsed->stage != "0");
  }
  if (stamp && index_stamp(git_dir) != stamp) stamp.reset();
  return facts.take(std::move(stamp));
}

constexpr size_t kIndexReadLimit = size_t{1} << 30;

IndexFacts facts_of_entries(std::vector<index_file::Entry> entries, std::optional<std::string> stamp) {
  FactsOfEntries facts;
  for (auto& e : entries)
    facts.add(FlaggedEntry{std::move(e.path), e.skip_worktree, e.assume_unchanged}, e.mode == 0160000, e.stage != 0);
  return facts.take(std::move(stamp));
}

// The index file read as either object format, as the listing would give it: no git runs.
// A file that a wrong format's reading accepts is rare (a crafted one), and such a reading
// declines after its first entry or so.
IndexFileReadings index_file_readings(const fs::path& git_dir) {
  auto bytes = utils::read_regular_file(git_dir / "index", utils::Links::Refuse, kIndexReadLimit);
  if (!bytes) return {};
  IndexFileReadings readings;
  if (auto entries = index_file::read_entries(*bytes, index_file::kSha1Size))
    readings.sha1 = facts_of_entries(std::move(*entries), stamp_of(*bytes));
  if (auto entries = index_file::read_entries(*bytes, index_file::kSha256Size))
    readings.sha256 = facts_of_entries(std::move(*entries), stamp_of(*bytes));
  return readings;
}

// The length of the object ids of the repository whose common directory is `common_dir`,
// its format read where git reads it: its own config file alone (SHA-1 when unset there); none
// for a format this reader does not know (or a file it cannot read with certainty).
std::optional<size_t> object_id_size(const fs::path& common_dir) {
  auto format = config_file::read_value(common_dir / "config", {"extensions", "", "objectformat"});
  if (!format) return std::nullopt;
  if (!*format || **format == "sha1") return index_file::kSha1Size;
  if (**format == "sha256") return index_file::kSha256Size;
  return std::nullopt;
}

constexpr size_t kCommonDirLimit = 4096;

// The common directory of the repository whose git directory is `git_dir`: the one its
// `commondir` file names, else itself.
fs::path common_dir_of(const fs::path& git_dir) {
  auto text = utils::read_regular_file(git_dir / "commondir", utils::Links::Refuse, kCommonDirLimit);
  std::string_view line = text ? utils::trim(*text) : std::string_view();
  if (line.empty()) return git_dir;
  fs::path named(line);
  return named.is_relative() ? git_dir / named : named;
}

// The reading of the repository's object format.
const std::optional<IndexFacts>& reading_in(const IndexFileReadings& readings, const fs::path& common_dir) {
  static const std::optional<IndexFacts> kNone;
  auto size = object_id_size(common_dir);
  return size == index_file::kSha1Size ? readings.sha1 : size == index_file::kSha256Size ? readings.sha256 : kNone;
}

std::optional<IndexFacts> reading_for(IndexFileReadings readings, const fs::path& common_dir) {
  auto size = object_id_size(common_dir);
  if (size == index_file::kSha1Size) return std::move(readings.sha1);
  if (size == index_file::kSha256Size) return std::move(readings.sha256);
  return std::nullopt;
}

// The facts read from the index file itself; none when the file is one the reader leaves to
// git (or missing).
std::optional<IndexFacts> index_facts_from_file(const fs::path& git_dir, const fs::path& common_dir) {
  return reading_for(index_file_readings(git_dir), common_dir);
}

// The index facts of the checkout at `wt` whose git directory is `git_dir`, of the repository
// whose common directory is `common_dir`.
Result<IndexFacts> read_facts(const WorkingTree& wt, const fs::path& git_dir, const fs::path& common_dir,
                              const IndexFacts* known) {
  std::optional<std::string> stamp = index_stamp(git_dir);
  if (known && known->stamp && known->stamp == stamp) return *known;
  if (auto facts = index_facts_from_file(git_dir, common_dir)) return std::move(*facts);
  QV_TRY(std::string out, run_judging(wt, git_dir, kIndexListing));
  return index_facts_of(out, std::move(stamp), git_dir);
}

std::vector<std::string> status_args(bool into_submodules) {
  return {"status", "--porcelain", "--untracked-files=normal",
          into_submodules ? "--ignore-submodules=none" : "--ignore-submodules=all"};
}

// `git status` of the worktree, into its submodules or not. A check writes nothing: a
// refreshed index would also change the stamp of `index`.
shell_exec::Cmd status_cmd(const WorkingTree& at, const fs::path& git_dir, bool into_submodules) {
  shell_exec::Cmd cmd = judging_cmd(at, git_dir, status_args(into_submodules));
  cmd.env("GIT_OPTIONAL_LOCKS", "0");
  return cmd;
}

Result<std::string> status_text_of(Result<shell_exec::Output> run, bool into_submodules) {
  QV_TRY(auto status, working_tree::checked_git_output(std::move(run), status_args(into_submodules)));
  return utils::utf8_lossy(status.stdout_bytes);
}

}  // namespace

Result<IndexFacts> read_index_facts(const WorkingTree& wt, const fs::path& git_dir, const IndexFacts* known) {
  return read_facts(wt, git_dir, wt.repo().git_common_dir(), known);
}

namespace {

Result<std::string> status_text(const WorkingTree& at, const fs::path& git_dir, bool into_submodules) {
  return status_text_of(status_cmd(at, git_dir, into_submodules).run(), into_submodules);
}

// The flagged entries git is asked about: all but a skip-worktree entry whose path is absent,
// which outside a sparse checkout is by design.
std::vector<const FlaggedEntry*> asked_entries(const WorkingTree& at, const std::vector<FlaggedEntry>& flagged) {
  std::vector<const FlaggedEntry*> asked;
  for (const FlaggedEntry& e : flagged) {
    struct stat st {};
    if (e.skip_worktree && !lstat_at(at.path() / e.path, st)) continue;
    asked.push_back(&e);
  }
  return asked;
}

std::vector<std::string> paths_of(const std::vector<const FlaggedEntry*>& asked) {
  std::vector<std::string> paths;
  paths.reserve(asked.size());
  for (const FlaggedEntry* e : asked) paths.push_back(e->path);
  return paths;
}

// A copy of the index in `git_dir` with the flags of `paths` cleared.
Result<TempIndex> unflagged_copy(const WorkingTree& at, const fs::path& git_dir, const fs::path& common_dir,
                                 const std::vector<std::string>& paths) {
  QV_TRY(TempIndex copy, at.create_temp_index(git_dir, at.path()));
  QV_TRY_VOID(copy.clear_flags(paths, object_id_size(common_dir)));
  return copy;
}

shell_exec::Cmd copy_status_cmd(const TempIndex& copy, bool into_submodules) {
  shell_exec::Cmd cmd = copy.git_cmd(status_args(into_submodules));
  cmd.env("GIT_OPTIONAL_LOCKS", "0");
  cmd.env("GIT_NO_LAZY_FETCH", "1");  // a blob missing here is git's failure, never a fetch
  return cmd;
}

// The status of the worktree on a copy of its index whose entries of `paths` have their flags
// cleared, so that a flagged file gets the answer its bytes would get unflagged, by the same
// git run as every other file. No pathspecs: git would match each against every entry.
Result<std::string> unflagged_status_text(const WorkingTree& at, const fs::path& git_dir, const fs::path& common_dir,
                                          const std::vector<std::string>& paths, bool into_submodules) {
  QV_TRY(TempIndex copy, unflagged_copy(at, git_dir, common_dir, paths));
  return status_text_of(copy_status_cmd(copy, into_submodules).run(), into_submodules);
}

// Each status line of an asked entry that git finds changed in its files said with its flag:
// " M conf.yml (skip-worktree)" (the path escaped onto one line), after git's line of what the
// index stages there, if anything; the entry's path goes to `flagged_paths`.
void mark_flagged_lines(std::vector<std::string>& lines, const std::vector<const FlaggedEntry*>& asked,
                        std::vector<std::string>& flagged_paths) {
  std::unordered_map<std::string_view, const FlaggedEntry*> by_path;
  for (const FlaggedEntry* e : asked) by_path.emplace(e->path, e);
  std::vector<std::string> marked;
  marked.reserve(lines.size());
  for (std::string& line : lines) {
    const bool in_files = line.size() >= 4 && line[1] != ' ' && !line.starts_with("??") && !line.starts_with("!!");
    auto path = in_files ? working_tree::status_line_path(line) : std::nullopt;
    auto found = path ? by_path.find(*path) : by_path.end();
    if (found == by_path.end()) {
      marked.push_back(std::move(line));
      continue;
    }
    const FlaggedEntry& e = *found->second;
    std::string flagged = fmt::format(" {} {} ({})", line[1], utils::escape_line_for_display(e.path),
                                      e.skip_worktree ? "skip-worktree" : "assume-unchanged");
    if (line[0] != ' ') marked.push_back(line.substr(0, 1) + " " + line.substr(2));
    marked.push_back(std::move(flagged));
    flagged_paths.push_back(e.path);
  }
  lines = std::move(marked);
}

// A status run ahead, and the paths whose flags were cleared for it (none: the index itself).
using GivenStatus = std::pair<Result<std::string>, std::vector<std::string>>;

// `assess_work` with the status that judges the worktree: on the index itself while no entry
// is flagged that git is asked about, else on the copy with their flags cleared; `given` when
// it was run so. `common_dir` is the repository's common directory.
Result<WorkAtRisk> assess_status(const WorkingTree& at, const fs::path& git_dir, const fs::path& common_dir,
                                 const IndexFacts& index, std::optional<GivenStatus> given, bool into_submodules) {
  const std::vector<const FlaggedEntry*> asked = asked_entries(at, index.flagged);
  std::vector<std::string> paths = paths_of(asked);
  Result<std::string> status = given && given->second == paths ? std::move(given->first)
                               : !paths.empty() ? unflagged_status_text(at, git_dir, common_dir, paths, into_submodules)
                                                : status_text(at, git_dir, into_submodules);
  QV_TRY(std::string text, std::move(status));
  WorkAtRisk risk;
  risk.changes = working_tree::split_status_lines(text);
  for (const auto& line : risk.changes) {
    // "?? dir/": git shows a repository inside as one untracked directory, never its files.
    if (!line.starts_with("?? ") || !line.ends_with("/") || line[3] == '"') continue;
    fs::path dir = line.substr(3, line.size() - 4);
    struct stat st {};
    if (lstat_at(at.path() / dir / ".git", st)) risk.nested_repositories.push_back(dir);
  }
  mark_flagged_lines(risk.changes, asked, risk.flagged_paths);
  risk.operation = WorkingTree::operation_state(git_dir);
  QV_TRY(risk.unreachable_head, unreachable_head(at, git_dir));
  return risk;
}

}  // namespace

Result<WorkAtRisk> assess_work(const WorkingTree& at, const fs::path& git_dir, const IndexFacts& index,
                               bool look_into_submodules) {
  const bool into_submodules = look_into_submodules || index.gitlinks.empty();
  return assess_status(at, git_dir, at.repo().git_common_dir(), index, std::nullopt, into_submodules);
}

// The status does not wait for the repository's object format (it may not be known yet): the
// index file is read as each format would read it, and the status starts at once, on the
// unflagged copy when the reading of the format that the git directory's repository names
// shows an entry to ask about. Its permit of the command limit goes once it is collected,
// before the commands that follow (the index listing, the assessment's own).
StartedWorkChecks::StartedWorkChecks(const WorkingTree& at, fs::path git_dir)
    : path_(at.path()),
      git_dir_(std::move(git_dir)),
      stamp_(index_stamp(git_dir_)),
      from_file_(index_file_readings(git_dir_)) {
  const fs::path common = common_dir_of(git_dir_);
  if (const auto& facts = reading_in(from_file_, common)) {
    std::vector<std::string> paths = paths_of(asked_entries(at, facts->flagged));
    if (!paths.empty())
      if (auto copy = unflagged_copy(at, git_dir_, common, paths)) {
        copy_.emplace(std::move(*copy));
        unflagged_ = std::move(paths);
        status_.emplace(std::vector<shell_exec::Cmd>{copy_status_cmd(*copy_, true)});
        return;
      }
  }
  status_.emplace(std::vector<shell_exec::Cmd>{status_cmd(at, git_dir_, true)});
}

StartedWorkChecks::~StartedWorkChecks() {
  if (!collected_) (void)status_->collect();
}

Result<std::pair<IndexFacts, Result<WorkAtRisk>>> StartedWorkChecks::collect(const WorkingTree& at) {
  collected_ = true;
  auto status = status_text_of(std::move(status_->collect().front()), true);
  status_.reset();
  std::optional<IndexFacts> from_file = reading_for(std::move(from_file_), at.repo().git_common_dir());
  if (!from_file) {
    // A file the reader leaves to git, or one only another object format's reading took.
    QV_TRY(std::string listed, run_judging(at, git_dir_, kIndexListing));
    from_file = index_facts_of(listed, std::move(stamp_), git_dir_);
  }
  IndexFacts index = std::move(*from_file);
  Result<WorkAtRisk> risk = assess_status(at, git_dir_, at.repo().git_common_dir(), index,
                                          GivenStatus{std::move(status), std::move(unflagged_)}, true);
  copy_.reset();
  return std::pair{std::move(index), std::move(risk)};
}

Result<std::pair<IndexFacts, Result<WorkAtRisk>>> read_index_and_assess_work(const WorkingTree& at,
                                                                             const fs::path& git_dir) {
  return StartedWorkChecks(at, git_dir).collect(at);
}

namespace {

constexpr size_t kHeadLimit = 4096;

std::string head_of_branch(std::string_view branch) { return "ref: refs/heads/" + std::string(branch); }

}  // namespace

std::optional<std::pair<fs::path, fs::path>> linked_worktree_on_branch(const fs::path& common_dir,
                                                                        std::string_view branch) {
  if (branch.empty()) return std::nullopt;
  const std::string head = head_of_branch(branch);
  std::error_code ec;
  for (fs::directory_iterator it(common_dir / "worktrees", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto text = utils::read_regular_file(it->path() / "HEAD", utils::Links::Refuse, kHeadLimit);
    if (!text || utils::trim(*text) != head) continue;
    auto dir = working_tree::gitdir_file_path(it->path());
    if (!dir) return std::nullopt;
    return std::pair{std::move(*dir), it->path()};
  }
  return std::nullopt;
}

std::optional<bool> heads_show_branch(const Repository& repo, std::string_view branch, const fs::path& leave_out) {
  auto storage = repo.config_value("extensions.refStorage");
  if (!storage || (*storage && utils::ascii_lower(**storage) != "files")) return std::nullopt;
  const fs::path& common = repo.git_common_dir();
  const std::string head = head_of_branch(branch);
  // A HEAD read as a ref names the branch or not; as a commit, none: anything else is
  // no answer.
  auto names_branch = [&](const fs::path& file) -> std::optional<bool> {
    auto text = utils::read_regular_file(file, utils::Links::Refuse, kHeadLimit);
    if (!text) return std::nullopt;
    std::string_view line = utils::trim(*text);
    if (line == head) return true;
    if (line.starts_with("ref: refs/")) return false;
    bool commit = (line.size() == 40 || line.size() == 64) &&
                  line.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    return commit ? std::optional<bool>(false) : std::nullopt;
  };
  auto main = names_branch(common / "HEAD");
  if (!main || *main) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(common / "worktrees", ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::optional<bool>(false) : std::nullopt;
  const bool own_by_name = leave_out.parent_path() == common / "worktrees";
  const path::SamePathAs own(leave_out);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (own_by_name ? it->path().filename() == leave_out.filename() : own(it->path())) continue;
    auto linked = names_branch(it->path() / "HEAD");
    if (!linked || *linked) return std::nullopt;
  }
  if (ec) return std::nullopt;
  return false;
}

Error refusal(const WorkAtRisk& risk, const std::optional<std::string>& branch, const std::string& name,
              const fs::path& path) {
  if (!risk.nested_repositories.empty())
    return Error::of(GitError(GitError::ContainsWorktree{path, path / risk.nested_repositories.front()}));
  if (!risk.changes.empty())
    return Error::of(GitError(GitError::UncommittedChanges{std::string("remove worktree"), branch, true, risk.changes}));
  std::optional<std::string> operation;
  if (risk.operation) operation = std::string(operation_word(*risk.operation));
  return Error::of(GitError(GitError::HeadHoldsWork{name, path, operation, risk.unreachable_head.value_or("")}));
}

namespace {

constexpr int kSubmoduleDepth = 16;

// The repositories in `dir` (a git directory's `modules/`, or a directory in it): a
// submodule's name may hold slashes, so a directory without a HEAD is looked into. Links are
// not followed.
void module_repositories(const fs::path& dir, int depth, std::vector<fs::path>& found) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (!lstat_at(it->path(), st) || !S_ISDIR(st.st_mode)) continue;
    if (lstat_at(it->path() / "HEAD", st)) {
      found.push_back(it->path());
    } else if (depth < kSubmoduleDepth) {
      module_repositories(it->path(), depth + 1, found);
    }
  }
}

// Every repository a removal deletes with a worktree, judged as git would judge it: each at a
// gitlink path that holds one (initialized or cloned there by hand) by its commits that its
// remotes do not hold (its stash and reflogs included) and by its changes (flagged entries as
// unflagged), and each under a `modules/` directory that no checkout uses (a deinitialized
// submodule's) by its commits; recursively.
class SubmoduleJudge {
 public:
  explicit SubmoduleJudge(const Repository& repo) : repo_(repo) {}

  std::vector<std::string> dirty, unpushed;

  // The checkout at `top` with git directory `git_dir`, its index's gitlinks `gitlinks`;
  // `prefix` names it ("" for the worktree, "lib/" for a submodule). Whether a gitlink path
  // holds a repository.
  Result<bool> judge_checkout(const fs::path& top, const fs::path& git_dir, const std::vector<std::string>& gitlinks,
                              const std::string& prefix, int depth) {
    bool populated = false;
    for (const std::string& link : gitlinks) {
      struct stat st {};
      fs::path dir = top / link;
      if (!lstat_at(dir / ".git", st)) continue;
      populated = true;
      const std::string name = prefix + link;
      auto sub_git_dir = repository::git_dir_of_worktree(dir);
      if (!sub_git_dir)
        return cannot_judge(Error::msg("its .git names no repository"), name, dir / ".git");
      QV_TRY_VOID(judge_repository(*sub_git_dir, dir, name, depth));
    }
    QV_TRY_VOID(judge_modules(git_dir, prefix, depth));
    return populated;
  }

 private:
  static Error cannot_judge(Error why, const std::string& name, const fs::path& where) {
    return std::move(why).context(fmt::format("Cannot judge submodule {} @ {}; worktree not removed",
                                              utils::escape_line_for_display(name),
                                              path::format_path_for_display(where)));
  }

  // The repositories under `git_dir`'s `modules/` that no checkout judged: by their commits.
  Result<void> judge_modules(const fs::path& git_dir, const std::string& prefix, int depth) {
    std::vector<fs::path> modules;
    module_repositories(git_dir / "modules", 0, modules);
    for (const fs::path& module : modules) {
      std::string name = prefix + module.lexically_relative(git_dir / "modules").generic_string();
      QV_TRY_VOID(judge_repository(module, std::nullopt, name, depth));
    }
    return ok();
  }

  Result<void> judge_repository(const fs::path& git_dir, const std::optional<fs::path>& top, const std::string& name,
                                int depth) {
    if (!seen_.insert(path::canonicalize(git_dir).value_or(git_dir)).second) return ok();
    if (depth >= kSubmoduleDepth)
      return cannot_judge(Error::msg(fmt::format("submodules nest deeper than {}", kSubmoduleDepth)), name, git_dir);
    auto gitlinks = judge_own_work(git_dir, top, name);
    if (!gitlinks) return cannot_judge(std::move(gitlinks).error(), name, git_dir);
    if (!top) return judge_modules(git_dir, name + "/", depth + 1);
    QV_TRY(bool populated, judge_checkout(*top, git_dir, *gitlinks, name + "/", depth + 1));
    (void)populated;
    return ok();
  }

  // The repository's own commits and changes, its submodules aside; its index's gitlinks.
  Result<std::vector<std::string>> judge_own_work(const fs::path& git_dir, const std::optional<fs::path>& top,
                                                  const std::string& name) {
    // Where there are no files, git is given its own directory as their place: it reads none.
    WorkingTree at(top.value_or(git_dir), repo_);
    QV_TRY(std::string commits, run_judging(at, git_dir, {"rev-list", "--max-count=1", "--all", "--reflog", "--not",
                                                          "--remotes"}));
    if (!utils::trim(commits).empty()) unpushed.push_back(name);
    if (!top) return std::vector<std::string>();
    const fs::path common = common_dir_of(git_dir);
    QV_TRY(IndexFacts index, read_facts(at, git_dir, common, nullptr));
    QV_TRY(WorkAtRisk risk, assess_status(at, git_dir, common, index, std::nullopt, true));
    if (!risk.changes.empty() || risk.operation) dirty.push_back(name);
    return std::move(index.gitlinks);
  }

  const Repository& repo_;
  std::set<fs::path> seen_;
};

}  // namespace

Result<bool> check_submodules(const WorkingTree& wt, const fs::path& git_dir, const IndexFacts& index,
                              const std::optional<std::string>& branch) {
  SubmoduleJudge judge(wt.repo());
  QV_TRY(bool populated, judge.judge_checkout(wt.path(), git_dir, index.gitlinks, "", 0));
  if (judge.dirty.empty() && judge.unpushed.empty()) return populated;
  return Error::of(GitError(GitError::SubmoduleCommitsUnpushed{branch, std::move(judge.unpushed),
                                                               std::move(judge.dirty), wt.path()}));
}

std::vector<fs::path> nested_worktrees(const fs::path& path, const std::vector<WorktreeInfo>& worktrees) {
  std::vector<fs::path> listed;
  for (const auto& w : worktrees)
    if (!w.prunable) listed.push_back(w.path);
  auto resolved = path::canonicalize_all(listed);
  std::vector<fs::path> inside;
  for (size_t i = 0; i < listed.size(); ++i) {
    fs::path dir = resolved[i] ? std::move(*resolved[i]) : std::move(listed[i]);
    if (qv::path::lies_inside(dir, path)) inside.push_back(std::move(dir));
  }
  return inside;
}

Result<void> check_nested(const fs::path& path, const std::vector<fs::path>& others) {
  for (const auto& other : others)
    if (qv::path::lies_inside(other, path)) return Error::of(GitError(GitError::ContainsWorktree{path, other}));
  return ok();
}

Result<void> check_nested_registered(const Repository& repo, const fs::path& path, const fs::path& git_dir) {
  const fs::path& common = repo.git_common_dir();
  fs::path canonical = path::canonicalize(path).value_or(path);
  // The repository itself: its main worktree, or a bare repository's directory.
  fs::path main = common.filename() == ".git" ? common.parent_path() : common;
  if (qv::path::lies_inside(common, canonical)) return Error::of(GitError(GitError::ContainsWorktree{path, main}));
  std::vector<fs::path> named_dirs;
  const fs::path admin_root = common / "worktrees";
  // The worktree's own entry: where git keeps it, its name tells it; elsewhere its file.
  const bool own_by_name = git_dir.parent_path() == admin_root;
  std::error_code ec;
  for (fs::directory_iterator it(admin_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (own_by_name ? it->path().filename() == git_dir.filename() : path::same_path(it->path(), git_dir)) continue;
    // Only a worktree that is there can be moved along: its path must resolve (below).
    if (auto named = working_tree::gitdir_file_path(it->path())) named_dirs.push_back(std::move(*named));
  }
  std::vector<fs::path> registered;
  for (auto& real : path::canonicalize_all(named_dirs))
    if (real) registered.push_back(std::move(*real));
  return check_nested(canonical, registered);
}

}  // namespace qv::git::remove
