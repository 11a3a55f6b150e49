// Facts about commits and diffs, each from one git command.

#include <algorithm>

#include <fmt/format.h>

#include "errors/debug_repr.hpp"
#include "git/error.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "errors/overloaded.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/worktrees.hpp"
#include "git/removal_checks.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

#include <set>

namespace qv::git {

namespace {

// Git prints no summary line for equal trees, so text without counts becomes a zero diff, not an
// error.
LineDiff line_diff_of(std::string_view shortstat) {
  auto counts = parse::parse_shortstat_counts(shortstat);
  if (!counts) return {};
  return {counts->insertions, counts->deletions};
}

}  // namespace

// Reads all commits with a single git run. The map is keyed by the full id that git prints, so a
// caller that passes a short id or a ref name will not find its entry under that spelling.
Result<std::unordered_map<std::string, CommitSummary>> commit_summaries(const Repository& repo, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, CommitSummary> out;
  // Without any revision `git log` would fall back to HEAD and return a commit nobody asked for.
  if (ids.empty()) return out;
  // `--no-walk` keeps git from adding the ancestors of the commits. The NULs part id, short id,
  // time, tree and subject, and the order must match the indexes of `pieces` below.
  Repository::Args args{"log", "--no-walk", "--no-show-signature", "--format=%H%x00%h%x00%ct%x00%T%x00%s"};
  args.insert(args.end(), ids.begin(), ids.end());
  QV_TRY(std::string text, repo.run_git(args));
  out.reserve(ids.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view pieces[5];
    size_t n = 0;
    std::string_view rest = line;
    // Only the first four NULs split the line; what follows them is the subject. Fewer than four
    // mean a broken record, and the whole call fails.
    for (; n < 4; ++n) {
      size_t nul = rest.find('\0');
      if (nul == std::string_view::npos) break;
      pieces[n] = rest.substr(0, nul);
      rest = rest.substr(nul + 1);
    }
    if (n < 4)
      return Error::msg("Malformed git log output: expected '<sha>\\0<short>\\0<ts>\\0<tree>\\0<subject>', got " +
                        errors::debug_quote(line));
    pieces[4] = rest;
    auto time = parse::parse_i64(pieces[2]);
    if (!time)
      return Error::msg(fmt::format("invalid digit found in \"{}\"", pieces[2]))
          .context("Failed to parse timestamp " + std::string(pieces[2]));
    std::string id(pieces[0]);
    // The tree id comes free with the listing, so it is remembered for later lookups by full
    // commit id.
    repo.cache().tree_memo.put_if_absent(id, std::string(pieces[3]));
    out[id] = CommitSummary{std::string(pieces[1]), *time, std::string(pieces[4])};
  }
  return out;
}

// With `-z` and `format:` git puts a NUL between commits and none after the last. Two commits thus
// arrive as subject, body, subject, body: four fields, the even number the parser insists on.
Result<std::vector<std::pair<std::string, std::string>>> commit_messages(const Repository& repo, const std::string& range) {
  QV_TRY(std::string text,
         repo.run_git({"log", "-z", "--no-show-signature", "--pretty=format:%s%x00%b", "--end-of-options", range}));
  return working_tree::parse_subject_body_pairs(text);
}

Result<std::string> head_short_sha(const Repository& repo, const std::string& revision) {
  QV_TRY(std::string out, repo.run_git({"rev-parse", "--short", "--end-of-options", revision}));
  return std::string(utils::trim(out));
}

Result<LineDiff> diff_stats(const Repository& repo, const std::string& base, const std::string& head) {
  auto sparse = repo.sparse_checkout_paths();
  // The memo key holds the two ids alone, so counts narrowed to sparse paths must go round it, or
  // they would be handed out for another set of paths.
  if (sparse && !sparse->empty()) return compute_diff_stats(repo, base, head, *sparse);
  return repo.cache().diff_stats_memo.get_or_try_init(pair_key(base, head),
                                                         [&] { return compute_diff_stats(repo, base, head, {}); });
}

Result<LineDiff> compute_diff_stats(const Repository& repo, const std::string& base, const std::string& head,
                                                const std::vector<std::string>& path_limits) {
  // Counts limited to sparse paths depend on the checkout, not only on the ids: never stored.
  const bool storable = path_limits.empty();
  // The lookup comes before the permit, so a stored answer never waits behind running git
  // commands.
  if (storable)
    if (auto stored = cache::lookup_diff_stats(repo.git_common_dir(), base, head)) return *stored;
  // Held until the function returns, so it covers both the merge-base query and the diff.
  auto permit = detail::fact_permits().acquire();
  // The diff runs from the merge base to `head`, so changes made only on `base` do not count.
  // Commits without a common ancestor keep the zero diff, which is stored like any other result.
  QV_TRY(auto mb, merge_base_of_commits(repo, base, head));
  LineDiff diff;
  if (mb) {
    Repository::Args args{"diff-tree", "--ignore-submodules=none", "-r", "--shortstat", "--find-renames", *mb, head, "--"};
    args.insert(args.end(), path_limits.begin(), path_limits.end());
    QV_TRY(std::string out, repo.run_git(args));
    diff = line_diff_of(out);
  }
  if (storable) cache::store_diff_stats(repo.git_common_dir(), base, head, diff);
  return diff;
}

Result<std::vector<std::string>> diff_tree_names(const Repository& repo, const std::string& a, const std::string& b) {
  // `-z` gives each path unquoted and ended by a NUL, so names with newlines or quotes come
  // through whole. The empty piece that may follow the last NUL is skipped below.
  QV_TRY(std::string out, repo.run_git_bytes({"diff-tree", "--ignore-submodules=none", "-r", "--name-only", "-z",
                                              "--end-of-options", a, b, "--"}));
  std::vector<std::string> names;
  for (std::string_view piece : utils::split(out, '\0'))
    if (!piece.empty()) names.emplace_back(piece);
  return names;
}

Result<std::vector<std::string>> WorkingTree::unmerged_paths() const {
  auto out = run_command({"diff-files", "--ignore-submodules=none", "--name-only", "--diff-filter=U", "-z"});
  if (!out) return std::move(out).error().context("Failed to list unmerged paths");
  std::vector<std::string> paths;
  for (std::string_view piece : utils::split(*out, '\0'))
    if (!piece.empty()) paths.emplace_back(piece);
  return paths;
}

Result<void> WorkingTree::ensure_no_unmerged_paths(std::string_view operation) const {
  QV_TRY(auto paths, unmerged_paths());
  if (paths.empty()) return ok();
  return Error::of(GitError(GitError::UnmergedPaths{std::string(operation), std::move(paths)}));
}

// Returns the worktrees lying inside this one as paths relative to its root, with forward slashes,
// ready for use in a pathspec.
Result<std::vector<std::string>> WorkingTree::nested_worktrees() const {
  QV_TRY(std::filesystem::path top, root_checked());
  // Resolving links lets the root match the listed directories by prefix; if that fails, the path
  // is used as git gave it.
  std::filesystem::path root = path::canonicalize(top).value_or(top);
  QV_TRY(const std::vector<WorktreeInfo>* worktrees, list_worktrees(repo()));
  std::vector<std::string> inside;
  for (const auto& dir : remove::nested_worktrees(root, *worktrees))
    if (auto below = path::strip_prefix(dir, root)) inside.push_back(below->generic_string());
  return inside;
}

Result<void> WorkingTree::stage_changes(config::StageMode mode) const {
  // Comes first because `git add` on a conflicted file would mark it as resolved. It also holds
  // for `StageMode::None`, which stages nothing but still refuses a conflicted worktree.
  QV_TRY_VOID(ensure_no_unmerged_paths("commit"));
  std::vector<std::string> args;
  switch (mode) {
    case config::StageMode::All: {
      args = {"add", "-A"};
      QV_TRY(std::vector<std::string> nested, nested_worktrees());
      // Git would otherwise record a nested worktree as an embedded repository. With one at "wt/a"
      // the command is `add -A -- :/ :(top,exclude,literal)wt/a`: ":/" names the whole tree from
      // its top, and "literal" keeps characters such as "*" in a directory name from acting as a
      // pattern.
      if (!nested.empty()) args.insert(args.end(), {"--", ":/"});
      for (const auto& p : nested) args.push_back(":(top,exclude,literal)" + p);
      break;
    }
    case config::StageMode::Tracked: args = {"add", "-u"}; break;
    case config::StageMode::None: return ok();
  }
  auto added = run_command(args);
  if (!added) return std::move(added).error().context("Failed to stage changes");
  return ok();
}

Result<LineDiff> WorkingTree::head_diff_stats() const {
  // Compares HEAD with the tracked files as they are on disk, staged or not; untracked files do
  // not show here.
  QV_TRY(std::string out,
         run_command({"diff-index", "--ignore-submodules=none", "--shortstat", "--find-renames", "HEAD", "--"}));
  return line_diff_of(out);
}

Result<std::vector<std::pair<std::string, std::string>>> working_tree::parse_subject_body_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (text.empty()) return pairs;
  // An empty body still takes up a field: "s1", NUL, NUL, "s2", NUL, "b2" splits into four fields
  // and gives ("s1", "") and ("s2", "b2"). An odd number means that the pairs have slipped, so
  // nothing is returned from such text.
  auto fields = utils::split(text, '\0');
  if (fields.size() % 2 != 0)
    return Error::msg(fmt::format(
        "Malformed git log output: expected NUL-separated subject/body pairs, got {} field(s)", fields.size()));
  pairs.reserve(fields.size() / 2);
  for (size_t i = 0; i < fields.size(); i += 2) pairs.emplace_back(std::string(fields[i]), std::string(fields[i + 1]));
  return pairs;
}

using working_tree::diff_args;

// Meant for display: a failed git command gives the same empty list as no change at all. Zero
// counts are left out, so one file with three new lines yields just "1 file" and "+3".
std::vector<std::string> WorkingTree::diff_shortstat(const DiffRequest& request) const {
  auto out = working_tree::diff_command(request, diff_args(request, {"--find-renames", "--textconv", "--shortstat"}));
  if (!out) return {};
  auto counts = parse::parse_shortstat_counts(*out).value_or(parse::ShortstatCounts{});
  std::vector<std::string> pieces;
  if (counts.files) pieces.push_back(fmt::format("{} file{}", counts.files, counts.files == 1 ? "" : "s"));
  if (counts.insertions) pieces.push_back(styling::colored(styling::colors::green, fmt::format("+{}", counts.insertions)));
  if (counts.deletions) pieces.push_back(styling::colored(styling::colors::red, fmt::format("-{}", counts.deletions)));
  return pieces;
}

Result<std::optional<std::string>> WorkingTree::diff_preview(const DiffRequest& request, size_t stat_width) const {
  std::string width = fmt::format("--stat-width={}", stat_width);
  QV_TRY(std::string stat, working_tree::diff_command(
                               request, diff_args(request, {"--find-renames", "--textconv", "--stat", "--color=always",
                                                            width})));
  // A blank summary means no change, so the second git run is spared and the caller gets none
  // instead of an empty text.
  if (utils::trim(stat).empty()) return std::optional<std::string>();
  QV_TRY(std::string patch, working_tree::diff_command(
                                request, diff_args(request, {"--find-renames", "--textconv", "--patch",
                                                             "--color=always"})));
  return std::optional<std::string>(stat + patch);
}

namespace {

// What a short status says of the untracked files: the files it names, each ended by a NUL as
// `ls-files -z` ends them, and the directories it shows for the files inside (each with its
// "/"); none when it quotes a path, which only a listing spells out.
struct UntrackedEntries {
  // Kept in the byte format of a listing so that these names and the output of `ls-files -z` can
  // be joined and counted alike.
  std::string files;
  std::vector<std::string> directories;
};

std::optional<UntrackedEntries> untracked_entries_of(std::string_view status) {
  UntrackedEntries entries;
  for (std::string_view line : utils::split(status, '\n')) {
    if (!line.starts_with("?? ")) continue;
    std::string_view path = line.substr(3);
    if (path.empty() || path.front() == '"') return std::nullopt;
    if (path.back() == '/') {
      entries.directories.emplace_back(path);
      continue;
    }
    entries.files.append(path);
    entries.files.push_back('\0');
  }
  return entries;
}

// Whether a short status shows a change of a tracked file.
bool shows_tracked_change(std::string_view status) {
  for (std::string_view line : utils::split(status, '\n'))
    if (line.size() >= 2 && !line.starts_with("??") && !line.starts_with("!!")) return true;
  return false;
}

// At most this many listings share the untracked directories a status names: git walks each
// listing's directories alone, so they are walked side by side. A listing more is started for
// each so many entries found right inside those directories.
constexpr size_t kListingShards = 4;
constexpr size_t kEntriesPerListing = 256;
// Past this many directories the whole worktree is listed: their names would make the command
// lines long.
constexpr size_t kNamedDirectoriesLimit = 1000;

// The `ls-files` runs that list the untracked files: of the whole worktree without named
// entries, else of the directories named, shared out among a few runs when they hold many
// entries.
std::vector<std::vector<std::string>> untracked_listings(const WorkingTree& wt, const std::vector<std::string>& excludes,
                                                         const UntrackedEntries* known) {
  // `--exclude-standard` leaves ignored files out, as a status does. The caller's excludes apply
  // to each listing.
  std::vector<std::string> ls{"ls-files", "--others", "--exclude-standard", "-z"};
  ls.insert(ls.end(), excludes.begin(), excludes.end());
  // Named entries must include at least one directory: without a pathspec the single listing would
  // cover the whole worktree. The caller runs no listing when a status names files alone.
  if (!known) return {ls};
  size_t shards = 1;
  if (known->directories.size() > 1) {
    const size_t entries = working_tree::untracked_directory_entries(wt.path(), known->directories,
                                                                     kListingShards * kEntriesPerListing);
    // With three directories, 100 entries give 0, raised to 1 listing; 600 give 2; 1024 give 4,
    // lowered to 3, so no listing is left without a directory. The upper bound is at least 2 here,
    // as the branch needs more than one directory.
    shards = std::clamp<size_t>(entries / kEntriesPerListing, 1, std::min(known->directories.size(), kListingShards));
  }
  std::vector<std::vector<std::string>> listings(shards, ls);
  // Deals the directories out in turn: with two listings, the first gets numbers 0 and 2 and the
  // second gets number 1.
  for (size_t i = 0; i != known->directories.size(); ++i)
    listings[i % shards].push_back(":(top,literal)" + known->directories[i]);
  return listings;
}

// `known`: the untracked entries as a status names them, the whole worktree listed when none
// (or when it names very many directories);
// `tracked`: whether tracked files may have changed.
Result<LineDiff> count_uncommitted_lines(const WorkingTree& wt, const std::optional<UntrackedEntries>& known,
                                         bool tracked) {
  // The same arguments serve the real index and the temporary one, so that the two results can be
  // matched path by path.
  const std::vector<std::string> numstat{"diff-index", "--ignore-submodules=none", "--numstat", "-z",
                                         "--find-renames", "--end-of-options", "HEAD", "--"};
  std::optional<Result<shell_exec::Output>> real;
  // The files are read while their listing still arrives wherever reading is how they will be
  // counted: with only new files when no attributes file can say otherwise, and always once
  // there are more than are staged one by one.
  const bool read_all = !tracked && !working_tree::attributes_configured(wt);
  working_tree::UntrackedLineCounter counter(wt.path(), read_all ? 0 : working_tree::kStagedUntrackedLimit);
  // Null when the status quoted a path or named too many directories; the whole worktree is then
  // listed, and the names from the status are not used.
  const auto* named = known && known->directories.size() <= kNamedDirectoriesLimit ? &*known : nullptr;
  std::string untracked = named ? named->files : std::string();
  // Each source has its own number: 0 for the names from the status, i + 1 for listing i. Output
  // of listings running side by side can arrive interleaved and cut in the middle of a path, so
  // the pieces must not be mixed.
  counter.take(0, untracked);
  // When the status named only files, the list is already complete and no `ls-files` run is
  // needed.
  if (!named || !named->directories.empty()) {
    QV_TRY(auto excludes, wt.scratch_excludes());
    auto listings = untracked_listings(wt, excludes, named);
    // The untracked files and the tracked changes are listed side by side.
    std::vector<shell_exec::Cmd> cmds;
    for (size_t i = 0; i != listings.size(); ++i)
      cmds.push_back(wt.git_cmd(listings[i]).watch_stdout([&counter, i](std::string_view bytes) {
        counter.take(i + 1, bytes);
      }));
    // Must be added last: the results are read by position, listings from the front and this one
    // through `runs.back()`.
    if (tracked) cmds.push_back(wt.git_cmd(numstat));
    auto runs = shell_exec::run_concurrently(cmds);
    for (size_t i = 0; i != listings.size(); ++i) {
      QV_TRY(auto listed, working_tree::checked_git_output(std::move(runs[i]), listings[i]));
      // Joining the outputs is sound because every path ends with its own NUL.
      untracked += listed.stdout_bytes;
    }
    if (tracked) real = std::move(runs.back());
  }
  // Without untracked files the plain diff against HEAD is the full answer.
  if (untracked.empty()) return wt.head_diff_stats();
  // With only new files and nothing that makes git count them otherwise, reading them gives
  // git's counts without a temporary index.
  if (read_all && !working_tree::attributes_on_the_way(wt, untracked))
    if (auto read = counter.finish(); !read.cut) return LineDiff{read.lines, 0};
  // Stays empty when the status shows no tracked change; the sums below then hold the new files
  // alone.
  std::vector<NumstatEntry> real_entries;
  if (tracked) {
    // Not yet run if the listing step was skipped, so it runs on its own now.
    if (!real) real = wt.git_cmd(numstat).run();
    QV_TRY(auto real_run, working_tree::checked_git_output(std::move(*real), numstat));
    QV_TRY(real_entries, working_tree::parse_numstat_z(real_run.stdout_bytes));
  }
  if (counter.paths() > working_tree::kStagedUntrackedLimit) {
    // Staging tens of thousands of paths takes git far longer than reading them.
    LineDiff counts;
    // New files count as added lines only; deletions come from tracked files. The real index does
    // not know the new files, so a tracked file moved to an untracked name counts as removed and
    // added in full.
    counts.added = counter.finish().lines;
    for (const auto& e : real_entries) {
      counts.added += e.added;
      counts.deleted += e.deleted;
    }
    return counts;
  }
  // Works on an index of its own, so the user's staged state is untouched. Marking the files as
  // intended additions makes `diff-index` show them as new files, with git's own treatment of
  // attributes, binary content and renames.
  QV_TRY(TempIndex index, wt.create_temp_index());
  QV_TRY_VOID(index.add_intent_to_add(untracked));
  QV_TRY(auto temp_run, working_tree::run_git_checked(index.git_cmd(numstat), numstat));
  QV_TRY(auto temp_entries, working_tree::parse_numstat_z(temp_run.stdout_bytes));

  LineDiff counts;
  // Holds views into `temp_entries`, which must stay unchanged while the set is in use. Both names
  // of a rename are entered.
  std::set<std::string_view> seen;
  for (const auto& e : temp_entries) {
    counts.added += e.added;
    counts.deleted += e.deleted;
    seen.insert(e.path);
    if (e.old_path) seen.insert(*e.old_path);
  }
  // Changes only the real index shows (the copy saw the same tree otherwise).
  for (const auto& e : real_entries) {
    // Prevents double counting. If the temporary index shows a rename from "a" to "b" while the
    // real one shows "a" deleted, "a" is already in the set and its deleted lines are not added
    // again.
    if (seen.contains(e.path) || (e.old_path && seen.contains(*e.old_path))) continue;
    counts.added += e.added;
    counts.deleted += e.deleted;
  }
  return counts;
}

}  // namespace

// Expects the text of a short status; both the untracked names and the question whether tracked
// files changed are read from it.
Result<LineDiff> working_tree::uncommitted_line_counts(const WorkingTree& wt, std::string_view status) {
  return count_uncommitted_lines(wt, untracked_entries_of(status), shows_tracked_change(status));
}

std::optional<std::vector<std::string>> WorkingTree::recent_commit_subjects(const std::optional<std::string>& start,
                                                                            size_t count) const {
  // `--no-merges` filters before the limit applies, so up to `count` ordinary commits come back
  // even when merges lie between them.
  std::vector<std::string> args{"log", "--pretty=format:%s", "--no-show-signature", "-n", std::to_string(count),
                                "--no-merges"};
  // Without a start git begins at HEAD. A start with a leading dash is still read as a revision.
  if (start) args.insert(args.end(), {"--end-of-options", *start});
  auto out = run_command(args);
  // A failed command, as in a repository without commits, and a blank result both give none, so a
  // returned list is never empty.
  if (!out || utils::trim(*out).empty()) return std::nullopt;
  std::vector<std::string> subjects;
  for (std::string_view line : styling::format::split_lines(*out)) subjects.emplace_back(line);
  return subjects;
}

}  // namespace qv::git

namespace qv::git::working_tree {

// Chooses the plumbing command that fits the target. `--ignore-submodules=none` is given each time
// so that a user's setting cannot hide submodule changes.
std::vector<std::string> diff_command_head(const DiffTarget& target) {
  return std::visit(errors::overloaded{
                        [](const DiffTarget::Uncommitted&) -> std::vector<std::string> {
                          return {"diff-index", "--ignore-submodules=none"};
                        },
                        [](const DiffTarget::Staged&) -> std::vector<std::string> {
                          // `--cached` compares with the index instead of the files on disk, and
                          // the other option leaves out entries that were only announced with `git
                          // add -N`.
                          return {"diff-index", "--ignore-submodules=none", "--cached", "--ita-invisible-in-index"};
                        },
                        [](const DiffTarget::Range&) -> std::vector<std::string> {
                          // Without `-r`, `diff-tree` would stop at changed directories and not
                          // reach the files in them.
                          return {"diff-tree", "--ignore-submodules=none", "-r"};
                        },
                    },
                    target.value);
}

std::vector<std::string> diff_range_args(const DiffRequest& request) {
  return std::visit(errors::overloaded{
                        [](const DiffTarget::Uncommitted& t) -> std::vector<std::string> { return {t.base}; },
                        [](const DiffTarget::Staged& t) -> std::vector<std::string> { return {t.base}; },
                        [](const DiffTarget::Range& t) -> std::vector<std::string> { return {t.base, t.head}; },
                    },
                    request.target.value);
}

// The order matters: `--no-optional-locks` belongs to git itself and must stand before the
// subcommand. A range with `--stat` becomes `--no-optional-locks diff-tree
// --ignore-submodules=none -r --stat --end-of-options base head --`. The closing "--" makes git
// read the last names as revisions, even if a file has the same name.
std::vector<std::string> diff_args(const DiffRequest& request, const std::vector<std::string>& options) {
  std::vector<std::string> args{"--no-optional-locks"};
  auto head = diff_command_head(request.target);
  args.insert(args.end(), head.begin(), head.end());
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back("--end-of-options");
  auto revs = diff_range_args(request);
  args.insert(args.end(), revs.begin(), revs.end());
  args.emplace_back("--");
  return args;
}

Result<std::string> diff_command(const DiffRequest& request, const std::vector<std::string>& args) {
  // A worktree source runs without inherited git location variables, like every command
  // aimed at a worktree: inside a hook they would name another worktree or index.
  shell_exec::Cmd cmd = std::visit([&](const auto& source) { return source.get().git_cmd(args); }, request.source);
  QV_TRY(auto out, run_git_checked(cmd, args));
  // Diffs can carry file content in any encoding, so bytes that are not valid UTF-8 are replaced
  // rather than refused.
  return utils::utf8_lossy(out.stdout_bytes);
}

Result<uint64_t> parse_numstat_count(std::string_view field) {
  // Git prints "-" instead of a number for binary files; they add nothing to the line counts.
  if (field == "-") return uint64_t{0};
  auto malformed = [](std::string cause) { return Error::msg(std::move(cause)).context("Malformed git diff --numstat count"); };
  if (!utils::is_valid_utf8(field)) return malformed("invalid utf-8 sequence");
  if (field.empty() || field == "+") return malformed("cannot parse integer from empty string");
  if (auto n = utils::parse_unsigned(field)) return *n;
  // Runs only after parsing failed, to choose the reason: "99999999999999999999" is all digits and
  // so too large for 64 bits, while "12x" holds an invalid digit.
  std::string_view digits = field.starts_with('+') ? field.substr(1) : field;
  bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
  return malformed(all_digits ? "number too large to fit in target type" : "invalid digit found in string");
}

// Reads two record forms. A plain one is "3", tab, "1", tab, path, NUL; a rename leaves the path
// empty and continues after that NUL with the old path, NUL, new path, NUL. One broken record
// fails the whole parse, so partial sums are never returned.
Result<std::vector<NumstatEntry>> parse_numstat_z(std::string_view bytes) {
  auto malformed = [] { return Error::msg("Malformed git diff --numstat -z output"); };
  std::vector<NumstatEntry> entries;
  size_t pos = 0;
  // Returns the text up to the separator and moves `pos` past it. Without a separator `pos` stays
  // put, and the caller reports the output as malformed.
  auto take_until = [&](char sep) -> std::optional<std::string_view> {
    size_t end = bytes.find(sep, pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view field = bytes.substr(pos, end - pos);
    pos = end + 1;
    return field;
  };
  while (pos < bytes.size()) {
    auto added = take_until('\t');
    if (!added) return malformed();
    auto deleted = take_until('\t');
    if (!deleted) return malformed();
    NumstatEntry e;
    // A NUL right after the second tab is the empty path that marks a rename.
    if (pos < bytes.size() && bytes[pos] == '\0') {
      ++pos;
      // Git writes the old name first; swapping the two reads would exchange `path` and
      // `old_path`.
      auto old_path = take_until('\0');
      if (!old_path) return malformed();
      auto new_path = take_until('\0');
      if (!new_path) return malformed();
      e.path = std::string(*new_path);
      e.old_path = std::string(*old_path);
    } else {
      auto p = take_until('\0');
      if (!p) return malformed();
      e.path = std::string(*p);
    }
    QV_TRY(e.added, parse_numstat_count(*added));
    QV_TRY(e.deleted, parse_numstat_count(*deleted));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace qv::git::working_tree
