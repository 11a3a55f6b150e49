// Merge probes: whether merging a branch would change a target, whether two commits
// conflict, and the squash-merge test by patch id. `git merge-tree` and `git commit-tree`
// write objects; through a handle that carries a scratch object database they land there.

#include <fmt/format.h>

#include "git/repository/git_cmd.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr std::string_view kIntegrationTarget = "quorvel::git::repository::integration";
constexpr uint64_t kPatchIdCommitCap = 500;

// A probe answer and whether it may be kept across runs: an answer that stands in for a
// failure (a git that failed, was cancelled or killed) answers this call conservatively
// but is never stored, since stored answers never expire.
struct ProbeOutcome {
  MergeProbeResult result;
  bool storable = true;
};

constexpr MergeProbeResult kWouldAdd{true, false};

std::string_view first_token(std::string_view text) {
  text = utils::trim(text);
  size_t end = text.find_first_of(" \t\r\n");
  return text.substr(0, end);
}

// The squash-merge test after a conflicting simulation.
ProbeOutcome patch_id_test(const Repository& repo, const std::string& branch, const std::string& target) {
  const ProbeOutcome failed{kWouldAdd, false};
  auto mb = git::merge_base(repo, target, branch);
  if (!mb) return failed;
  if (!*mb) return {kWouldAdd, true};
  const std::string& base = **mb;

  auto count_text = repo.run_git({"rev-list", "--count", base + ".." + target});
  if (!count_text) return failed;
  uint64_t count = utils::parse_unsigned(utils::trim(*count_text)).value_or(0);
  if (count > kPatchIdCommitCap) {
    if (logging::enabled(logging::Level::Debug, kIntegrationTarget))
      logging::emit({logging::Level::Debug, kIntegrationTarget,
                     fmt::format("skipping patch-id squash-merge check: {} commits in {}..{} exceeds cap of {}", count,
                                 base, target, kPatchIdCommitCap),
                     {{"target_commit_count", count}, {"merge_base", base}, {"target", target}}});
    return {kWouldAdd, true};
  }

  auto branch_patch = git::patch_ids(repo, {"diff-tree", "--ignore-submodules=none", "--patch", base, branch, "--"}, std::nullopt);
  if (!branch_patch) return failed;
  std::string branch_id(first_token(*branch_patch));
  if (branch_id.empty()) return {kWouldAdd, true};

  auto commits = repo.run_git({"rev-list", base + ".." + target});
  if (!commits) return failed;
  auto target_patches = git::patch_ids(repo, {"diff-tree", "--ignore-submodules=none", "--stdin", "--patch"}, *commits);
  if (!target_patches) return failed;
  for (std::string_view line : utils::split(*target_patches, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first_token(line) == branch_id) return {{true, true}, true};
  }
  return {kWouldAdd, true};
}

// Whether merging `b` into `a` conflicts; without shared history (asked of `a` and
// `history_of_b`, a commit with `b`'s history) it counts as a conflict.
Result<bool> conflicts_when_merged(const Repository& repo, const std::string& a, const std::string& b,
                                   const std::string& history_of_b) {
  QV_TRY(auto mb, git::merge_base(repo, a, history_of_b));
  if (!mb) return true;
  QV_TRY(auto merged, git::merge_tree_write(repo, a, b));
  return !merged;
}

}  // namespace

Result<std::optional<std::string>> merge_tree_write(const Repository& repo, const std::string& a, const std::string& b) {
  return repo.cache().merge_tree_memo.get_or_try_init(pair_key(a, b), [&]() -> Result<std::optional<std::string>> {
    const Repository::Args args{"merge-tree", "--write-tree", a, b};
    QV_TRY(GitOutput out, repo.run_git_output(args));
    QV_TRY(bool clean, detail::exit_answer(args, out));
    std::string text = utils::utf8_lossy(out.stdout_bytes);
    std::string tree(utils::trim(text.substr(0, text.find('\n'))));
    // A conflicting merge still prints its tree; git also exits 1 for an argument it cannot
    // merge, and that is a failure, not a conflict.
    if (tree.empty()) return detail::command_error(args, out);
    if (!clean) return std::optional<std::string>();
    return std::optional<std::string>(std::move(tree));
  });
}

Result<MergeProbeResult> merge_add_probe(const Repository& repo, const std::string& branch, const std::string& target) {
  if (auto stored = cache::lookup_merge_add_probe(repo.git_common_dir(), branch, target)) return *stored;
  ProbeOutcome outcome;
  QV_TRY(auto mb, merge_base(repo, target, branch));
  if (!mb) {
    outcome.result = kWouldAdd;
  } else {
    QV_TRY(auto merged, merge_tree_write(repo, target, branch));
    if (merged) {
      QV_TRY(std::string target_tree, resolve_tree(repo, target));
      outcome.result = {*merged != target_tree, false};
    } else {
      outcome = patch_id_test(repo, branch, target);
    }
  }
  if (outcome.storable) cache::store_merge_add_probe(repo.git_common_dir(), branch, target, outcome.result);
  return outcome.result;
}

Result<std::string> patch_ids(const Repository& repo, const Repository::Args& args, std::optional<std::string> stdin_text) {
  // Only reads existing objects, so no scratch variables.
  shell_exec::Cmd source = detail::to_cmd(detail::GitCommand{args, repo.path(), {}, {}});
  if (stdin_text) source.stdin_bytes(std::move(*stdin_text));
  shell_exec::Cmd sink = detail::to_cmd(detail::GitCommand{{"patch-id", "--verbatim"}, repo.path(), {}, {}});
  auto piped = source.pipe_into(sink);
  if (!piped) return std::move(piped).error().context("Failed to compute patch-id");
  const shell_exec::Output& failed = !piped->source.status.success() ? piped->source : piped->sink;
  if (!failed.status.success()) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return Error::msg(fmt::format("git {} failed: {}", joined, utils::trim(utils::utf8_lossy(failed.stderr_bytes))));
  }
  return utils::utf8_lossy(piped->sink.stdout_bytes);
}

Result<bool> has_merge_conflicts(const Repository& repo, const std::string& a, const std::string& b, const std::string& key_a,
                                             const std::string& key_b) {
  QV_TRY(bool conflicts, conflicts_when_merged(repo, a, b, b));
  cache::store_merge_conflicts(repo.git_common_dir(), key_a, key_b, conflicts);
  return conflicts;
}

Result<bool> has_merge_conflicts_with_tree(const Repository& repo, const std::string& base, const std::string& parent,
                                                       const std::string& tree) {
  std::string key = parent + "+" + tree;
  if (auto stored = cached_merge_conflicts(repo, base, key)) return *stored;
  QV_TRY(std::string out, repo.run_git({"commit-tree", tree, "-p", parent, "-m", ""}));
  std::string probe(utils::trim(out));
  // The probe shares history with `base` exactly when its parent does, whose merge base the
  // parent's own checks ask for too.
  QV_TRY(bool conflicts, conflicts_when_merged(repo, base, probe, parent));
  cache::store_merge_conflicts(repo.git_common_dir(), base, key, conflicts);
  return conflicts;
}

}  // namespace qv::git
