#pragma once
// The records `gh` prints: the pull requests and check runs of the CI lookups, and the
// picker's pull-request listing, commits and comments. Every key may be missing unless the
// field says otherwise; a `null` leaves an optional field absent and rejects any other.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/records.hpp"
#include "json/table.hpp"

namespace qv::commands::listing::ci_status {

// The author of a pull request or of a comment.
struct GitHubAuthor {
  std::string login;
  bool operator==(const GitHubAuthor&) const = default;
};

// The owner of the repository holding a pull request's head branch (a fork's owner).
struct HeadRepositoryOwner {
  std::string login;  // required
  bool operator==(const HeadRepositoryOwner&) const = default;
};

// One check: a check run (`status`, `conclusion`) or a commit status context (`state`).
struct GitHubCheck {
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> state;
  bool operator==(const GitHubCheck&) const = default;
};

struct GitHubComment {
  GitHubAuthor author;
  std::string body;
  std::string created_at;  // key `createdAt`
  bool operator==(const GitHubComment&) const = default;
};

// One element of `gh pr list --json …`, and the pull-request part of a `GhPr`.
struct GitHubPrInfo {
  std::optional<uint64_t> number;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<GitHubAuthor> author;
  std::vector<GitHubComment> comments;  // null rejects
  std::optional<std::string> head_ref_oid;
  std::optional<std::string> merge_state_status;
  std::optional<std::vector<GitHubCheck>> status_check_rollup;
  std::optional<std::string> url;
  std::optional<HeadRepositoryOwner> head_repository_owner;
  std::optional<std::string> review_decision;
  std::optional<bool> is_draft;
  std::optional<std::string> updated_at;
  bool operator==(const GitHubPrInfo&) const = default;
};

// One commit of a pull request (the picker's commits preview).
struct GhCommit {
  std::string oid;
  std::string message_headline;
  bool operator==(const GhCommit&) const = default;
};

// `gh pr view <n> --json commits`.
struct GhCommitsResponse {
  std::vector<GhCommit> commits;
  bool operator==(const GhCommitsResponse&) const = default;
};

// `gh pr view <n> --json comments`.
struct GhCommentsResponse {
  std::vector<GitHubComment> comments;
  bool operator==(const GhCommentsResponse&) const = default;
};

// One element of the picker's pull-request listing: two keys of its own, every other key
// read into the embedded record (which so never sees `headRefOid`). Only an object.
struct GhPr {
  std::string head_ref_name;  // required
  std::string head_ref_oid;   // empty: none
  GitHubPrInfo info;
  bool operator==(const GhPr&) const = default;
};

const json::Table<GitHubAuthor>& json_table(json::Tag<GitHubAuthor>);
const json::Table<HeadRepositoryOwner>& json_table(json::Tag<HeadRepositoryOwner>);
const json::Table<GitHubCheck>& json_table(json::Tag<GitHubCheck>);
const json::Table<GitHubComment>& json_table(json::Tag<GitHubComment>);
const json::Table<GitHubPrInfo>& json_table(json::Tag<GitHubPrInfo>);
const json::Table<GhCommit>& json_table(json::Tag<GhCommit>);
const json::Table<GhCommitsResponse>& json_table(json::Tag<GhCommitsResponse>);
const json::Table<GhCommentsResponse>& json_table(json::Tag<GhCommentsResponse>);
const json::Table<GhPr>& json_table(json::Tag<GhPr>);

// The comment as the picker's comment cache keeps it.
cache::CommentEntry to_comment_entry(const GitHubComment& comment);

// The picker's listing: `gh pr list --state open` with its key list.
Result<std::vector<GhPr>> read_gh_pr_listing(std::string_view text);

}  // namespace qv::commands::listing::ci_status
