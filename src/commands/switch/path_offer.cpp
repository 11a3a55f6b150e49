/*
 * Spots a bare repository in a hidden directory whose worktree template would put that hidden name
 * into new paths, and offers a project template that places worktrees beside it. A run of checks
 * leaves with false as soon as one shows that the offer does not apply. After that the current and
 * the suggested locations are shown, and either advice is printed or the user is asked. An
 * accepted offer is written through the loaded configuration object, a refusal is recorded as a
 * shown hint.
 */
#include "commands/switch/path_offer.hpp"

#include <unistd.h>

#include "config_expansion/context.hpp"
#include "config_expansion/worktree_path.hpp"
#include "config/loading/locations.hpp"
#include "git/git.hpp"
#include "git/repository/tool_state.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/highlighting.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::switch_ {

namespace fs = std::filesystem;

namespace {

// Written on refusal and read before the offer, so changing the text would bring the question back
// in repositories that declined.
constexpr std::string_view kSkipHint = "skip-bare-repo-prompt";

// Turns feature/login into feature-login for the suggestion shown to the user; the real path comes
// from the template's own sanitize filter.
std::string sanitize_branch(std::string_view branch) {
  std::string out(branch);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '-';
  return out;
}

std::string template_line() { return "worktree-path = \"" + std::string(kBareRepoWorktreePathTemplate) + "\""; }

std::string fragment(const std::string& identifier) {
  return output::prompt::project_worktree_path_fragment(identifier, kBareRepoWorktreePathTemplate);
}

// A UTF-8 name that is not empty.
std::optional<std::string> component_text(const fs::path& component) {
  std::string text = component.string();
  if (text.empty() || !utils::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

void report_worktree_path_set(std::string_view location, std::string_view config_path) {
  output::eprintln(styling::success_message("Set " + styling::bold("worktree-path") + " for " +
                                            styling::bold(location) + ":"));
  output::eprintln(styling::highlighting::format_toml(template_line()));
  output::eprintln(styling::hint_message("To set globally, add to " + styling::underline(config_path)));
  output::eprintln("");
}

Result<bool> offer_bare_repo_worktree_path(const git::Repository& repo, qv::config::UserConfig& config,
                                           std::string_view branch) {
  QV_TRY(auto bare, repo.config_value("core.bare"));
  // An unset core.bare counts as not bare.
  if (!bare || !git::parse_bool(*bare)) return false;
  QV_TRY(fs::path root, repo.worktree_root());
  auto dir_name = component_text(root.filename());
  if (!dir_name || !dir_name->starts_with('.')) return false;
  if (git::has_shown_hint(repo, kSkipHint)) return false;
  QV_TRY(qv::config::ProjectIdentity identity, repo.project_identifier());
  std::string template_text = qv::config_expansion::worktree_path_template_for(config, repo);
  // Without the repo variable the hidden directory name does not enter the path through it, so
  // such a template is left alone.
  if (!qv::config_expansion::template_references_var(template_text, "repo")) return false;

  // For /home/u/myproject/.git the parent is /home/u/myproject and the wrapper is myproject. The
  // comparison with root covers the filesystem root, whose parent path is itself.
  fs::path parent = root.parent_path();
  bool has_parent = !parent.empty() && parent != root;
  std::string location = path::format_path_for_display(has_parent ? parent : root);
  std::string wrapper = has_parent ? component_text(parent.filename()).value_or("project") : "project";
  if (wrapper.empty()) wrapper = "project";

  QV_TRY(fs::path current, qv::config_expansion::format_worktree_path(template_text, repo, branch));
  std::string current_text = path::format_path_for_display(current);
  if (has_parent) {
    fs::path grandparent = parent.parent_path();
    if (!grandparent.empty() && grandparent != parent) {
      // Shown relative to the wrapper's parent, so that it reads on the same footing as the
      // suggestion: /home/u/.git.fix becomes .git.fix. A path that would start with ".." keeps its
      // full form.
      fs::path relative = current.lexically_relative(grandparent);
      if (!relative.empty() && *relative.begin() != "..") current_text = relative.string();
    }
  }
  std::string suggested = wrapper + "/" + sanitize_branch(branch);
  std::string config_path = qv::config::user_config_path_for_display();

  output::eprintln(styling::warning_message("Bare repo at " + styling::bold(wrapper + "/" + *dir_name) +
                                            " — worktrees will be at " + styling::bold(current_text)));
  // Without a terminal nothing is recorded, so the advice appears again on the next run.
  if (!::isatty(STDIN_FILENO)) {
    output::eprintln(styling::hint_message("To place worktrees at " + styling::underline(suggested) + ", add to " +
                                           styling::underline(config_path) + ":"));
    output::eprintln(styling::highlighting::format_toml(fragment(identity.identifier)));
    return false;
  }
  output::eprintln("");
  QV_TRY(output::prompt::Answer answer,
         output::prompt::confirm_worktree_path_setup(suggested, config_path, identity.identifier,
                                                     kBareRepoWorktreePathTemplate));
  // A failed prompt has already returned, so it is not remembered as a refusal. If recording
  // fails, the error is dropped and the question may simply come up again.
  if (answer == output::prompt::Answer::Declined) {
    (void)git::record_hint_shown(repo, kSkipHint);
    return false;
  }
  QV_TRY(fs::path config_file, qv::config::require_user_config_path());
  // The confirmation follows the write, so a failed write returns its error without claiming
  // success.
  QV_TRY_VOID(config.set_project_worktree_path(identity.identifier, std::string(kBareRepoWorktreePathTemplate),
                                               config_file));
  report_worktree_path_set(location, config_path);
  return true;
}

}  // namespace qv::commands::switch_
