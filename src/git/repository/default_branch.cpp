// Which branch is the default one: decided once per repository and process, and stored in
// `quorvel.default-branch` when the answer can be trusted on later runs.

#include <algorithm>

#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "git/remote_refs.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr std::string_view kTarget = "quorvel::git::repository";
// The order is the preference: with both "develop" and "master" present locally, "master" is
// chosen.
constexpr std::string_view kFallbackNames[] = {"main", "master", "develop", "trunk"};

using Remote = git::RemoteDefaultBranch;

// A failed write is only logged, because the branch found still serves the present run.
void store(const Repository& repo, const std::string& branch) {
  auto stored = repo.set_config_value("quorvel.default-branch", branch);
  if (!stored)
    logging::log(logging::Level::Debug, kTarget, "Failed to persist default-branch cache: {}",
                 stored.error().full_message());
}

// Asks the cheapest source first: the stored answer, then the remote, then a guess from local
// branches. None is returned only when the local guess fails as well.
std::optional<std::string> detect(const Repository& repo) {
  if (auto stored = git::stored_default_branch(repo)) return stored;
  Remote remote = git::detect_default_branch_from_remote(repo);
  if (remote.kind == Remote::Kind::Found) {
    store(repo, remote.branch);
    return remote.branch;
  }
  auto local = git::infer_default_branch_locally(repo);
  if (!local) {
    logging::log(logging::Level::Debug, kTarget, "Local inference failed: {}", local.error().full_message());
    return std::nullopt;
  }
  // A guess made while the remote did not answer is right for this run only.
  if (remote.kind == Remote::Kind::NotFound) store(repo, *local);
  return std::move(*local);
}

}  // namespace

Error missing_default_branch_error() {
  return Error::of(GitError(GitError::Other{
      "Cannot determine default branch; specify the target explicitly, or to configure one, run " +
      app_error::style::bold("qv config state default-branch set BRANCH")}));
}

// An empty result fills the cell too, so a failed detection is not repeated by this handle or its
// clones.
std::optional<std::string> Repository::default_branch() const {
  return cache_->default_branch.get_or_init([&] { return detect(*this); });
}

Result<std::string> remote_head_branch(const Repository& repo, const std::string& remote) {
  // For the remote "origin" git prints a name such as "origin/main", from which the parser takes
  // the branch. `--verify` turns a missing ref into an error, which sends the detection on to ask
  // the remote itself.
  QV_TRY(std::string out, repo.run_git({"rev-parse", "--abbrev-ref", "--verify", "refs/remotes/" + remote + "/HEAD"}));
  return parse::branch_from_remote_head(remote, out);
}

Result<std::pair<std::string, std::string>> primary_remote_head_branch(const Repository& repo) {
  QV_TRY(std::string remote, primary_remote(repo));
  QV_TRY(std::string branch, remote_head_branch(repo, remote));
  return std::make_pair(std::move(remote), std::move(branch));
}

git::RemoteDefaultBranch detect_default_branch_from_remote(const Repository& repo) {
  auto remote = primary_remote(repo);
  if (!remote) return {};
  // The local copy of the remote's HEAD is read first, which needs no network.
  if (auto head = remote_head_branch(repo, *remote)) return {Remote::Kind::Found, std::move(*head)};
  // `--symref` makes git print a line such as "ref: refs/heads/main", which names the branch and
  // not just its commit. The "--" keeps a remote name with a leading dash from being read as an
  // option, and the limit stops a silent host from holding up the caller.
  auto out = repo.run_git({"ls-remote", "--symref", "--", *remote, "HEAD"},
                     std::chrono::duration_cast<std::chrono::milliseconds>(kRemoteDefaultBranchLimit));
  if (!out) {
    // A timeout differs from other failures only in the log text; both end as `Unanswered`.
    if (utils::io_kind(out.error()) == utils::IoKind::TimedOut) {
      logging::log(logging::Level::Debug, kTarget,
                   "Remote default-branch query exceeded {}s; falling back to local inference without caching it",
                   kRemoteDefaultBranchLimit.count());
    } else {
      // Offline, unknown host, refused credentials: no answer, not an answer of "none".
      logging::log(logging::Level::Debug, kTarget, "Remote default-branch query failed: {}",
                   out.error().full_message());
    }
    // This kind makes `detect` use the local guess without storing it, so a later run asks the
    // remote again.
    return {Remote::Kind::Unanswered, {}};
  }
  auto branch = parse::branch_from_symref_output(*out);
  if (!branch) {
    logging::log(logging::Level::Debug, kTarget, "Remote default-branch query failed: {}",
                 branch.error().full_message());
    return {};
  }
  return {Remote::Kind::Found, std::move(*branch)};
}

Result<std::string> infer_default_branch_locally(const Repository& repo) {
  QV_TRY(std::vector<std::string> names, local_branch_names(repo));
  // A single local branch is taken whatever its name, before any configuration is read.
  if (names.size() == 1) return names.front();
  auto is_local = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  QV_TRY(auto bare_value, repo.config_value("core.bare"));
  bool bare = bare_value && parse_bool(*bare_value);
  QV_TRY(bool linked, repo.current_worktree().is_linked());
  // HEAD is a fair hint in two cases only. In a repository without commits it names the branch
  // about to be born, and in a bare repository it is the repository's own choice. Elsewhere it
  // only tells what is checked out at the moment.
  if (names.empty() || (bare && !linked)) {
    auto head = repo.run_git({"symbolic-ref", "HEAD"});
    if (head) {
      std::string_view ref = utils::trim(*head);
      // 11 is the length of "refs/heads/", so "refs/heads/main" gives "main"; the size test
      // refuses an empty name.
      if (ref.starts_with("refs/heads/") && ref.size() > 11) return std::string(ref.substr(11));
    }
  }
  // The setting describes new repositories, so it counts only when such a branch exists here. A
  // failed read is passed over and the fixed names are tried.
  if (auto configured = repo.config_value("init.defaultBranch"); configured && *configured) {
    std::string name(utils::trim(**configured));
    if (!name.empty() && is_local(name)) return name;
  }
  for (std::string_view name : kFallbackNames)
    if (is_local(name)) return std::string(name);
  return Error::of(GitError(
      GitError::Other{"Could not infer default branch. Please specify target branch explicitly or set up a remote."}));
}

}  // namespace qv::git
