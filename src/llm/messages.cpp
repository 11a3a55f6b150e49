/*
 * Turns a staged change into commit or squash message text. When a command is configured, the
 * change is diffed against a base tree, fitted by `prepare_diff`, rendered into a prompt and
 * passed to `run_commit_generation`; otherwise the text is put together locally from file names or
 * commit subjects. Commit and squash share the same diff path and differ in the base: HEAD for a
 * commit, the caller's base for a squash. Specs and prompt contexts hold references and views, so
 * the objects they point to must live until the git call or the render is done.
 */
#include "llm/messages.hpp"

#include <fmt/format.h>

#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "llm/budget.hpp"
#include "llm/runner.hpp"
#include "path/name.hpp"
#include "utils/text.hpp"

namespace qv::llm {

namespace {

// Goes with the diffstat below: both tell of four added lines in one file, so keep them in step
// when editing either.
constexpr std::string_view kSampleDiff =
    "diff --git a/src/main.rs b/src/main.rs\n"
    "index abc1234..def5678 100644\n"
    "--- a/src/main.rs\n"
    "+++ b/src/main.rs\n"
    "@@ -10,6 +10,10 @@ fn main() {\n"
    "     println!(\"Hello, world!\");\n"
    "+\n"
    "+    // Add new feature\n"
    "+    let config = load_config();\n"
    "+    process_data(&config);\n"
    " }\n";
constexpr std::string_view kSampleDiffstat = " src/main.rs | 4 ++++\n 1 file changed, 4 insertions(+)";

// The diff spec of the staged change against HEAD (the empty tree on an unborn branch).
Result<DiffSpec> staged_spec(const git::WorkingTree& worktree, const git::TempIndex* staged_view,
                             std::optional<std::string> base) {
  // Without a given base the diff runs against HEAD. Before the first commit there is no HEAD, and
  // the empty tree takes its place, so that each staged file shows up as an addition instead of
  // the diff failing.
  if (!base) {
    base = worktree.head_sha();
    if (!base) {
      QV_TRY(std::string_view empty, git::empty_tree_sha(worktree.repo()));
      base = std::string(empty);
    }
  }
  DiffSpec spec{std::cref(worktree), git::DiffTarget{git::DiffTarget::Staged{*base}}};
  // The spec keeps only a reference, to the worktree or to the temporary index, so neither may go
  // away before the diff has run.
  if (staged_view) spec.source = std::cref(*staged_view);
  return spec;
}

// Runs git twice over the same spec, once for the patch and once for the stat; if either run
// fails, there is no prepared change.
Result<PreparedDiff> fitted_change(const DiffSpec& spec) {
  QV_TRY(std::string diff, diff_for_prompt(spec, {"--patch"}));
  QV_TRY(std::string stat, diff_for_prompt(spec, {"--stat"}));
  return prepare_diff(diff, stat);
}

}  // namespace

Result<std::string> diff_for_prompt(const DiffSpec& spec, const std::vector<std::string>& options) {
  // The fixed options come first and the caller's follow, so patch, stat and name list all see
  // renames and text conversion in the same way.
  std::vector<std::string> all{"--find-renames", "--textconv"};
  all.insert(all.end(), options.begin(), options.end());
  return git::working_tree::diff_command(spec, git::working_tree::diff_args(spec, all));
}

std::string repo_name(const git::WorkingTree& worktree) {
  return path::last_component_name(worktree.root()).value_or("repo");
}

Result<std::string> build_commit_prompt(const config::CommitGenerationConfig& settings,
                                        const git::WorkingTree& worktree, const git::TempIndex* staged_view,
                                        const std::optional<std::string>& project_guidance) {
  QV_TRY(DiffSpec spec, staged_spec(worktree, staged_view, std::nullopt));
  QV_TRY(PreparedDiff change, fitted_change(spec));
  // These values need names of their own: the context stores views and a pointer, and temporaries
  // would be gone before `build_prompt` reads them.
  std::string branch = worktree.branch().value_or("HEAD");
  std::string repo = repo_name(worktree);
  // Recent subjects are optional. If they can't be read the context gets a null pointer, which
  // becomes an empty list in the template, and the prompt is still built.
  auto recent = worktree.recent_commit_subjects(std::nullopt, 5);
  PromptContext ctx{.git_diff = change.diff,
                    .git_diff_stat = change.diffstat,
                    .branch = branch,
                    .repo = repo,
                    .recent_commits = recent ? &*recent : nullptr};
  if (project_guidance) ctx.project_guidance = *project_guidance;
  return build_prompt(settings, PromptKind::Commit, ctx);
}

std::vector<std::string> staged_names(std::string_view name_list) {
  std::vector<std::string> names;
  // With `-z` git ends each path with a NUL and leaves it unquoted: "src/a.txt", NUL, "b.md", NUL
  // gives two names, and the empty piece after the last NUL is dropped.
  for (std::string_view piece : utils::split(name_list, '\0')) {
    piece = utils::trim(piece);
    if (!piece.empty()) names.emplace_back(piece);
  }
  return names;
}

std::string fallback_commit_message(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) {
    size_t slash = p.rfind('/');
    // "src/llm/runner.cpp" becomes "runner.cpp". A path that ends in a slash would leave nothing,
    // so it is kept whole.
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    names.push_back(name.empty() ? p : name);
  }
  // Counts paths, not distinct names: "a/x.txt" and "b/x.txt" give "Changes to x.txt & x.txt".
  switch (names.size()) {
    case 0: return "WIP: Changes";
    case 1: return "Changes to " + names[0];
    case 2: return fmt::format("Changes to {} & {}", names[0], names[1]);
    case 3: return fmt::format("Changes to {}, {} & {}", names[0], names[1], names[2]);
    default: return fmt::format("Changes to {} files", names.size());
  }
}

Result<std::string> generate_commit_message(const config::CommitGenerationConfig& settings,
                                            const git::WorkingTree& worktree, const git::TempIndex* staged_view,
                                            const std::optional<std::string>& project_guidance) {
  if (is_configured(settings.command)) {
    QV_TRY(std::string prompt, build_commit_prompt(settings, worktree, staged_view, project_guidance));
    return run_commit_generation(*settings.command, prompt, kCommitPromptHint);
  }
  // Without a command only the names are needed, so neither patch nor stat is computed. An empty
  // list still yields a message, "WIP: Changes".
  QV_TRY(DiffSpec spec, staged_spec(worktree, staged_view, std::nullopt));
  QV_TRY(std::string list, diff_for_prompt(spec, {"--name-only", "-z"}));
  return fallback_commit_message(staged_names(list));
}

Result<std::string> build_squash_prompt(const SquashPromptInput& input) {
  // Diffing the index against the squash base covers the folded commits and anything staged on top
  // of them in a single patch.
  QV_TRY(DiffSpec spec, staged_spec(input.worktree, input.staged_view, std::string(input.base)));
  QV_TRY(PreparedDiff change, fitted_change(spec));
  // The built-in squash template doesn't print recent commits, but a configured one may.
  auto recent = input.worktree.recent_commit_subjects(std::string(input.base), 5);
  PromptContext ctx{.git_diff = change.diff,
                    .git_diff_stat = change.diffstat,
                    .branch = input.branch,
                    .repo = input.repo,
                    .commit_details = input.commit_details,
                    .recent_commits = recent ? &*recent : nullptr,
                    .target_branch = input.target_branch,
                    .project_guidance = input.project_guidance};
  return build_prompt(input.settings, PromptKind::Squash, ctx);
}

std::string fallback_squash_message(std::string_view branch, std::span<const CommitDetail> details) {
  std::string message = fmt::format("Squash commits from {}\n\nCombined commits:\n", branch);
  // The details arrive newest first, so walking backwards lists C, B, A as A, B, C. The test comes
  // before the decrement takes effect in the body, which keeps the unsigned index in range and
  // skips an empty span.
  for (size_t i = details.size(); i-- > 0;) message += "- " + details[i].subject + "\n";
  return message;
}

Result<std::string> generate_squash_message(const SquashPromptInput& input) {
  // Decided before any git work: the plain message needs only the branch and the details.
  if (!is_configured(input.settings.command)) return fallback_squash_message(input.branch, input.commit_details);
  QV_TRY(std::string prompt, build_squash_prompt(input));
  return run_commit_generation(*input.settings.command, prompt, kSquashPromptHint);
}

Result<std::string> test_commit_generation(const config::CommitGenerationConfig& settings) {
  // There is no plain fallback here, because the point is to try the command itself.
  if (!is_configured(settings.command))
    return Error::msg("Commit generation is not configured. Add [commit.generation] to the config.");
  static const std::vector<std::string> kRecent{"feat: Add user authentication", "fix: Handle edge case in parser",
                                                "docs: Update README"};
  PromptContext ctx{.git_diff = kSampleDiff,
                    .git_diff_stat = kSampleDiffstat,
                    .branch = "feature/example",
                    .repo = "test-repo",
                    .recent_commits = &kRecent};
  // Renders with the caller's settings, so a configured template and its appended text are tried
  // along with the command.
  QV_TRY(std::string prompt, build_prompt(settings, PromptKind::Commit, ctx));
  return run_commit_generation(*settings.command, prompt, std::nullopt);
}

}  // namespace qv::llm
