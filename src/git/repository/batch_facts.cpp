#include "git/repository/batch_facts.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <unordered_set>

#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "shell_exec/control.hpp"
#include "sync/work_pool.hpp"
#include "utils/text.hpp"

namespace qv::git {
namespace {

// The batch runs of one kind: at most a few side by side, each with at least so many pairs.
// A run per few pairs would cost more in starting git than it gains, and many runs compete
// for the processors with the statuses that run beside them.
constexpr size_t kMaxRuns = 4;
constexpr size_t kMinPairsPerRun = 16;

// Calls `run(first, count)` for each batch of `n` pairs, side by side on the calling thread's
// pool, each within the calling thread's time limit.
void for_each_batch(size_t n, const std::function<void(size_t, size_t)>& run) {
  const size_t runs = std::clamp<size_t>((n + kMinPairsPerRun - 1) / kMinPairsPerRun, 1, kMaxRuns);
  const size_t size = (n + runs - 1) / runs;
  const size_t batches = (n + size - 1) / size;
  const auto limit = shell_exec::thread_deadline();
  sync::parallel_for(batches, 1, [&](size_t begin, size_t end) {
    shell_exec::DeadlineScope bounded(limit);
    for (size_t b = begin; b < end; ++b) run(b * size, std::min(size, n - b * size));
  });
}

std::string unordered_pair_key(const std::string& a, const std::string& b) {
  return a < b ? pair_key(a, b) : pair_key(b, a);
}

// The merge base the handle knows for the pair: none when it knows none or the pair shares
// no history.
std::optional<std::string> shared_merge_base(const Repository& repo, const std::string& a, const std::string& b) {
  return known_merge_base(repo, a, b).value_or(std::nullopt);
}

// Runs git with `args` and `input` on stdin; its stdout when it exits with 0.
std::optional<std::string> run_with_input(const Repository& repo, const std::vector<std::string>& args,
                                          std::string input) {
  auto out = detail::to_cmd(detail::repo_command(repo, args)).stdin_bytes(std::move(input)).run();
  if (!out || !out->status.success()) return std::nullopt;
  return std::move(out->stdout_bytes);
}

// The merge bases of `pairs` from `git rev-parse b...a`: git prints a, b, then each merge
// base with a caret. One base, or none; pairs with more stay unanswered.
std::vector<std::optional<std::optional<std::string>>> merge_bases_of(
    const Repository& repo, std::span<const std::pair<std::string, std::string>> pairs) {
  std::vector<std::optional<std::optional<std::string>>> answers(pairs.size());
  // No "--end-of-options": rev-parse would print it back. The ids are hexadecimal.
  std::vector<std::string> args{"rev-parse"};
  for (const auto& [a, b] : pairs) args.push_back(b + "..." + a);
  auto out = repo.run_git(args);
  if (!out) return answers;
  auto lines = utils::split(*out, '\n');
  size_t at = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [a, b] = pairs[i];
    if (at + 2 > lines.size() || lines[at] != a || lines[at + 1] != b) return answers;
    at += 2;
    std::vector<std::string_view> bases;
    while (at < lines.size() && lines[at].starts_with('^')) bases.push_back(lines[at++].substr(1));
    if (bases.size() == 1)
      answers[i] = std::optional<std::string>(std::string(bases[0]));
    else if (bases.empty())
      answers[i] = std::optional<std::string>();
  }
  return answers;
}

}  // namespace

std::optional<std::optional<std::string>> known_merge_base(const Repository& repo, const std::string& a,
                                                           const std::string& b) {
  return repo.cache().merge_base_memo.get(unordered_pair_key(a, b));
}

std::unordered_map<std::string, std::string> prefetch_merge_bases(const Repository& repo, const CommitPairs& pairs) {
  std::unordered_map<std::string, std::string> single;
  CommitPairs asked;
  std::unordered_set<std::string> keys;
  for (const auto& [a, b] : pairs) {
    if (a == b || !detail::is_sha1_hex(a) || !detail::is_sha1_hex(b)) continue;
    std::string key = unordered_pair_key(a, b);
    if (!keys.insert(key).second || repo.cache().merge_base_memo.get(key)) continue;
    if (cache::lookup_merge_base(repo.git_common_dir(), a, b)) continue;
    asked.emplace_back(a, b);
  }
  if (asked.size() < 2) return single;
  std::mutex mutex;
  for_each_batch(asked.size(), [&](size_t first, size_t count) {
    auto part = std::span(asked).subspan(first, count);
    auto answers = merge_bases_of(repo, part);
    for (size_t i = 0; i < part.size(); ++i) {
      if (!answers[i]) continue;
      const auto& [a, b] = part[i];
      repo.cache().merge_base_memo.put_if_absent(unordered_pair_key(a, b), *answers[i]);
      cache::store_merge_base(repo.git_common_dir(), a, b, *answers[i]);
      if (*answers[i]) {
        std::lock_guard lock(mutex);
        single.emplace(pair_key(a, b), **answers[i]);
      }
    }
  });
  return single;
}

ChangedPaths prefetch_changed_paths(const Repository& repo, const std::vector<PairWithBase>& pairs) {
  // Each line "<commit> <merge base>" asks the paths the commit changed since that base; the
  // bases and the sides are shared by many pairs.
  std::vector<std::pair<std::string, std::string>> lines;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& p : pairs)
    for (const auto* side : {&p.base, &p.head})
      if (*side != p.merge_base && seen.insert({*side, p.merge_base}).second) lines.emplace_back(*side, p.merge_base);
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> found;
  std::mutex mutex;
  if (!lines.empty())
    for_each_batch(lines.size(), [&](size_t first, size_t count) {
      std::string input;
      for (size_t i = first; i < first + count; ++i) input += lines[i].first + " " + lines[i].second + "\n";
      auto out = run_with_input(repo,
                                {"diff-tree", "--stdin", "--always", "-r", "--raw", "-z", "--no-renames",
                                 "--ignore-submodules=none"},
                                std::move(input));
      if (!out) return;
      // Each answer: the commit's id, then a field of modes, ids and status and the path of
      // each changed path.
      auto fields = utils::split(*out, '\0');
      size_t at = 0;
      std::vector<std::pair<std::pair<std::string, std::string>, std::vector<std::string>>> answers;
      for (size_t i = first; i < first + count; ++i) {
        if (at >= fields.size() || fields[at] != lines[i].first) return;
        std::vector<std::string> paths;
        for (++at; at + 1 < fields.size() && fields[at].starts_with(':'); at += 2) paths.emplace_back(fields[at + 1]);
        answers.emplace_back(lines[i], std::move(paths));
      }
      std::lock_guard lock(mutex);
      for (auto& [line, paths] : answers) found.emplace(line, std::move(paths));
    });
  ChangedPaths out;
  for (const auto& p : pairs) {
    auto side = [&](const std::string& commit) -> const std::vector<std::string>* {
      static const std::vector<std::string> none;
      if (commit == p.merge_base) return &none;
      auto it = found.find({commit, p.merge_base});
      return it == found.end() ? nullptr : &it->second;
    };
    const auto *on_base = side(p.base), *on_head = side(p.head);
    if (!on_base || !on_head) continue;
    out.emplace(pair_key(p.head, p.base), *on_base);
    out.emplace(pair_key(p.base, p.head), *on_head);
  }
  return out;
}

void prefetch_branch_diffs(const Repository& repo, const CommitPairs& pairs) {
  if (auto sparse = repo.sparse_checkout_paths(); sparse && !sparse->empty()) return;
  struct Asked {
    std::string base, head, merge_base;
  };
  std::vector<Asked> asked;
  std::set<std::pair<std::string, std::string>> seen;
  const auto& common_dir = repo.git_common_dir();
  for (const auto& [base, head] : pairs) {
    if (!seen.insert({base, head}).second || repo.cache().diff_stats_memo.get(pair_key(base, head))) continue;
    if (cache::lookup_diff_stats(common_dir, base, head) && cache::lookup_has_added_changes(common_dir, head, base))
      continue;
    if (auto mb = shared_merge_base(repo, base, head)) asked.push_back({base, head, *mb});
  }
  if (asked.size() < 2) return;
  for_each_batch(asked.size(), [&](size_t first, size_t count) {
    // A line "<head> <merge base>" diffs the head against the merge base as its parent; with
    // --always each answer starts with the head's line, and the counts follow unless empty.
    std::string input;
    for (size_t i = first; i < first + count; ++i) input += asked[i].head + " " + asked[i].merge_base + "\n";
    auto out = run_with_input(
        repo, {"diff-tree", "--stdin", "--always", "--ignore-submodules=none", "-r", "--shortstat", "--find-renames"},
        std::move(input));
    if (!out) return;
    auto lines = utils::split(*out, '\n');
    size_t at = 0;
    for (size_t i = first; i < first + count; ++i) {
      if (at >= lines.size() || lines[at] != asked[i].head) return;
      ++at;
      std::string_view stat = at < lines.size() && lines[at].starts_with(' ') ? lines[at++] : std::string_view();
      auto counts = parse::parse_shortstat_counts(stat).value_or(parse::ShortstatCounts{});
      LineDiff diff{counts.insertions, counts.deletions};
      repo.cache().diff_stats_memo.put_if_absent(pair_key(asked[i].base, asked[i].head), diff);
      cache::store_diff_stats(common_dir, asked[i].base, asked[i].head, diff);
      cache::store_has_added_changes(common_dir, asked[i].head, asked[i].base, counts.files > 0);
    }
  });
}

void prefetch_merge_trees(const Repository& repo, const CommitPairs& pairs,
                          const std::unordered_map<std::string, std::string>* single_bases) {
  CommitPairs asked;
  for (const auto& [a, b] : pairs) {
    if (a == b || repo.cache().merge_tree_memo.get(pair_key(a, b))) continue;
    // git refuses a pair without shared history, and with it the rest of its batch.
    if (shared_merge_base(repo, a, b)) asked.emplace_back(a, b);
  }
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  if (asked.size() < 2) return;
  for_each_batch(asked.size(), [&](size_t first, size_t count) {
    std::string input;
    for (size_t i = first; i < first + count; ++i) {
      // git need not look for a merge base the batch already found to be the only one.
      if (single_bases)
        if (auto it = single_bases->find(pair_key(asked[i].first, asked[i].second)); it != single_bases->end())
          input += it->second + " -- ";
      input += asked[i].first + " " + asked[i].second + "\n";
    }
    // Each answer: "1" (clean) or "0", the tree, the conflicted paths, then an empty field.
    auto out = run_with_input(repo, {"merge-tree", "--stdin", "--name-only", "--no-messages"}, std::move(input));
    if (!out) return;
    auto fields = utils::split(*out, '\0');
    size_t at = 0;
    for (size_t i = first; i < first + count; ++i) {
      if (at + 2 > fields.size() || (fields[at] != "0" && fields[at] != "1") || fields[at + 1].empty()) return;
      std::optional<std::string> tree;
      if (fields[at] == "1") tree = std::string(fields[at + 1]);
      for (at += 2; at < fields.size() && !fields[at].empty(); ++at) {
      }
      ++at;
      repo.cache().merge_tree_memo.put_if_absent(pair_key(asked[i].first, asked[i].second), std::move(tree));
    }
  });
}

}  // namespace qv::git
