#pragma once
// The records `glab` prints: the merge requests, details, pipelines and project of the CI
// lookups, and the picker's merge-request listing, notes and commits. The two families
// read the same GitLab objects by different rules, field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "json/table.hpp"

namespace qv::commands::listing::ci_status {

struct GitLabMrAuthor {
  std::string username;  // null rejects
  bool operator==(const GitLabMrAuthor&) const = default;
};

// One element of the CI lookup's `glab mr list --source-branch … --output json`.
struct GitLabMrListEntry {
  uint64_t iid = 0;            // required
  std::string sha;             // required
  bool has_conflicts = false;  // required
  std::optional<std::string> detailed_merge_status;
  std::optional<uint64_t> source_project_id;
  std::optional<std::string> web_url;
  std::optional<bool> draft;
  std::optional<std::string> title;
  std::optional<GitLabMrAuthor> author;
  std::optional<std::string> description;
  std::optional<uint32_t> user_notes_count;
  bool operator==(const GitLabMrListEntry&) const = default;

  // Draft when `draft` is true; else pending when the merge status is "not_approved".
  std::optional<cache::ReviewState> review_state() const;
};

// A pipeline of `glab ci list`, and the two pipelines of an MR's details.
struct GitLabPipeline {
  std::optional<std::string> status;
  std::optional<std::string> sha;
  std::optional<std::string> web_url;
  bool operator==(const GitLabPipeline&) const = default;
};

// `glab mr view <iid> --output json`: only the two pipelines are read.
struct GitLabMrInfo {
  std::optional<GitLabPipeline> head_pipeline;
  std::optional<GitLabPipeline> pipeline;
  bool operator==(const GitLabMrInfo&) const = default;
};

// `glab repo view --output json`: the project id.
struct RepoInfo {
  uint64_t id = 0;  // required
  bool operator==(const RepoInfo&) const = default;
};

// The author of a picker MR row or of a note.
struct GlabAuthor {
  std::string username;
  bool operator==(const GlabAuthor&) const = default;
};

// One element of the picker's `glab mr list --per-page 50 --output json`.
struct GlabMr {
  uint32_t iid = 0;    // required
  std::string title;   // required
  std::string source_branch;
  std::string sha;
  GlabAuthor author;
  bool draft = false;
  std::optional<std::string> web_url;
  std::string description;
  std::optional<std::string> detailed_merge_status;
  bool operator==(const GlabMr&) const = default;
};

// One note (comment) of a merge request; `system` marks GitLab's own notes.
struct GlabNote {
  std::string body;
  GlabAuthor author;
  std::string created_at;
  bool system = false;
  bool operator==(const GlabNote&) const = default;
};

// One commit of a merge request.
struct GlabCommit {
  std::string id;
  std::string title;
  bool operator==(const GlabCommit&) const = default;
};

const json::Table<GitLabMrAuthor>& json_table(json::Tag<GitLabMrAuthor>);
const json::Table<GitLabMrListEntry>& json_table(json::Tag<GitLabMrListEntry>);
const json::Table<GitLabPipeline>& json_table(json::Tag<GitLabPipeline>);
const json::Table<GitLabMrInfo>& json_table(json::Tag<GitLabMrInfo>);
const json::Table<RepoInfo>& json_table(json::Tag<RepoInfo>);
const json::Table<GlabAuthor>& json_table(json::Tag<GlabAuthor>);
const json::Table<GlabMr>& json_table(json::Tag<GlabMr>);
const json::Table<GlabNote>& json_table(json::Tag<GlabNote>);
const json::Table<GlabCommit>& json_table(json::Tag<GlabCommit>);

// The notes a person wrote, as the picker's comment cache keeps them, in order.
std::vector<cache::CommentEntry> comment_entries(const std::vector<GlabNote>& notes);

}  // namespace qv::commands::listing::ci_status
