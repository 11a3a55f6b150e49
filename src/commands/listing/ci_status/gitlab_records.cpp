/*
 * Maps the JSON keys of `glab` replies to the members of the record types, one constant table per
 * type, and registers each table with the JSON reader. A key marked required must be in the reply;
 * the others may be missing, and the code that uses the records copes with that. Two helpers then
 * derive a review state from a listed request and comment entries from notes.
 */
#include "commands/listing/ci_status/gitlab_records.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using json::field;

constexpr json::Field<GitLabMrAuthor> kMrAuthorFields[] = {field<&GitLabMrAuthor::username>("username")};
// The three required keys are those the CI lookup uses without a check: `iid` names the request
// for `glab mr view`, `sha` decides staleness and `has_conflicts` is the first test of the CI
// state.
constexpr json::Field<GitLabMrListEntry> kMrListFields[] = {
    field<&GitLabMrListEntry::iid>("iid").required(),
    field<&GitLabMrListEntry::sha>("sha").required(),
    field<&GitLabMrListEntry::has_conflicts>("has_conflicts").required(),
    field<&GitLabMrListEntry::detailed_merge_status>("detailed_merge_status"),
    field<&GitLabMrListEntry::source_project_id>("source_project_id"),
    field<&GitLabMrListEntry::web_url>("web_url"),
    field<&GitLabMrListEntry::draft>("draft"),
    field<&GitLabMrListEntry::title>("title"),
    field<&GitLabMrListEntry::author>("author"),
    field<&GitLabMrListEntry::description>("description"),
    field<&GitLabMrListEntry::user_notes_count>("user_notes_count"),
};
// Serves both `glab ci list` and the pipelines nested in a request's details. Nothing is required:
// a missing status reads as no CI and a missing commit as stale.
constexpr json::Field<GitLabPipeline> kPipelineFields[] = {
    field<&GitLabPipeline::status>("status"),
    field<&GitLabPipeline::sha>("sha"),
    field<&GitLabPipeline::web_url>("web_url"),
};
constexpr json::Field<GitLabMrInfo> kMrInfoFields[] = {
    field<&GitLabMrInfo::head_pipeline>("head_pipeline"),
    field<&GitLabMrInfo::pipeline>("pipeline"),
};
// The member starts at 0, so the key is required to keep a reply without an id from passing as
// project 0.
constexpr json::Field<RepoInfo> kRepoInfoFields[] = {field<&RepoInfo::id>("id").required()};
constexpr json::Field<GlabAuthor> kGlabAuthorFields[] = {field<&GlabAuthor::username>("username")};
// Here `title` is required and `sha` is not, the reverse of kMrListFields, so a change to one
// table should not be copied blindly to the other.
constexpr json::Field<GlabMr> kGlabMrFields[] = {
    field<&GlabMr::iid>("iid").required(),
    field<&GlabMr::title>("title").required(),
    field<&GlabMr::source_branch>("source_branch"),
    field<&GlabMr::sha>("sha"),
    field<&GlabMr::author>("author"),
    field<&GlabMr::draft>("draft"),
    field<&GlabMr::web_url>("web_url"),
    field<&GlabMr::description>("description"),
    field<&GlabMr::detailed_merge_status>("detailed_merge_status"),
};
// `system` starts as false, so a note without the key is kept as a person's comment.
constexpr json::Field<GlabNote> kNoteFields[] = {
    field<&GlabNote::body>("body"),
    field<&GlabNote::author>("author"),
    field<&GlabNote::created_at>("created_at"),
    field<&GlabNote::system>("system"),
};
constexpr json::Field<GlabCommit> kGlabCommitFields[] = {
    field<&GlabCommit::id>("id"),
    field<&GlabCommit::title>("title"),
};

}  // namespace

QV_JSON_TABLE(GitLabMrAuthor, kMrAuthorFields)
QV_JSON_TABLE(GitLabMrListEntry, kMrListFields)
QV_JSON_TABLE(GitLabPipeline, kPipelineFields)
QV_JSON_TABLE(GitLabMrInfo, kMrInfoFields)
QV_JSON_TABLE(RepoInfo, kRepoInfoFields)
QV_JSON_TABLE(GlabAuthor, kGlabAuthorFields)
QV_JSON_TABLE(GlabMr, kGlabMrFields)
QV_JSON_TABLE(GlabNote, kNoteFields)
QV_JSON_TABLE(GlabCommit, kGlabCommitFields)

std::optional<cache::ReviewState> GitLabMrListEntry::review_state() const {
  // Comparing the optional itself with true makes a missing `draft` count as not a draft.
  if (draft == true) return cache::ReviewState::Draft;
  if (detailed_merge_status == "not_approved") return cache::ReviewState::Pending;
  return std::nullopt;
}

// The values are placed by position, so author, body and time must follow the member order of
// CommentEntry. The result is empty when there are only system notes.
std::vector<cache::CommentEntry> comment_entries(const std::vector<GlabNote>& notes) {
  std::vector<cache::CommentEntry> out;
  for (const auto& n : notes)
    if (!n.system) out.push_back({n.author.username, n.body, n.created_at});
  return out;
}

}  // namespace qv::commands::listing::ci_status
