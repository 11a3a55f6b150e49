/*
 * Turns a pull or merge request reference into a branch the switch can be planned on. The forge is
 * chosen first, from configuration or the remotes, and its lookup yields the request's facts,
 * which are printed as a short summary. A request from the same repository then has its branch
 * fetched and becomes a plain switch, while one from a fork goes through prepare_fork, which picks
 * a local name that is free or already set up for that request. The outcome is a ForgeTarget:
 * branch, address, number and the method by which the branch comes into being.
 */
#include "commands/switch/forge_target.hpp"

#include <fmt/format.h>

#include "app_error/render_style.hpp"
#include "errors/debug_repr.hpp"
#include "errors/debug_value.hpp"
#include "git/git.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "remote_ref/gitea.hpp"
#include "remote_ref/github.hpp"
#include "remote_ref/gitlab.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/age.hpp"
#include "utils/text.hpp"

namespace qv::commands::switch_ {

namespace {
using git::GitError;
constexpr std::string_view kLogTarget = "quorvel::commands::switch";

// Letter case does not matter, since the word is lower-cased before the match. A known forge that
// uses merge requests is refused with a pointer to mr:, and an unknown word is an error too, so a
// bad setting does not fall through to detection from the remotes.
Result<forge::Kind> configured_pr_forge(const std::string& platform) {
  if (auto kind = forge::from_word(utils::ascii_lower(platform))) {
    if (!forge::of(*kind).merge_requests) return *kind;
    return Error::msg(fmt::format("forge.platform is set to {}; use mr:<number> instead of pr:<number>",
                                  forge::of(*kind).word));
  }
  return Error::msg("Invalid forge.platform value `" + utils::escape_for_display(platform) +
                    "` (from `[forge]` in project config or a `[projects]` entry in user config); expected one of: " +
                    forge::words_listed());
}

// Carries a default Regular method, the same one resolve_switch_target starts from for a switch
// without `--create`.
ForgeTarget plain_switch(const std::string& branch, const remote_ref::RemoteRefInfo& info) {
  return ForgeTarget{branch, info.url, info.number, CreateMethod{CreateMethod::Regular{}}};
}

void report_configured(const std::string& branch, git::RefType type, uint32_t number) {
  output::eprintln(styling::info_message("Branch " + styling::bold(utils::escape_for_display(branch)) +
                                         " already configured for " + remote_ref::display_reference(type, number)));
}

// A fork's request: its head ref is fetched from the target repository's remote into a new
// local branch, or an already configured branch is switched to.
Result<ForgeTarget> prepare_fork(const git::Repository& repo, const remote_ref::RemoteRef& ref,
                                 const remote_ref::RemoteRefInfo& info, forge::Kind kind) {
  const git::RefType type = ref.ref_type;
  std::string merge_ref = remote_ref::fetch_refspec_message(type, info.number);
  std::optional<std::string> remote;
  // A missing remote is not fatal yet: the tracking check accepts an empty one, and a branch
  // already configured needs no fetch here. The paths that do fetch resolve their remote again and
  // return the error then.
  if (auto found = remote_ref::fetch_remote_ref(repo, info)) {
    remote = *found;
  } else {
    logging::log(logging::Level::Debug, kLogTarget, "Could not resolve remote for {}: {}", git::ref_label(type),
                 errors::debug_of(found.error()).compact());
  }
  // An empty push_url marks a branch that cannot push to the fork; the head ref is read from
  // target_remote, not from the fork.
  auto forge_ref = [&](std::string branch, std::optional<std::string> push_url,
                       std::string target_remote) -> ForgeTarget {
    return ForgeTarget{std::move(branch), info.url, info.number,
                       CreateMethod{CreateMethod::ForgeRef{type, info.number, std::move(push_url),
                                                           remote_ref::head_ref_path(type, info.number),
                                                           std::move(target_remote)}}};
  };

  // Configured means the branch already follows this request and is switched to as it is; Free
  // means the name can be used for a new branch; Taken leads to the prefixed name below.
  switch (repo.branch(info.source_branch).check_tracking(remote, merge_ref)) {
    case git::Branch::Tracking::Configured:
      report_configured(info.source_branch, type, info.number);
      return plain_switch(info.source_branch, info);
    case git::Branch::Tracking::Free: {
      // Outside GitLab the lookup has already supplied the fork's push address. For GitLab both
      // project addresses need a further query, and the remote is found by matching the target
      // address.
      if (kind != forge::Kind::GitLab) {
        QV_TRY(std::string target_remote, remote_ref::fetch_remote_ref(repo, info));
        return forge_ref(info.source_branch, info.fork_push_url, target_remote);
      }
      QV_TRY(fs::path root, repo.worktree_root());
      QV_TRY(auto urls, remote_ref::fetch_gitlab_project_urls(info, root));
      auto& [source_url, target_url] = urls;
      // The target is judged before the source, so when both addresses are missing the error
      // speaks of the target.
      if (!target_url) return remote_ref::missing_target_url_error(type, info.number);
      auto target_remote = git::find_remote_by_url(repo, *target_url);
      if (!target_remote) return remote_ref::no_remote_error(*target_url);
      if (!source_url)
        return Error::msg(remote_ref::display_reference(type, info.number) +
                          " is from a fork but glab didn't provide source project URL; upgrade glab or checkout the "
                          "fork branch manually");
      return forge_ref(info.source_branch, source_url, *target_remote);
    }
    case git::Branch::Tracking::Taken: break;
  }

  // The name is taken: fall back to <owner>/<branch>, which cannot push to the fork.
  auto prefixed = info.prefixed_branch_name();
  // With owner alice and branch main the fallback is alice/main. When no such name can be built,
  // or git would reject it, the conflict is reported against the original branch name.
  if (!prefixed || !git::is_valid_branch_name(*prefixed))
    return Error::of(GitError(GitError::BranchTracksDifferentRef{info.source_branch, type, info.number}));
  // The same test on the fallback name lets a second switch to the request find the branch made by
  // the first. If this name is taken as well, no third one is tried.
  switch (repo.branch(*prefixed).check_tracking(remote, merge_ref)) {
    case git::Branch::Tracking::Configured:
      report_configured(*prefixed, type, info.number);
      return plain_switch(*prefixed, info);
    case git::Branch::Tracking::Taken:
      return Error::of(GitError(GitError::BranchTracksDifferentRef{*prefixed, type, info.number}));
    case git::Branch::Tracking::Free: break;
  }
  QV_TRY(std::string target_remote, remote_ref::fetch_remote_ref(repo, info));
  return forge_ref(*prefixed, std::nullopt, target_remote);
}

}  // namespace

std::optional<remote_ref::RemoteRef> parse_remote_ref(std::string_view argument) {
  return remote_ref::RemoteRef::parse(argument);
}

Result<forge::Kind> resolve_forge_ref(const git::Repository& repo) {
  // A configured platform settles the matter, errors included; the remotes are not consulted after
  // it.
  if (auto platform = git::forge_platform(repo)) return configured_pr_forge(*platform);
  std::vector<forge::Kind> kinds;
  for (const auto& [name, url] : git::remotes(repo))
    if (auto parsed = git::url::parse_remote_url(url))
      if (auto kind = git::forge_kind_from_host(parsed->host)) kinds.push_back(*kind);
  auto any = [&](forge::Kind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
  // One pull-request forge among the remotes is enough, even beside a GitLab one. With several,
  // the order of kForges decides, not the order of the remotes.
  for (const forge::Forge& f : forge::kForges)
    if (!f.merge_requests && any(f.kind)) return f.kind;
  for (const forge::Forge& f : forge::kForges)
    if (f.merge_requests && any(f.kind))
      return Error::msg(fmt::format("Detected {} remote; use mr:<number> instead of pr:<number>", f.name));

  // No remote has a recognised host at this point. GitHub is the answer whenever the primary
  // remote, its address or its host cannot be had.
  auto primary = git::primary_remote(repo);
  if (!primary) return forge::Kind::GitHub;
  auto url = git::remote_url(repo, *primary);
  if (!url) return forge::Kind::GitHub;
  auto parsed = git::url::parse_remote_url(*url);
  if (!parsed) return forge::Kind::GitHub;
  QV_TRY(bool tea_login, remote_ref::gitea::logins(parsed->host));
  // Gitea needs a tea login for the host and no gh token for it; with both present GitHub wins. A
  // failure while listing the logins is returned, not read as "no login".
  if (tea_login && !remote_ref::github::auth_token(parsed->host)) return forge::Kind::Gitea;
  return forge::Kind::GitHub;
}

Result<remote_ref::RemoteRefInfo> lookup_remote_ref(forge::Kind kind, uint32_t number, const git::Repository& repo,
                                                    const remote_ref::RemoteRef& ref) {
  // The number parameter overrides the one inside ref, on a copy, because ref is const.
  remote_ref::RemoteRef asked = ref;
  asked.number = number;
  return remote_ref::fetch_for_forge(kind, asked, repo);
}

std::string format_ref_summary(const remote_ref::RemoteRefInfo& info) {
  git::RefType type = info.ref_type();
  std::string first = styling::bold(utils::escape_for_display(info.title)) + " (" +
                      std::string(git::ref_sigil(type)) + std::to_string(info.number) + ")";
  std::vector<std::string> parts{"by @" + info.author, info.state};
  if (info.is_draft) parts.emplace_back("draft");
  parts.push_back(info.source_label());
  std::string joined;
  for (const auto& p : parts) {
    if (!joined.empty()) joined += " · ";
    joined += p;
  }
  // Escaping comes before painting, since escaping the painted text would also mangle the style's
  // own control sequences. A draft by alice in state open gives "by @alice · open · draft · ",
  // then the source label and the address.
  return first + "\n" + utils::escape_for_display(joined) + " · " +
         styling::paint(styling::Style().fg(styling::colors::bright_black), utils::escape_for_display(info.url));
}

Result<remote_ref::RemoteRefInfo> look_up_request(const git::Repository& repo, const remote_ref::RemoteRef& ref,
                                                   std::string_view what) {
  // This default stands for mr: references; a pr: reference replaces it, and a failure to choose
  // ends the lookup before the progress line is printed.
  forge::Kind kind = forge::merge_request_forge();
  if (ref.ref_type == git::RefType::Pr) {
    QV_TRY(kind, resolve_forge_ref(repo));
  }
  output::eprintln(styling::progress_message(fmt::format("Fetching {}{} {}{}...", what, git::ref_label(ref.ref_type),
                                                         git::ref_sigil(ref.ref_type), ref.number)));
  QV_TRY(remote_ref::RemoteRefInfo info, lookup_remote_ref(kind, ref.number, repo, ref));
  output::eprintln(styling::format::format_with_gutter(format_ref_summary(info)));
  return info;
}

Result<void> fetch_target(const git::Repository& repo, const remote_ref::RemoteRefInfo& info) {
  QV_TRY(std::string remote, remote_ref::fetch_remote_ref(repo, info));
  const std::string& branch = info.source_branch;
  output::eprintln(styling::progress_message("Fetching " + styling::bold(branch) + " from " + remote + "..."));
  // For branch fix on origin this is +refs/heads/fix:refs/remotes/origin/fix. The plus accepts a
  // rewritten branch that does not fast-forward, and the explicit destination updates the tracking
  // branch whatever fetch refspec the remote has configured.
  std::string refspec = "+refs/heads/" + branch + ":refs/remotes/" + remote + "/" + branch;
  QV_TRY_VOID(repo.current_worktree()
                  .run_command_output({"fetch", "--", remote, refspec})
                  .context("Failed to fetch branch " + app_error::style::bold(branch) + " from " + remote));
  return {};
}

std::optional<std::string> last_fetch_ago(const git::Repository& repo) {
  auto time = git::last_fetch_time(repo);
  if (!time) return std::nullopt;
  std::string age = utils::format_signed_age(*time);
  // A time ahead of the clock is worded like a fetch made this moment, which avoids "future ago".
  if (age == "now" || age == "future") return "last fetched just now";
  return "last fetched " + age + " ago";
}

Result<ForgeTarget> prepare_forge_target(const git::Repository& repo, const remote_ref::RemoteRef& ref, bool has_base,
                                         bool create) {
  // Refused before the lookup, as the message needs nothing from the forge. The `--create` refusal
  // has to wait, because it names the request's source branch.
  if (has_base) return Error::of(GitError(GitError::RefBaseConflict{ref.ref_type, ref.number}));
  QV_TRY(remote_ref::RemoteRefInfo info, look_up_request(repo, ref, ""));
  if (create) return Error::of(GitError(GitError::RefCreateConflict{ref.ref_type, ref.number, info.source_branch}));
  if (!info.is_cross_repo) {
    // The fetch comes first so that the remote-tracking branch is current before the plain switch
    // is planned.
    QV_TRY_VOID(fetch_target(repo, info));
    return plain_switch(info.source_branch, info);
  }
  return prepare_fork(repo, ref, info, info.forge());
}

}  // namespace qv::commands::switch_
