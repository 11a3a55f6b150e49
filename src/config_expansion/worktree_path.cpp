/*
 * Picks the template for worktree paths and renders it into the path for a branch. Project
 * overrides come before the global setting, and that before the default. `format_worktree_path`
 * takes the template text and settles the root and repository name, `expand_worktree_path` fills
 * in the variables and the home directory, and the result is joined to the root and normalized.
 */
#include "config_expansion/worktree_path.hpp"

#include "config_expansion/expand.hpp"
#include "config/loading/project_match.hpp"
#include "git/git.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/url.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::config_expansion {

std::string worktree_path_template(const config::UserConfig& config, const std::vector<const config::UserProjectOverrides*>& entries) {
  // Entries are searched from the last, so the later one wins when several set a path. An entry
  // without a path is skipped and does not end the search.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if ((*it)->worktree_path) return *(*it)->worktree_path;
  if (config.worktree_path) return *config.worktree_path;
  return std::string(kDefaultWorktreePathTemplate);
}

std::string worktree_path_template_of(const git::Repository& repo) {
  return worktree_path_template_for(git::user_config(repo), repo);
}

std::string worktree_path_template_for(const config::UserConfig& config, const git::Repository& repo) {
  std::vector<const config::UserProjectOverrides*> entries;
  // Without an identifier (no remote, no readable root) only the global setting applies.
  if (auto identity = repo.project_identifier())
    entries = config::user::project_match::matching_overrides(config.projects, *identity);
  return worktree_path_template(config, entries);
}

Result<std::string> expand_worktree_path(std::string_view template_text, std::string_view repo_name,
                                         std::string_view branch, const git::Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
  TemplateContext vars;
  vars["repo"] = std::string(repo_name);
  vars["branch"] = std::string(branch);
  vars["repo_path"] = utils::utf8_lossy(root.string());
  // Both names need a primary remote, its URL and a URL that parses. When one is missing they stay
  // unset, which is no error here.
  if (auto remote = git::primary_remote(repo)) {
    if (auto url = git::remote_url(repo, *remote)) {
      if (auto parts = git::url::parse_remote_url(*url)) {
        vars["owner"] = parts->owner;
        vars["remote_repo"] = parts->repo;
      }
    }
  }
  QV_TRY(auto text, expand_template(template_text, vars, ExpandMode{.name = "worktree-path"}, repo));
  // Only the "~" itself is replaced, so with the home "/home/u" the text "~/wt/a" becomes
  // "/home/u/wt/a". "~user/a" is left alone, and so is the text when no home directory is known.
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    if (auto home = path::home_dir()) text = home->string() + text.substr(1);
  }
  return text;
}

Result<std::filesystem::path> format_worktree_path(std::string_view template_text, const git::Repository& repo,
                                                   std::string_view branch) {
  QV_TRY(auto root, repo.worktree_root());
  auto default_branch = repo.default_branch();
  QV_TRY(auto bare_value, repo.config_value("core.bare"));
  bool bare = bare_value && git::parse_bool(*bare_value);
  // In a non-bare repository the default branch gets the root itself and the template is not used.
  // This comes before the name checks, which a root without a file name would fail.
  if (!bare && default_branch && *default_branch == branch) return root;
  std::filesystem::path name = root.filename();
  if (name.empty() || name == "." || name == "..") {
    // "/repo/" has an empty last part; its name is the component before it.
    std::filesystem::path last;
    for (const auto& part : root.relative_path())
      if (!part.empty()) last = part;
    name = last;
  }
  if (name.empty()) return Error::msg("Repository path has no filename: " + path::format_path_for_display(root));
  if (!utils::is_valid_utf8(name.string()))
    return Error::msg("Repository path contains invalid UTF-8: " + path::format_path_for_terminal(root));
  QV_TRY(auto rendered, expand_worktree_path(template_text, name.string(), branch, repo));
  // A relative result starts from the root: "../app.fix" under "/src/app" gives "/src/app.fix". An
  // absolute one replaces the root, as `operator/` does for paths.
  return path::normalize_lexically(root / rendered);
}

}  // namespace qv::config_expansion
