/*
 * Builds the text a preview pane shows for one row by running git and turning each outcome,
 * failures included, into text. A tab number picks a builder; the diff builders' results then pass
 * through the configured pager, while the log is formatted here. Committed diffs, upstream diffs
 * and raw logs are kept in a persistent cache keyed by commits and pane size, whereas diffs of
 * uncommitted work are computed on each call. Committed diffs also share an in-process map, so
 * rows at the same commits do the work once.
 */
#include "commands/picker/tab_content.hpp"

#include <set>

#include "cache/kinds.hpp"
#include "commands/listing/collect/execution.hpp"
#include "commands/listing/model/item.hpp"
#include "commands/picker/log_formatter.hpp"
#include "commands/picker/pager.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "git/concurrent_map.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"
#include "llm/summary.hpp"
#include "logging/logging.hpp"
#include "markdown/markdown.hpp"
#include "utils/abort.hpp"
#include "utils/age.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

using listing::model::ListItem;

constexpr std::string_view kItemsLogTarget = "quorvel::commands::picker::items";

// The pane's note says only that loading failed; the full error chain goes to the debug log here.
void debug_failure(std::string_view what, std::string_view label, const Error& error) {
  logging::log(logging::Level::Debug, kItemsLogTarget, "Could not compute {} for {}: {}", what, label,
               error.full_message());
}

std::string info(std::string_view label, std::string_view text) { return row_note(kInfoSymbol, label, text); }

// Diff text through the preview pager when one is configured.
std::string paged(const git::Repository& repo, std::string text, size_t width) {
  // Empty text never starts a pager process. Notes do go through it, since callers pass a tab's
  // whole result.
  if (text.empty()) return text;
  auto pager = picker_pager_command(repo);
  return pager ? run_pager(text, *pager, width) : text;
}

// The worktree's diff against `base`, new files in full when untracked ones exist.
Result<std::optional<std::string>> worktree_diff_text(const git::WorkingTree& wt, const std::string& base,
                                                      size_t width, ChangeKind kind) {
  // Only a status known to hold no untracked files takes the direct route. Unknown goes through
  // the temporary index like WithUntracked, so a failed status cannot hide new files.
  if (kind == ChangeKind::Tracked) {
    git::DiffRequest request{std::cref(wt), git::DiffTarget{git::DiffTarget::Uncommitted{base}}};
    return wt.diff_preview(request, width);
  }
  QV_TRY(git::TempIndex index, wt.diff_including_untracked());
  // The request holds a reference to `index`, which must therefore outlive the diff call.
  git::DiffRequest request{std::cref(index), git::DiffTarget{git::DiffTarget::Uncommitted{base}}};
  return wt.diff_preview(request, width);
}

// Committed diffs of this process by repository, base, head and width: rows at the same
// commits share one computation, and jobs asking at once wait for the first.
git::OnceMap<std::string, cache::BranchDiffCacheEntry>& branch_diffs() {
  static constinit utils::Renewable<git::OnceMap<std::string, cache::BranchDiffCacheEntry>> diffs;
  return diffs.get();
}

// The diff from `base` to `head`: from the persistent cache, else computed and cached. A
// branch whose tip is its base has none: git is not asked.
Result<cache::BranchDiffCacheEntry> committed_diff(const git::Repository& repo, const std::string& base,
                                                   const std::string& head, size_t width) {
  const auto& dir = repo.git_common_dir();
  // NUL cannot occur in a path or a revision, so the joined parts cannot run into each other. The
  // width belongs to the key because the diff is rendered for it.
  std::string key = dir.string() + '\0' + base + '\0' + head + '\0' + std::to_string(width);
  return branch_diffs().get_or_try_init(key, [&]() -> Result<cache::BranchDiffCacheEntry> {
    if (auto cached = cache::preview_cache_read_branch_diff(dir, base, head, width)) return *cached;
    cache::BranchDiffCacheEntry entry;
    // With equal commits the entry keeps no body but is still written below, so "no changes" is
    // remembered too. A failed diff returns before the write and leaves nothing in the persistent
    // cache.
    if (base != head) {
      git::WorkingTree wt = repo.current_worktree();
      git::DiffRequest request{std::cref(wt), git::DiffTarget{git::DiffTarget::Range{base, head}}};
      QV_TRY(auto diff, wt.diff_preview(request, width));
      if (diff && !diff->empty()) entry.body = std::move(diff);
    }
    cache::preview_cache_write_branch_diff(dir, base, head, width, entry);
    return entry;
  });
}

// Has two levels of absence to tell apart: no result from the base lookup means nothing to
// compare, while a result without a base commit is reported as a load failure.
std::string branch_diff_text(const git::Repository& repo, const ListItem& item, size_t width) {
  std::string label = row_label(item);
  auto base = git::branch_diff_base(repo, item.head());
  if (!base) return info(label, "has no commits ahead of main");
  if (!base->base) return load_failure(label, "committed diff");
  auto entry = committed_diff(repo, *base->base, item.head(), width);
  if (!entry) {
    debug_failure("committed diff", label, entry.error());
    return load_failure(label, "committed diff");
  }
  if (!entry->body) return info(label, "has no file changes vs " + note_value(base->target_name));
  return *entry->body;
}

ChangeKind change_kind(const git::Repository& repo, const std::filesystem::path& path) {
  return change_kind_of_status(git::WorkingTree(path, repo).status_snapshot());
}

// Shows a row's whole difference from its base. A changed worktree gets one diff covering its
// commits and its uncommitted work together; a plain branch has commits only.
std::string diff_tab(const git::Repository& repo, const ListItem& item, size_t width) {
  if (!item.is_worktree()) return branch_diff_text(repo, item, width);
  std::string label = row_label(item);
  ChangeKind kind = change_kind(repo, item.worktree_path());
  // A clean worktree adds nothing to its commits, so the cached committed diff serves and no
  // worktree diff is run.
  if (kind == ChangeKind::Clean) return branch_diff_text(repo, item, width);
  auto base = git::branch_diff_base(repo, item.head());
  if (!base) return info(label, "has no comparison base for a complete diff");
  if (!base->base) return load_failure(label, "complete diff");
  git::WorkingTree wt(item.worktree_path(), repo);
  auto diff = worktree_diff_text(wt, *base->base, width, kind);
  if (!diff) {
    debug_failure("complete diff", label, diff.error());
    return load_failure(label, "complete diff");
  }
  // Reached with no text when, for example, uncommitted edits undo exactly what the branch's
  // commits changed.
  if (!*diff || (*diff)->empty()) return info(label, "has no changes vs " + note_value(base->target_name));
  return **diff;
}

std::string working_tab(const git::Repository& repo, const ListItem& item, size_t width) {
  std::string label = row_label(item);
  if (!item.is_worktree()) return info(label, "is branch only — press Enter to create worktree");
  ChangeKind kind = change_kind(repo, item.worktree_path());
  if (kind == ChangeKind::Clean) return info(label, "has no working-tree changes");
  git::WorkingTree wt(item.worktree_path(), repo);
  // Comparing against HEAD instead of the branch's base leaves the branch's own commits out of
  // this tab.
  auto diff = worktree_diff_text(wt, "HEAD", width, kind);
  if (!diff) {
    debug_failure("working-tree diff", label, diff.error());
    return load_failure(label, "working-tree diff");
  }
  // An Unknown status gets past the clean check above, so an empty diff is still possible here.
  if (!*diff || (*diff)->empty()) return info(label, "has no working-tree changes");
  return **diff;
}

// The ids of up to `n` commits that `head` has beyond the merge base. None means there is no such
// set because `head` is the merge base itself; a failed git call gives an empty set instead.
std::optional<std::set<std::string>> own_commits(const git::Repository& repo, const std::string& merge_base,
                                                 const std::string& head, size_t n) {
  if (merge_base == head) return std::nullopt;
  std::set<std::string> ids;
  // The merge base is an ancestor of `head`, so the right side of the symmetric range is exactly
  // the commits reachable from `head` but not from the merge base.
  auto out = repo.run_git({"rev-list", merge_base + "..." + head, "--right-only", "-n", std::to_string(n)});
  if (out)
    for (auto line : utils::split(*out, '\n'))
      if (!utils::trim(line).empty()) ids.emplace(utils::trim(line));
  return ids;
}

}  // namespace

// Produces the log in two stages: the raw git output with its stats, which can come from the
// cache, and then the marking and formatting, which run on every call.
TabText commit_log_text(const git::Repository& repo, const std::string& head, std::string_view label, size_t width,
                        size_t height, bool refresh) {
  // Keeps three lines of the pane free: height 30 asks for 27 commits. Heights up to 4 ask for
  // one, which also keeps the unsigned subtraction from wrapping at heights below 3.
  size_t n = height > 4 ? height - 3 : 1;
  auto target = git::load_integration_target(repo);
  if (!target) return {info(label, "has no commits"), false};
  auto mb = git::merge_base(repo, target->commit, head);
  if (!mb) return {info(label, "has no commits"), false};
  std::optional<std::set<std::string>> own;
  // Unrelated histories have no merge base; `own` then stays none, as it does for a branch without
  // commits of its own.
  if (*mb) own = own_commits(repo, **mb, head, n);
  // Chooses the git format, whether stats are gathered and how the text is rendered, and these
  // must agree. A cached entry fits because the width is part of its key.
  bool wide = width >= 50;
  TabText out;
  std::optional<cache::LogCacheEntry> entry;
  // A refresh skips only the read; the new log is still written back below.
  if (!refresh) entry = cache::preview_cache_read_log(repo.git_common_dir(), head, width, height);
  if (entry) {
    out.from_cache = true;
  } else {
    entry.emplace();
    auto raw = repo.run_git({"log", "--graph", "--no-show-signature", std::string(wide ? kLogFormatWide : kLogFormatNarrow),
                             "--color=always", "-n", std::to_string(n), head});
    // A failed log leaves the entry empty and unwritten, so a later call asks git again rather
    // than finding an empty log in the cache.
    if (raw) {
      entry->raw_log = *raw;
      if (wide) entry->stats = commit_stats(repo, mark_log_lines(*raw, std::nullopt).ids);
      cache::preview_cache_write_log(repo.git_common_dir(), head, width, height, *entry);
    }
  }
  // Marking happens after the cache because the target branch can move, and the merge base with
  // it, while `head` and so the cached log stay the same.
  MarkedLog marked = mark_log_lines(entry->raw_log, own);
  // The current time is supplied at each rendering, so a cached log is not tied to the moment it
  // was stored.
  out.text = wide ? format_log(marked.text, entry->stats, utils::now_epoch_secs_signed()) : strip_commit_markers(marked.text);
  return out;
}

namespace {

// Reads the two numbers of a left-right count: "3\t0\n" gives 3 and 0. Any other number of words,
// or a word that is not a plain decimal, gives none.
std::optional<std::pair<uint64_t, uint64_t>> parse_counts(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < text.size();) {
    size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n", start);
    words.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    at = end == std::string_view::npos ? text.size() : end;
  }
  if (words.size() != 2) return std::nullopt;
  auto number = [](std::string_view w) -> std::optional<uint64_t> {
    if (w.starts_with('+')) w.remove_prefix(1);
    // Nineteen digits is the longest length that always fits: 9999999999999999999 is below the
    // 64-bit maximum of 18446744073709551615, so the loop cannot overflow.
    if (w.empty() || w.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
  };
  auto a = number(words[0]), b = number(words[1]);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// The counts matter only without a body. The order of the tests counts: once both-zero is ruled
// out, `ahead == 0` implies commits behind, and the last line is left with ahead only, such as 2
// and 0.
std::string render_upstream(std::string_view label, const cache::UpstreamDiffCacheEntry& e) {
  if (e.body) return *e.body;
  if (e.ahead == 0 && e.behind == 0) return info(label, "is up to date with upstream");
  if (e.ahead == 0) return info(label, "is behind upstream (⇣" + std::to_string(e.behind) + ") but no file changes");
  if (e.behind != 0)
    return info(label, "has diverged (⇡" + std::to_string(e.ahead) + " ⇣" + std::to_string(e.behind) +
                           ") but no unique file changes");
  return info(label, "has no unpushed file changes");
}

std::string remote_tab(const git::Repository& repo, const ListItem& item, size_t width) {
  std::string label = row_label(item);
  const std::string& head = item.head();
  auto resolved = repo.run_git({"rev-parse", "--verify", "--end-of-options", label + "@{u}"});
  // A detached row's label is no branch name, so the second test rejects it whatever git answered
  // for the label.
  if (!resolved || !item.branch_name()) return info(label, "has no upstream tracking branch");
  std::string upstream(utils::trim(*resolved));
  const auto& dir = repo.git_common_dir();
  // The key uses the upstream's resolved commit, not its name, so an upstream that has moved
  // misses the old entry.
  if (auto cached = cache::preview_cache_read_upstream_diff(dir, head, upstream, width))
    return render_upstream(label, *cached);
  // `head` is on the left, so the first count is ahead and the second behind: "2\t5" means two
  // unpushed commits and five to pull.
  auto counted = repo.run_git({"rev-list", "--left-right", "--count", "--end-of-options", head + "..." + upstream});
  auto counts = counted ? parse_counts(*counted) : std::nullopt;
  if (!counts) return info(label, "has no upstream tracking branch");
  cache::UpstreamDiffCacheEntry entry{counts->first, counts->second, std::nullopt};
  if (entry.ahead || entry.behind) {
    // Any unpushed commit makes this the local side, so a diverged branch shows only its own
    // changes since the merge base. With 0 ahead and 3 behind it shows what the upstream added.
    const std::string& side = entry.ahead > 0 ? head : upstream;
    auto diff = [&]() -> Result<std::optional<std::string>> {
      QV_TRY(auto mb, git::merge_base(repo, head, upstream));
      // Unrelated histories become an error and so a load-failure note; that return, like any
      // failed diff, comes before the cache write.
      if (!mb) return Error::msg(head + " and " + upstream + " have no merge base");
      git::WorkingTree wt = repo.current_worktree();
      return wt.diff_preview(git::DiffRequest{std::cref(wt), git::DiffTarget{git::DiffTarget::Range{*mb, side}}},
                             width);
    }();
    if (!diff) {
      debug_failure("upstream diff", label, diff.error());
      return load_failure(label, "upstream diff");
    }
    // An empty diff leaves the body unset, which lets `render_upstream` explain the counts instead
    // of showing a blank pane.
    if (*diff && !(*diff)->empty()) entry.body = **diff;
  }
  cache::preview_cache_write_upstream_diff(dir, head, upstream, width, entry);
  return render_upstream(label, entry);
}

}  // namespace

ChangeKind change_kind_of_status(const Result<std::string>& status) {
  if (!status) return ChangeKind::Unknown;
  if (status->empty()) return ChangeKind::Clean;
  // One untracked entry decides the kind, whatever tracked changes stand beside it, because it
  // alone calls for the temporary index.
  for (auto line : utils::split(*status, '\n'))
    if (line.starts_with("?? ")) return ChangeKind::WithUntracked;
  return ChangeKind::Tracked;
}

// More than display text: `remote_tab` appends "@{u}" to it to look up the upstream, so a branch's
// label must remain its exact name.
std::string row_label(const ListItem& item) {
  auto name = item.branch_name();
  return name ? std::string(*name) : "(detached)";
}

// Only the log tab heeds `refresh` and reports `from_cache`; the others give false even when their
// diff came from the persistent cache.
TabText compute_tab_text(const git::Repository& repo, const ListItem& item, uint8_t tab, size_t width, size_t height,
                         bool refresh) {
  switch (tab) {
    case kDiffTab: return {paged(repo, diff_tab(repo, item, width), width), false};
    case kWorkingTab: return {paged(repo, working_tab(repo, item, width), width), false};
    case kCommittedTab: return {paged(repo, branch_diff_text(repo, item, width), width), false};
    case kLogTab: return commit_log_text(repo, item.head(), row_label(item), width, height, refresh);
    case kRemoteTab: return {paged(repo, remote_tab(repo, item, width), width), false};
    case kSummaryTab: return {progress_note("Generating", "summary"), false};
    // Another tab number is a caller's mistake, not a state to describe in the pane, hence the
    // abort instead of a note.
    default: utils::abort_with("the pull-request tabs are not computed from the repository");
  }
}

std::string summary_tab_text(const git::Repository& repo, const ListItem& item, const std::string& command) {
  std::string label = row_label(item);
  std::optional<std::filesystem::path> path;
  if (item.is_worktree()) path = item.worktree_path();
  auto summary = llm::generate_summary({label, item.head(), path, command, repo});
  // Unlike the diff tabs, which log the cause and show a general note, this puts the whole error
  // in the text.
  if (!summary) return "Error: " + summary.error().full_message();
  if (!*summary) return info(label, "has no changes to summarize");
  return **summary;
}

std::string render_summary_markdown(std::string_view text, size_t width) {
  // An escape character marks text that already carries styling; it is rendered without the
  // heading prefix.
  if (text.find('\x1b') != std::string_view::npos) return markdown::render_markdown(text, width, false);
  size_t nl = text.find('\n');
  // "Add cache\nDetails" becomes "#### Add cache\nDetails". Without a newline, `substr` takes the
  // whole text as the heading.
  std::string source = "#### " + std::string(text.substr(0, nl));
  if (nl != std::string_view::npos) source += "\n" + std::string(text.substr(nl + 1));
  return markdown::render_markdown(source, width, false);
}

}  // namespace qv::commands::picker

namespace qv::commands::picker {

// Ties this module's functions and the collect pool's job starter into the one value through which
// preview work is run.
PreviewWork git_preview_work() {
  PreviewWork work;
  work.compute = [](const git::Repository& repo, const listing::model::ListItem& item, uint8_t tab, size_t width,
                    size_t height, bool refresh) { return compute_tab_text(repo, item, tab, width, height, refresh); };
  work.summary = summary_tab_text;
  work.spawn = listing::collect::spawn_job;
  return work;
}

}  // namespace qv::commands::picker
