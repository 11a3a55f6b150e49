// The schema-1 list document: a bare array of row objects, nothing null but `branch`.

#include <string>

#include "list_json/records.hpp"

namespace qv::list_json {
namespace {

// Builds the schema-1 list document from finished row records. The list overload converts row by
// row through the item overload, which writes plain members itself and hands nested records to the
// helpers before it. Json keeps insertion order, so the order of the assignments is the order of
// members in the output. An unset optional leaves its key out, and the caller tests it first
// because the helpers take the record by reference.
Json diff_json(const JsonDiff& d) { return Json{{"added", d.added}, {"deleted", d.deleted}}; }

// The map yields its keys in byte order and the ordered object keeps them so. An empty map would
// give {}; the item writer tests for that and leaves the member out.
Json text_map(const TextMap& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

Json commit_json(const JsonCommit& c) {
  return Json{{"sha", c.sha}, {"short_sha", c.short_sha}, {"message", c.message}, {"timestamp", c.timestamp}};
}

Json working_tree_json(const JsonWorkingTree& w) {
  Json j{{"staged", w.staged}, {"modified", w.modified}, {"untracked", w.untracked}, {"renamed", w.renamed},
         {"deleted", w.deleted}};
  if (w.diff) j["diff"] = diff_json(*w.diff);
  return j;
}

Json main_json(const JsonMain& m) {
  Json j{{"ahead", m.ahead}, {"behind", m.behind}};
  if (m.diff) j["diff"] = diff_json(*m.diff);
  return j;
}

Json remote_json(const JsonRemote& r) {
  return Json{{"name", r.name}, {"branch", r.branch}, {"ahead", r.ahead}, {"behind", r.behind}};
}

Json worktree_json(const JsonWorktree& w) {
  // `detached` is written in any case, so a worktree without state or reason still gives
  // {"detached":false} or {"detached":true}.
  Json j = Json::object();
  if (w.state) j["state"] = *w.state;
  if (w.reason) j["reason"] = *w.reason;
  j["detached"] = w.detached;
  return j;
}

}  // namespace

Json to_json(const JsonCi& ci) {
  Json j = Json::object();
  j["status"] = ci.status;
  j["source"] = std::string(cache::ci_source_word(ci.source));
  if (ci.number) j["number"] = *ci.number;
  j["stale"] = ci.stale;
  if (ci.url) j["url"] = *ci.url;
  // One record feeds two members, the bare URL and the full object, so both are present or both
  // are missing.
  if (ci.repo) {
    j["repo_url"] = ci.repo->url;
    j["repo"] = config::to_json(*ci.repo);
  }
  if (ci.review_state) j["review_state"] = std::string(cache::review_state_word(*ci.review_state));
  return j;
}

Json to_json(const JsonItem& item) {
  Json j = Json::object();
  // Both arms are spelled as Json because a string and nullptr have no common type.
  j["branch"] = item.branch ? Json(*item.branch) : Json(nullptr);
  // The bytes are stored unchecked; a path that is not UTF-8 shows up when json::write turns the
  // document into text.
  if (item.path) j["path"] = *item.path;
  j["kind"] = item.kind;
  j["commit"] = commit_json(item.commit);
  if (item.working_tree) j["working_tree"] = working_tree_json(*item.working_tree);
  if (item.main_state) j["main_state"] = *item.main_state;
  if (item.integration_reason) j["integration_reason"] = *item.integration_reason;
  if (item.operation_state) j["operation_state"] = *item.operation_state;
  if (item.main) j["main"] = main_json(*item.main);
  if (item.remote) j["remote"] = remote_json(*item.remote);
  if (item.worktree) j["worktree"] = worktree_json(*item.worktree);
  j["is_main"] = item.is_main;
  j["is_current"] = item.is_current;
  j["is_previous"] = item.is_previous;
  if (item.ci) j["ci"] = to_json(*item.ci);
  if (item.repo) {
    j["repo_url"] = item.repo->url;
    j["repo"] = config::to_json(*item.repo);
  }
  if (item.url) j["url"] = *item.url;
  if (item.url_active) j["url_active"] = *item.url_active;
  if (item.summary) j["summary"] = *item.summary;
  if (item.statusline) j["statusline"] = *item.statusline;
  if (item.symbols) j["symbols"] = *item.symbols;
  if (item.marker) j["marker"] = *item.marker;
  if (!item.vars.empty()) j["vars"] = text_map(item.vars);
  if (!item.columns.empty()) j["columns"] = text_map(item.columns);
  return j;
}

Json to_json(const std::vector<JsonItem>& items) {
  // Starting from an array makes a list without rows [] instead of null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace qv::list_json
