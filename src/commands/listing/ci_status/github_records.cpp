/*
 * Maps the JSON that `gh` prints onto the plain records of the header. Each constexpr array ties a
 * key to a member, and the QV_JSON_TABLE lines tie each array to its record, so
 * json::read_document can read nested records and lists of them. The CI lookups read GitHubPrInfo
 * directly, while the picker's listing reads GhPr, which embeds it.
 */
#include "commands/listing/ci_status/github_records.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using json::field;

constexpr json::Field<GitHubAuthor> kAuthorFields[] = {field<&GitHubAuthor::login>("login")};
// Required, unlike an author's login: choose() compares this owner with the remote's, so an owner
// without a login is rejected rather than read as empty.
constexpr json::Field<HeadRepositoryOwner> kGhOwnerFields[] = {field<&HeadRepositoryOwner::login>("login").required()};
constexpr json::Field<GitHubCheck> kCheckFields[] = {
    field<&GitHubCheck::status>("status"),
    field<&GitHubCheck::conclusion>("conclusion"),
    field<&GitHubCheck::state>("state"),
};
constexpr json::Field<GitHubComment> kCommentFields[] = {
    field<&GitHubComment::author>("author"),
    field<&GitHubComment::body>("body"),
    field<&GitHubComment::created_at>("createdAt"),
};
constexpr json::Field<GitHubPrInfo> kPrInfoFields[] = {
    field<&GitHubPrInfo::number>("number"),
    field<&GitHubPrInfo::title>("title"),
    field<&GitHubPrInfo::body>("body"),
    field<&GitHubPrInfo::author>("author"),
    field<&GitHubPrInfo::comments>("comments"),
    field<&GitHubPrInfo::head_ref_oid>("headRefOid"),
    field<&GitHubPrInfo::merge_state_status>("mergeStateStatus"),
    field<&GitHubPrInfo::status_check_rollup>("statusCheckRollup"),
    field<&GitHubPrInfo::url>("url"),
    field<&GitHubPrInfo::head_repository_owner>("headRepositoryOwner"),
    field<&GitHubPrInfo::review_decision>("reviewDecision"),
    field<&GitHubPrInfo::is_draft>("isDraft"),
    field<&GitHubPrInfo::updated_at>("updatedAt"),
};
constexpr json::Field<GhCommit> kGhCommitFields[] = {
    field<&GhCommit::oid>("oid"),
    field<&GhCommit::message_headline>("messageHeadline"),
};
constexpr json::Field<GhCommitsResponse> kCommitsFields[] = {field<&GhCommitsResponse::commits>("commits")};
constexpr json::Field<GhCommentsResponse> kCommentsFields[] = {field<&GhCommentsResponse::comments>("comments")};
// `headRefOid` is claimed here before the rest flows into `info`, so info.head_ref_oid stays
// absent. Passing `info` to pr_status would therefore never report a stale request.
constexpr json::Field<GhPr> kGhPrFields[] = {
    field<&GhPr::head_ref_name>("headRefName").required(),
    field<&GhPr::head_ref_oid>("headRefOid"),
    json::flatten<&GhPr::info>(),
};

}  // namespace

QV_JSON_TABLE(GitHubAuthor, kAuthorFields)
QV_JSON_TABLE(HeadRepositoryOwner, kGhOwnerFields)
QV_JSON_TABLE(GitHubCheck, kCheckFields)
QV_JSON_TABLE(GitHubComment, kCommentFields)
QV_JSON_TABLE(GitHubPrInfo, kPrInfoFields)
QV_JSON_TABLE(GhCommit, kGhCommitFields)
QV_JSON_TABLE(GhCommitsResponse, kCommitsFields)
QV_JSON_TABLE(GhCommentsResponse, kCommentsFields)
QV_JSON_TABLE(GhPr, kGhPrFields)

cache::CommentEntry to_comment_entry(const GitHubComment& comment) {
  // Filled by position, so the order must follow the members of CommentEntry.
  return {comment.author.login, comment.body, comment.created_at};
}

// Hands a parse error to the caller, where parse_json would log it and return none.
Result<std::vector<GhPr>> read_gh_pr_listing(std::string_view text) {
  return json::read_document<std::vector<GhPr>>(text);
}

}  // namespace qv::commands::listing::ci_status
