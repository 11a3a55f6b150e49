// Facts about commits and diffs, each from one git command.

#include <fmt/format.h>

#include "errors/debug_repr.hpp"
#include "git/error.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

LineDiff line_diff_of(std::string_view shortstat) {
  auto counts = parse::parse_shortstat_counts(shortstat);
  if (!counts) return {};
  return {counts->insertions, counts->deletions};
}

}  // namespace

Result<std::unordered_map<std::string, CommitSummary>> Repository::commit_summaries(
    const std::vector<std::string>& ids) const {
  std::unordered_map<std::string, CommitSummary> out;
  if (ids.empty()) return out;
  Args args{"log", "--no-walk", "--no-show-signature", "--format=%H%x00%h%x00%ct%x00%T%x00%s"};
  args.insert(args.end(), ids.begin(), ids.end());
  QV_TRY(std::string text, run_git(args));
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
    cache_->tree_memo.put_if_absent(id, std::string(pieces[3]));
    out[id] = CommitSummary{std::string(pieces[1]), *time, std::string(pieces[4])};
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> Repository::commit_messages(const std::string& range) const {
  QV_TRY(std::string text,
         run_git({"log", "-z", "--no-show-signature", "--pretty=format:%s%x00%b", "--end-of-options", range}));
  return working_tree::parse_subject_body_pairs(text);
}

Result<std::string> Repository::head_short_sha(const std::string& revision) const {
  QV_TRY(std::string out, run_git({"rev-parse", "--short", "--end-of-options", revision}));
  return std::string(utils::trim(out));
}

Result<LineDiff> Repository::diff_stats(const std::string& base, const std::string& head) const {
  auto sparse = sparse_checkout_paths();
  if (sparse && !sparse->empty()) return compute_diff_stats(base, head, *sparse);
  return cache_->diff_stats_memo.get_or_try_init(pair_key(base, head),
                                                         [&] { return compute_diff_stats(base, head, {}); });
}

Result<LineDiff> Repository::compute_diff_stats(const std::string& base, const std::string& head,
                                                const std::vector<std::string>& path_limits) const {
  // Counts limited to sparse paths depend on the checkout, not only on the ids: never stored.
  const bool storable = path_limits.empty();
  if (storable)
    if (auto stored = cache::lookup_diff_stats(git_common_dir_, base, head)) return *stored;
  auto permit = detail::fact_permits().acquire();
  QV_TRY(auto mb, merge_base_of_commits(base, head));
  LineDiff diff;
  if (mb) {
    Args args{"diff-tree", "--ignore-submodules=none", "-r", "--shortstat", "--find-renames", *mb, head, "--"};
    args.insert(args.end(), path_limits.begin(), path_limits.end());
    QV_TRY(std::string out, run_git(args));
    diff = line_diff_of(out);
  }
  if (storable) cache::store_diff_stats(git_common_dir_, base, head, diff);
  return diff;
}

Result<std::vector<std::string>> diff_tree_names(const Repository& repo, const std::string& a, const std::string& b) {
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

Result<void> WorkingTree::stage_changes(config::StageMode mode) const {
  QV_TRY_VOID(ensure_no_unmerged_paths("commit"));
  std::vector<std::string> args;
  switch (mode) {
    case config::StageMode::All: args = {"add", "-A"}; break;
    case config::StageMode::Tracked: args = {"add", "-u"}; break;
    case config::StageMode::None: return ok();
  }
  auto added = run_command(args);
  if (!added) return std::move(added).error().context("Failed to stage changes");
  return ok();
}

Result<LineDiff> WorkingTree::head_diff_stats() const {
  QV_TRY(std::string out,
         run_command({"diff-index", "--ignore-submodules=none", "--shortstat", "--find-renames", "HEAD", "--"}));
  return line_diff_of(out);
}

Result<std::vector<std::pair<std::string, std::string>>> working_tree::parse_subject_body_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (text.empty()) return pairs;
  auto fields = utils::split(text, '\0');
  if (fields.size() % 2 != 0)
    return Error::msg(fmt::format(
        "Malformed git log output: expected NUL-separated subject/body pairs, got {} field(s)", fields.size()));
  pairs.reserve(fields.size() / 2);
  for (size_t i = 0; i < fields.size(); i += 2) pairs.emplace_back(std::string(fields[i]), std::string(fields[i + 1]));
  return pairs;
}

}  // namespace qv::git
