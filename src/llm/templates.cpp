/*
 * Holds the built-in prompt texts for commits, squashes and branch summaries. The first two are
 * used by `build_prompt` when no template is configured, the third by the summary code. Their
 * variable names must match those set by the rendering code: undefined variables are lenient, so a
 * misspelled one prints as nothing instead of raising an error.
 */
#include "llm/templates.hpp"

namespace qv::llm {

// The guidance blocks and the recent commit list sit inside `if` tags, so an empty value removes
// its surrounding tags too.
const std::string_view DEFAULT_TEMPLATE = R"PROMPT(<task>Write a commit message for the staged changes below.</task>

<format>
- Subject line under 50 chars
- For material changes, add a blank line then a body paragraph explaining the change
- Output only the commit message, no quotes or code blocks
</format>

<style>
- Imperative mood: "Add feature" not "Added feature"
- Match recent commit style (conventional commits if used)
- Describe the change, not the intent or benefit
</style>
{% if user_guidance %}
<user-guidance>
{{ user_guidance }}
</user-guidance>
{% endif %}{% if project_guidance %}
<project-guidance>
{{ project_guidance }}
</project-guidance>
{% endif %}
<diffstat>
{{ git_diff_stat }}
</diffstat>

<diff>
{{ git_diff }}
</diff>

<context>
Branch: {{ branch }}
{% if recent_commits %}<recent_commits>
{% for commit in recent_commits %}- {{ commit }}
{% endfor %}</recent_commits>{% endif %}
</context>
)PROMPT";

// Prints only each detail's subject, never its body; the note on omitted commits fits the same
// loop because it is stored as a subject.
const std::string_view DEFAULT_SQUASH_TEMPLATE = R"PROMPT(<task>Write a commit message for the change in <diff>, which is everything the squash will record. <commits> lists what it folds in.</task>

<format>
- Subject line under 50 chars
- For material changes, add a blank line then a body paragraph explaining the change
- Output only the commit message, no quotes or code blocks
</format>

<style>
- Imperative mood: "Add feature" not "Added feature"
- Match the style of commits being squashed (conventional commits if used)
- Describe the change, not the intent or benefit
</style>
{% if user_guidance %}
<user-guidance>
{{ user_guidance }}
</user-guidance>
{% endif %}{% if project_guidance %}
<project-guidance>
{{ project_guidance }}
</project-guidance>
{% endif %}
<commits branch="{{ branch }}" target="{{ target_branch }}">
{% for detail in commit_details %}- {{ detail.subject }}
{% endfor %}</commits>

<diffstat>
{{ git_diff_stat }}
</diffstat>

<diff>
{{ git_diff }}
</diff>
)PROMPT";

// Uses just the two variables its renderer sets. Editing this text does not change the cache key,
// so summaries already stored for a diff stay in use.
const std::string_view DEFAULT_SUMMARY_TEMPLATE = R"PROMPT(<task>Write a summary of this branch's changes as a commit message.</task>

<format>
- Subject line under 50 chars, imperative mood ("Add feature" not "Adds feature")
- Blank line, then a body paragraph or bullet list explaining the key changes
- Output only the message — no quotes, code blocks, or labels
</format>

<diffstat>
{{ git_diff_stat }}
</diffstat>

<diff>
{{ git_diff }}
</diff>
)PROMPT";

}  // namespace qv::llm
