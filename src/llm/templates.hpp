#pragma once
// The built-in prompt templates: the commit message, the squash message and the branch
// summary. Each is Jinja text whose every line, the last one too, ends with a line feed
// (the engine drops that last one when it renders).

#include <string_view>

namespace qv::llm {

// The commit prompt; sees git_diff, git_diff_stat, branch, repo, recent_commits,
// user_guidance and project_guidance.
extern const std::string_view DEFAULT_TEMPLATE;
// The squash prompt; also sees commit_details and target_branch.
extern const std::string_view DEFAULT_SQUASH_TEMPLATE;
// The branch summary prompt; sees only git_diff and git_diff_stat.
extern const std::string_view DEFAULT_SUMMARY_TEMPLATE;

}  // namespace qv::llm
