// A snapshot of a few named local branches, read without listing every ref: with many loose
// branches, a listing reads every one of their files while a removal needs two tips.

#include <algorithm>
#include <unordered_map>

#include "git/git.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/git_cmd.hpp"
#include "styling/format.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr std::string_view kLocalHeads = "refs/heads/";

bool is_null_id(std::string_view id) { return id.empty() || id.find_first_not_of('0') == std::string_view::npos; }

using Tips = std::unordered_map<std::string, std::string>;

Repository::Args show_ref_args(const std::vector<std::string>& refs) {
  Repository::Args args{"show-ref", "--verify"};
  args.insert(args.end(), refs.begin(), refs.end());
  return args;
}

// Takes what one `git show-ref --verify` of `refs` (full names) showed into `tips`, and returns
// the refs still to ask: git stops at the first ref that does not exist.
Result<std::vector<std::string>> take_shown(std::vector<std::string> refs, Result<GitOutput> run, Tips& tips) {
  QV_TRY(GitOutput out, std::move(run));
  auto failed = [&] { return detail::command_error(show_ref_args(refs), out); };
  size_t shown = 0;
  std::string listing = utils::utf8_lossy(out.stdout_bytes);
  for (std::string_view line : styling::format::split_lines(listing)) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos || shown >= refs.size() || line.substr(space + 1) != refs[shown])
      return failed();
    tips.emplace(refs[shown++], std::string(line.substr(0, space)));
  }
  if (out.status.success() != (shown == refs.size())) return failed();
  if (out.status.success()) return std::vector<std::string>();
  refs.erase(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(shown) + 1);  // and the missing one
  return refs;
}

struct Upstream {
  std::string name, commit;
};

// The query of the branch's upstream: none for a branch without one configured (git needs
// both the merge ref and the remote; the remote alone names none).
Result<std::optional<Repository::Args>> upstream_query(const Repository& repo, const std::string& branch) {
  QV_TRY(auto merge, repo.config_value("branch." + branch + ".merge"));
  if (!merge) return std::optional<Repository::Args>();
  std::string spec = branch + "@{upstream}";
  return std::optional<Repository::Args>(Repository::Args{"rev-parse", spec, "--abbrev-ref", spec});
}

// git's short name of the branch's upstream and the upstream's tip, from the query's run; none
// for an upstream that is gone. Where the short name is ambiguous `rev-parse` names none, and
// git's listing field (a longer, unambiguous name) answers.
Result<std::optional<Upstream>> upstream_from(const Repository& repo, const std::string& branch, Result<GitOutput> run) {
  QV_TRY(GitOutput out, std::move(run));
  if (!out.status.success()) return std::optional<Upstream>();
  std::string text = utils::utf8_lossy(out.stdout_bytes);
  auto lines = styling::format::split_lines(text);
  if (lines.empty() || lines[0].empty()) return std::optional<Upstream>();
  Upstream upstream{lines.size() > 1 ? std::string(lines[1]) : std::string(), std::string(lines[0])};
  if (upstream.name.empty()) {
    QV_TRY(std::string listed, repo.run_git({"for-each-ref", "--format=%(upstream:short)", std::string(kLocalHeads) + branch}));
    upstream.name = std::string(utils::trim(listed));
    if (upstream.name.empty()) return std::optional<Upstream>();
  }
  return std::optional<Upstream>(std::move(upstream));
}

}  // namespace

std::optional<std::string> listed_branch_tip(const std::vector<WorktreeInfo>& worktrees, const std::string& branch) {
  for (const auto& w : worktrees)
    if (w.branch == branch && !w.detached && !is_null_id(w.head)) return w.head;
  return std::nullopt;
}

Result<RefSnapshot> snapshot_of_named_branches(const Repository& repo, const std::vector<WorktreeInfo>& worktrees,
                                               const std::vector<std::string>& names,
                                               const std::optional<std::string>& with_upstream) {
  std::vector<LocalBranch> local;
  std::vector<std::string> unlisted;
  for (const auto& name : names) {
    if (!is_valid_branch_name(name)) continue;  // no branch can have it
    if (std::any_of(local.begin(), local.end(), [&](const LocalBranch& b) { return b.name == name; })) continue;
    if (std::find(unlisted.begin(), unlisted.end(), std::string(kLocalHeads) + name) != unlisted.end()) continue;
    if (auto tip = listed_branch_tip(worktrees, name)) {
      local.push_back(LocalBranch{name, std::move(*tip), {}, {}, {}, 0});
    } else {
      unlisted.push_back(std::string(kLocalHeads) + name);
    }
  }
  std::optional<Repository::Args> asked;
  if (with_upstream && is_valid_branch_name(*with_upstream) &&
      std::find(names.begin(), names.end(), *with_upstream) != names.end()) {
    QV_TRY(asked, upstream_query(repo, *with_upstream));
  }
  // The first reading of the tips and the upstream's run together, from this thread (its
  // time limit holds for both).
  std::vector<detail::GitCommand> cmds;
  if (!unlisted.empty()) cmds.push_back(detail::repo_command(repo, show_ref_args(unlisted)));
  if (asked) cmds.push_back(detail::repo_command(repo, *asked));
  auto runs = detail::run_all(cmds);
  Tips tips;
  if (!unlisted.empty()) {
    QV_TRY(std::vector<std::string> rest, take_shown(unlisted, std::move(runs.front()), tips));
    while (!rest.empty()) {
      Result<GitOutput> again = repo.run_git_output(show_ref_args(rest));
      QV_TRY(rest, take_shown(rest, std::move(again), tips));
    }
  }
  std::optional<Upstream> upstream;
  if (asked) {
    QV_TRY(upstream, upstream_from(repo, *with_upstream, std::move(runs.back())));
  }
  for (const auto& full : unlisted)
    if (auto it = tips.find(full); it != tips.end())
      local.push_back(LocalBranch{full.substr(kLocalHeads.size()), it->second, {}, {}, {}, 0});
  if (upstream)
    for (auto& b : local)
      if (b.name == *with_upstream) {
        b.upstream = upstream->name;
        if (auto remote = repo.config_value("branch." + b.name + ".remote"); remote && *remote && **remote != ".")
          b.upstream_remote = **remote;
      }
  RefSnapshot snapshot(std::move(local), {});
  if (upstream) snapshot.note_ref(upstream->name, upstream->commit);
  for (const auto& name : names)
    if (is_valid_branch_name(name)) snapshot.mark_looked_up(name);
  return snapshot;
}

}  // namespace qv::git
