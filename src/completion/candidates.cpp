/*
 * Turns branches, aliases and hook commands into completion candidates. Each completer first gives
 * nothing for a word that begins with a dash, then opens the repository and reads what it needs; a
 * failed read shortens the answer instead of raising an error. The hook completer takes the hook
 * type from the thread's completion context, and the branch completer consults that context when
 * it must stay silent during creation, so the context has to be set before either runs.
 */
#include "completion/candidates.hpp"

#include <optional>
#include <thread>

#include "completion/context.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "utils/age.hpp"
#include "utils/text.hpp"

namespace qv::completion {
namespace {

// A word that is not valid UTF-8 does not count as an option, even when it begins with a dash.
bool is_option_word(std::string_view word) {
  return !word.empty() && word.front() == '-' && utils::is_valid_utf8(word);
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<git::Repository> open_repository() {
  auto repo = git::Repository::current();
  if (!repo) return std::nullopt;
  return std::move(*repo);
}

// A word such as origin/fe: the local branches of that prefix, then the remote-tracking
// ones that no local branch of either name hides. Nothing when no remote prefixes the word.
std::optional<std::vector<Candidate>> remote_prefix_candidates(const git::Repository& repo, std::string_view word) {
  bool prefixed = false;
  for (const auto& [name, url] : git::remotes(repo))
    if (starts_with(word, name + "/")) prefixed = true;
  if (!prefixed) return std::nullopt;
  std::vector<git::LocalBranch> local;
  std::vector<git::RemoteBranch> remote;
  {
    // The two listings run in parallel. Each thread writes just its own vector, and both jthreads
    // join at the end of this block, so the vectors are complete when they are read below. A
    // listing that fails leaves its vector empty.
    std::jthread local_thread([&] {
      if (auto l = git::list_local_branches(repo)) local = std::move(*l);
    });
    std::jthread remote_thread([&] {
      if (auto r = git::list_remote_branches(repo)) remote = std::move(*r);
    });
  }
  std::vector<Candidate> out;
  for (const auto& b : local)
    if (starts_with(b.name, word)) out.push_back({b.name, "/ " + utils::format_signed_age(b.committer_time)});
  auto is_local = [&](std::string_view name) {
    for (const auto& b : local)
      if (b.name == name) return true;
    return false;
  };
  // Either name can hide a remote branch: with short_name origin/fe and branch fe, a local branch
  // called fe is enough to drop it.
  for (const auto& r : remote)
    if (starts_with(r.short_name, word) && !is_local(r.short_name) && !is_local(r.branch))
      out.push_back({r.short_name, "⇣ " + utils::format_signed_age(r.committer_time)});
  return out;
}

// Gives nothing both when the project configuration fails to load and when there is none.
std::optional<config::HooksConfig> project_hooks(const git::Repository& repo) {
  auto project = git::project_config(repo);
  if (!project || !*project) return std::nullopt;
  return (*project)->hooks;
}

// Commands without a name are skipped, as there is nothing to offer for them. With a scope, the
// candidate is a label built from scope and name, to match a word typed with that scope.
void add_named_commands(const std::optional<config::CommandConfig>& body, std::optional<std::string_view> scope,
                        std::vector<Candidate>& out) {
  if (!body) return;
  for (const auto& step : body->steps)
    for (const auto& command : step.commands())
      if (command.name)
        out.push_back({scope ? utils::scoped_label(*scope, *command.name) : *command.name, ""});
}

}  // namespace

std::vector<Candidate> BranchCompleter::complete(std::string_view word) const {
  if (is_option_word(word)) return {};
  if (suppress_when_creating && words_request_creation()) return {};
  auto repo = open_repository();
  if (!repo) return {};
  if (remote_prefix && utils::is_valid_utf8(word) && word.find('/') != std::string_view::npos)
    if (auto prefixed = remote_prefix_candidates(*repo, word)) return *prefixed;

  bool restricted = local_only || worktrees_only;
  auto records = git::branch_candidates(*repo, !restricted);
  if (!records || records->empty()) return {};
  // Above 100 records in total the remote branches are left out: 100 records keep them, 101 drop
  // them. The limit does not touch the other kinds.
  bool drop_remote = restricted || records->size() > 100;
  std::vector<Candidate> out;
  for (const auto& b : *records) {
    using Kind = git::BranchCandidate::Kind;
    if (b.kind == Kind::Remote && drop_remote) continue;
    if (worktrees_only && b.kind != Kind::Worktree) continue;
    std::string age = utils::format_signed_age(b.time);
    switch (b.kind) {
      case Kind::Worktree: out.push_back({b.name, "+ " + age}); break;
      case Kind::Local: out.push_back({b.name, "/ " + age}); break;
      case Kind::Remote: out.push_back({b.name, "⇣ " + age + " " + utils::join(b.remotes, ", ")}); break;
    }
  }
  return out;
}

git::AliasTable load_completion_context() {
  auto user = config::UserConfig::load();
  if (!user) return {};
  auto repo = open_repository();
  // A project configuration that fails to load counts as none, so the user's aliases are still
  // offered.
  std::optional<config::ProjectConfig> project;
  if (repo)
    if (auto p = git::project_config(*repo); p && *p) project = **p;
  return git::load_aliases(repo ? &*repo : nullptr, *user, project ? &*project : nullptr);
}

std::vector<Candidate> complete_alias_names(std::string_view word) {
  if (is_option_word(word)) return {};
  std::vector<Candidate> out;
  for (const auto& [name, entry] : load_completion_context()) out.push_back({name, ""});
  return out;
}

std::vector<Candidate> complete_hook_command_names(std::string_view word) {
  if (is_option_word(word)) return {};
  const CompletionContext* context = completion_context();
  if (context == nullptr || !context->hook_type) return {};
  // A typed scope switches the other side off: "project:" skips the user's hooks and "user:" skips
  // the project's. A word with neither prefix, or one that is not valid UTF-8, searches both sides
  // and leaves the names without a scope.
  bool valid = utils::is_valid_utf8(word);
  bool user_side = !(valid && starts_with(word, "project:"));
  bool project_side = !(valid && starts_with(word, "user:"));
  std::optional<std::string_view> scope;
  if (valid && starts_with(word, "user:")) scope = "user";
  if (valid && starts_with(word, "project:")) scope = "project";

  auto repo = open_repository();
  std::optional<config::ProjectIdentity> identity = git::project_identity_of(repo ? &*repo : nullptr);
  std::vector<Candidate> out;
  if (user_side)
    if (auto user = config::UserConfig::load())
      add_named_commands(user->effective_hooks(identity).get(*context->hook_type), scope, out);
  if (project_side && repo)
    if (auto hooks = project_hooks(*repo)) add_named_commands(hooks->get(*context->hook_type), scope, out);
  return out;
}

}  // namespace qv::completion
