/*
 * Turns what `gh` or `glab` prints into the text of the commit and comment previews. Both fetches
 * try something local first, the repository's own log or the comment cache, and otherwise run one
 * command, read its JSON into a shape common to both forges and render that to the pane's width. A
 * failed query or unreadable output gives nullopt, which stays distinct from an empty list: that
 * one becomes a dim note.
 */
#include "commands/picker/forge_fetch.hpp"

#include <algorithm>

#include "cache/kinds.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "commands/listing/ci_status/github_records.hpp"
#include "commands/listing/ci_status/gitlab_records.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "commands/picker/tab_content.hpp"
#include "json/table.hpp"
#include "markdown/markdown.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "utils/age.hpp"
#include "utils/text.hpp"
#include "utils/timestamp.hpp"

namespace qv::commands::picker {
namespace {

namespace ci = listing::ci_status;

std::string dim_note(std::string_view text) { return symbol_note(kInfoSymbol, text); }

// The part of a commit that both forges supply, so the rendering need not know which one answered.
struct Commit {
  std::string id, subject;
};

// GitLab's output is a bare array of commits, while GitHub's is an object with a `commits` member,
// hence the two document types. Unreadable JSON gives nullopt, an empty list an empty vector.
std::optional<std::vector<Commit>> read_commits(std::string_view output, bool gitlab) {
  std::vector<Commit> out;
  if (gitlab) {
    auto parsed = json::read_document<std::vector<ci::GlabCommit>>(output);
    if (!parsed) return std::nullopt;
    for (auto& c : *parsed) out.push_back({std::move(c.id), std::move(c.title)});
  } else {
    auto parsed = json::read_document<ci::GhCommitsResponse>(output);
    if (!parsed) return std::nullopt;
    for (auto& c : parsed->commits) out.push_back({std::move(c.oid), std::move(c.message_headline)});
  }
  return out;
}

std::optional<std::vector<cache::CommentEntry>> read_comments(std::string_view output, bool gitlab) {
  if (gitlab) {
    auto parsed = json::read_document<std::vector<ci::GlabNote>>(output);
    if (!parsed) return std::nullopt;
    return ci::comment_entries(*parsed);
  }
  auto parsed = json::read_document<ci::GhCommentsResponse>(output);
  if (!parsed) return std::nullopt;
  std::vector<cache::CommentEntry> out;
  for (const auto& c : parsed->comments) out.push_back(ci::to_comment_entry(c));
  return out;
}

// The first `n` characters (not bytes) of a commit id.
std::string cut_id(std::string_view id, size_t n) {
  size_t chars = 0, at = 0;
  for (; at < id.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With `n` = 7 and
    // a 40-digit id the loop stops at byte 7, the start of the eighth character; an id of `n`
    // characters or fewer comes back whole.
    if ((static_cast<unsigned char>(id[at]) & 0xC0) != 0x80 && chars++ == n) break;
  }
  return std::string(id.substr(0, at));
}


}  // namespace

std::optional<std::string> run_forge_capture(const git::Repository& repo, bool gitlab,
                                             const std::vector<std::string>& gh_args,
                                             const std::vector<std::string>& glab_args) {
  // Without a worktree root there is no directory to run the tool in, so no command is started.
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  auto cmd = ci::forge_command(gitlab ? "glab" : "gh");
  cmd.args(gitlab ? glab_args : gh_args).current_dir(*root);
  auto out = cmd.run();
  if (!out || !out->status.success()) return std::nullopt;
  return std::move(out->stdout_bytes);
}

std::optional<std::string> fetch_pr_commit_log(const git::Repository& repo, bool gitlab, uint64_t number,
                                               const std::optional<std::string>& head_commit,
                                               std::string_view head_branch, size_t width, size_t height) {
  if (head_commit) {
    // `^{commit}` makes the check fail for an object that is absent or does not lead to a commit,
    // and `--end-of-options` keeps a value with a leading dash from being read as an option.
    auto local = repo.run_git_check({"rev-parse", "--verify", "--quiet", "--end-of-options", *head_commit + "^{commit}"});
    if (local && *local) {
      TabText text = commit_log_text(repo, *head_commit, head_branch, width, height, false);
      // An empty local log does not count as an answer; the forge is asked instead.
      if (!text.text.empty()) return std::move(text.text);
    }
  }
  std::string n = std::to_string(number);
  auto output = run_forge_capture(repo, gitlab, {"pr", "view", n, "--json", "commits"},
                                  {"api", "--paginate", "projects/:fullpath/merge_requests/" + n + "/commits"});
  if (!output) return std::nullopt;
  auto commits = read_commits(*output, gitlab);
  if (!commits) return std::nullopt;
  if (commits->empty()) return dim_note("No commits");
  size_t id_length = repo.short_hash_length();
  std::string text;
  for (const auto& c : *commits) {
    std::string id = cut_id(c.id, id_length);
    size_t id_width = styling::line::display_width(id);
    // The comparison comes first because the subtraction is unsigned and would wrap in a narrow
    // pane. Width 80 and a 7-column id leave 71 columns for the subject; width 12 leaves 3, which
    // the minimum of 8 raises, so that line may run past the pane.
    size_t room = width > id_width + 2 ? width - id_width - 2 : 0;
    text += dimmed(id) + std::string(kResetStyle) + "  " +
            styling::line::truncate_to_width(c.subject, std::max<size_t>(8, room)) + "\n";
  }
  return text;
}

std::optional<std::string> fetch_pr_comments(const git::Repository& repo, bool gitlab, uint64_t number,
                                             const std::optional<std::string>& version, size_t width) {
  const auto& dir = repo.git_common_dir();
  // A hit answers without running any command. The cache holds entries, not rendered text, so the
  // same record serves every width.
  if (version)
    if (auto cached = cache::preview_cache_read_comments(dir, number, *version)) return render_comments(*cached, width);
  std::string n = std::to_string(number);
  auto output = run_forge_capture(repo, gitlab, {"pr", "view", n, "--json", "comments"},
                                  {"api", "--paginate", "projects/:fullpath/merge_requests/" + n + "/notes?sort=asc"});
  if (!output) return std::nullopt;
  auto entries = read_comments(*output, gitlab);
  if (!entries) return std::nullopt;
  // Reached only with output that was read, so a failed query is never stored and the next call
  // asks again. An empty thread is stored like any other.
  if (version) cache::preview_cache_write_comments(dir, number, *version, *entries);
  return render_comments(*entries, width);
}

std::string render_comments(const std::vector<cache::CommentEntry>& entries, size_t width) {
  if (entries.empty()) return dim_note("No comments");
  std::string text;
  for (const auto& e : entries) {
    text += styling::bold("@" + (e.author.empty() ? std::string("unknown") : e.author)) + std::string(kResetStyle);
    // A timestamp that does not parse only drops the age; the author and body still appear.
    if (auto at = utils::parse_rfc3339(e.created_at))
      text += " " + dimmed("· " + utils::format_signed_age(*at)) + std::string(kResetStyle);
    text += "\n";
    std::string_view body = utils::trim(e.body);
    if (body.empty()) {
      text += dimmed("(no body)") + std::string(kResetStyle) + "\n";
    } else {
      // The markdown is wrapped two columns narrower than the pane to leave room for the gutter:
      // width 80 gives 78. Widths up to 2 give 0, as the unsigned subtraction would wrap below 2.
      size_t inner = width > 2 ? width - 2 : 0;
      text += std::string(kResetStyle) +
              styling::format::format_with_gutter(markdown::render_markdown(body, inner, false), width) + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace qv::commands::picker
