/*
 * Runs prune over the recorded repositories in two passes, planning and then removing. Planning
 * fills one RepositoryPrune per recorded repository with its opened repository, gathered inputs,
 * plan or error; nothing is removed until the joint plan has been shown (or checked for JSON) and
 * confirmed. Removal then narrows each repository to its planned candidates and stores an outcome
 * beside the plan. Both passes end in the same closing step, which writes the JSON document and
 * turns failures in single repositories into one failure of the run.
 */
#include "commands/step/prune/all_repos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "commands/step/prune/gather.hpp"
#include "commands/step/prune/prune.hpp"
#include "config/records/user.hpp"
#include "config/loading/known_repositories.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "json/writer.hpp"
#include "output/json.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "trace/emit.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::prune {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// One recorded repository through the run.
struct RepositoryPrune {
  fs::path shown;  // its main worktree, or the git directory of a bare repository
  std::optional<git::Repository> repo;
  // Held by pointer so that the gathered data keeps its address even if this record is moved. It
  // must outlive whatever check_inputs returned for it.
  std::unique_ptr<Gathered> gathered;  // the checks' inputs point into it
  DryRunPlan plan;
  // Set when planning fails or the JSON report could not name the repository. Such a repository is
  // skipped by the removal pass.
  std::optional<Error> error;
  // Set only by the removal pass, and it may carry an error next to the entries already removed.
  std::optional<PruneOutcome> outcome;
  bool here = false;  // the repository the run stands in
};

// Where the run stands: the current repository's common git directory and worktree root.
struct Here {
  std::optional<git::Repository> repo;
  fs::path common_dir;
  fs::path root;
};

// A failure here is not an error of the run: it leaves `repo` empty, so no recorded repository
// counts as the current one and each is opened from its record. This covers a run started outside
// a repository.
Here locate_here() {
  Here here;
  auto repo = git::Repository::current();
  if (!repo) return here;
  auto root = repo->current_worktree().root_checked();
  if (!root) return here;
  // Canonical paths let plan_repository compare with plain equality despite symbolic links; when
  // that cannot be resolved, the path as given is used.
  here.common_dir = path::canonicalize(repo->git_common_dir()).value_or(repo->git_common_dir());
  here.root = path::canonicalize(*root).value_or(*root);
  here.repo = std::move(*repo);
  return here;
}

// Where a repository is shown: its main worktree, else (bare) its git directory.
fs::path shown_path(const git::Repository& repo, const fs::path& common_dir) {
  auto listed = git::list_worktrees(repo);
  // The first listed worktree is the main one. A failed or empty listing, or a bare first entry,
  // falls back to the git directory, and so does a main worktree whose directory is gone.
  if (!listed || (*listed)->empty() || (*listed)->front().bare) return common_dir;
  std::error_code ec;
  const fs::path& main = (*listed)->front().path;
  return fs::is_directory(main, ec) ? main : common_dir;
}

// The repository opened from where it is shown.
Result<git::Repository> open_recorded(const fs::path& common_dir, fs::path& shown) {
  // The first opening, at the git directory, serves to learn where the main worktree is. `shown`
  // is set before the second opening, so a failure there is reported under the main worktree's
  // path.
  QV_TRY(auto repo, git::Repository::at(common_dir));
  shown = shown_path(repo, common_dir);
  if (shown == common_dir) return repo;
  return git::Repository::at(shown);
}

// Opens, gathers and checks one repository; failures stay with it.
void plan_repository(RepositoryPrune& r, const fs::path& common_dir, Here& here, MinAge min_age) {
  fs::path canonical = path::canonicalize(common_dir).value_or(common_dir);
  // Starts as a present but empty path, and is replaced by the real root only for the repository
  // the run stands in. That differs from passing no value to gather.
  std::optional<fs::path> current_root = fs::path{};
  r.shown = common_dir;
  if (here.repo && canonical == here.common_dir) {
    // The repository opened by locate_here is handed over rather than opened again. The reset
    // makes the test above false for later records, so at most one record is marked as `here`.
    r.repo = std::move(here.repo);
    here.repo.reset();
    r.shown = shown_path(*r.repo, common_dir);
    r.here = true;
    current_root = here.root;
  } else {
    auto opened = open_recorded(common_dir, r.shown);
    if (!opened) {
      r.error = std::move(opened).error();
      return;
    }
    r.repo = std::move(*opened);
  }
  auto gathered = gather(*r.repo, min_age, current_root);
  if (!gathered) {
    r.error = std::move(gathered).error();
    return;
  }
  // The data must reach its final place before check_inputs is called on it, because the inputs
  // point into it.
  r.gathered = std::make_unique<Gathered>(std::move(*gathered));
  auto plan = check_integration_parallel(check_inputs(*r.repo, *r.gathered, min_age));
  if (!plan) {
    r.error = std::move(plan).error();
    return;
  }
  r.plan = std::move(*plan);
  sort_plan(r.plan.entries);
}

std::string shown_text(const RepositoryPrune& r) { return path::format_path_for_terminal(r.shown); }
std::string heading(const RepositoryPrune& r) { return styling::cyan_label(shown_text(r)); }

// Flattens the plans in repository order, so one question can sum up the removals of the whole
// run.
std::vector<PruneEntry> planned_entries(const std::vector<RepositoryPrune>& repos) {
  std::vector<PruneEntry> out;
  for (const auto& r : repos)
    for (const auto& p : r.plan.entries) out.push_back(p.entry);
  return out;
}

size_t repositories_with_entries(const std::vector<RepositoryPrune>& repos) {
  size_t n = 0;
  for (const auto& r : repos) n += r.plan.entries.empty() ? 0 : 1;
  return n;
}

// Each repository with something to show, under its heading: the plan on stdout for a dry
// run (stderr before the question), the too-young line and the failure on stderr.
void show_plan(const std::vector<RepositoryPrune>& repos, bool dry_run, const std::string& min_age,
               const std::function<void(const Error&)>& print_error) {
  // A dry run's plan is its result and goes to stdout; before a real run it is only a preview, so
  // it goes to stderr.
  auto line = [&](const std::string& text) { dry_run ? output::println(text) : output::eprintln(text); };
  for (const auto& r : repos) {
    auto young = too_young_line(r.plan.too_young, min_age);
    if (r.plan.entries.empty() && !young && !r.error) continue;
    // An error takes the place of the plan, and its heading goes to stderr even in a dry run, so
    // heading and message stay together.
    if (r.error) {
      output::eprintln(heading(r));
      print_error(*r.error);
      continue;
    }
    line(heading(r));
    for (const auto& p : r.plan.entries) line(plan_line(p));
    if (young) output::eprintln(*young);
  }
}

std::string in_repositories(size_t n) { return fmt::format("in {} {}", n, n == 1 ? "repository" : "repositories"); }

// One repository's member of the document: its plan (`planned`), or what its removal did.
Json member(const RepositoryPrune& r, bool planned) {
  Json item;
  item["repository"] = output::json::path_text(r.shown);
  if (planned)
    item["items"] = plan_json(r.plan.entries);
  else
    item["items"] = removed_json(r.outcome ? r.outcome->removed : std::vector<PruneEntry>{});
  // A planning error comes first, otherwise the removal's own error is used. The items are written
  // either way, so a repository that failed halfway still lists what it removed.
  const Error* error = r.error ? &*r.error : (r.outcome && r.outcome->error ? &*r.outcome->error : nullptr);
  // Messages can contain paths with bytes that are not UTF-8, which JSON text cannot hold, so they
  // are converted with loss. Without an error the member is null rather than absent.
  item["error"] = error ? Json(utils::utf8_lossy(error->full_message())) : Json(nullptr);
  return item;
}

Json document(const std::vector<RepositoryPrune>& repos, bool dry_run) {
  Json out = Json::array();
  for (const auto& r : repos) out.push_back(member(r, dry_run));
  // One member is pushed per repository in the same order, which is why index i can be used to
  // name the repository it came from.
  output::json::leave_out_unwritable(out, [&](size_t i) { return shown_text(repos[i]); });
  return out;
}

// A live run's report in JSON can say only what it can write: a repository whose member
// could not be written is not pruned, so that nothing goes unreported.
void keep_reportable(std::vector<RepositoryPrune>& repos) {
  for (auto& r : repos) {
    // The member is tried out with the plan, since the paths to be removed are known before the
    // removal. Repositories with an error or nothing planned have nothing to lose and are passed
    // over.
    if (r.error || r.plan.entries.empty() || output::json::writable(member(r, true))) continue;
    r.error = Error::msg(fmt::format("Not pruned: {}", qv::json::kInvalidPathText));
    // Clearing the entries keeps this repository out of the question's count and the removal loop;
    // the error set above makes the run fail at the end.
    r.plan.entries.clear();
  }
}

size_t failures(const std::vector<RepositoryPrune>& repos) {
  size_t n = 0;
  // The condition covers both kinds of error before the choice of 1 or 0, so a repository adds at
  // most one.
  for (const auto& r : repos) n += r.error || (r.outcome && r.outcome->error) ? 1 : 0;
  return n;
}

Result<void> finish(const std::vector<RepositoryPrune>& repos, bool dry_run, cli::OutputFormat format) {
  // The document is written before the failure is returned, so a failing run still reports what
  // happened in each repository.
  if (format == cli::OutputFormat::Json) QV_TRY_VOID(output::json::print_json(document(repos, dry_run)));
  if (size_t failed = failures(repos))
    return Error::msg(fmt::format("Pruning failed in {} of {} repositories", failed, repos.size()));
  return ok();
}

// Keeps only the candidates the plan showed: what was asked about is all that may go.
void keep_planned(RepositoryPrune& r) {
  // Plan entries refer to candidates by position in the gathered list. With four candidates and
  // planned positions 1 and 3, the new list holds those two at 0 and 1. The plan's indices no
  // longer fit afterwards, so this may run only once per repository.
  std::set<size_t> planned;
  for (const auto& p : r.plan.entries) planned.insert(p.entry.index);
  std::vector<PruneCandidate> kept;
  for (size_t i = 0; i < r.gathered->candidates.size(); ++i)
    if (planned.count(i)) kept.push_back(r.gathered->candidates[i]);
  r.gathered->candidates = std::move(kept);
}

}  // namespace

Result<void> handle_prune_all_repos(bool dry_run, bool yes, const std::string& min_age_text, bool foreground,
                                    cli::OutputFormat format, const std::function<void(const Error&)>& print_error) {
  // The age is parsed before anything is loaded or opened, so a mistyped duration fails at once.
  QV_TRY(MinAge min_age, parse_min_age(min_age_text));
  auto config = config::UserConfig::load();
  if (!config) return std::move(config).error().context("Failed to load config");
  QV_TRY(auto known, qv::config::read_known_repositories());
  bool json = format == cli::OutputFormat::Json;
  if (known.empty()) {
    if (json) return output::json::print_json(Json::array());
    output::eprintln(styling::info_message("No recorded repositories"));
    return ok();
  }

  Here here = locate_here();
  // Sized once and not grown afterwards, so the repositories inside keep their addresses while
  // inputs refer to them.
  std::vector<RepositoryPrune> repos(known.size());
  {
    trace::emit::SpanGuard span("prune-plan-all");
    for (size_t i = 0; i < known.size(); ++i) plan_repository(repos[i], known[i].common_dir, here, min_age);
  }
  // Must come before the entries are counted, so the question covers only what can be both removed
  // and reported.
  if (json && !dry_run) keep_reportable(repos);
  if (!json) show_plan(repos, dry_run, min_age_text, print_error);

  std::vector<PruneEntry> planned = planned_entries(repos);
  std::string where = in_repositories(repositories_with_entries(repos));
  if (planned.empty()) {
    bool any_too_young = std::any_of(repos.begin(), repos.end(), [](const auto& r) { return !r.plan.too_young.empty(); });
    // The general message is left out when some candidates were merely too young, as show_plan has
    // already said so for them.
    if (!json && !any_too_young) output::eprintln(styling::info_message("No merged worktrees to remove"));
    return finish(repos, dry_run, format);
  }
  if (dry_run) {
    if (!json)
      output::println(styling::hint_message(
          fmt::format("{} would be removed {} (dry run)", summarize_removals(planned), where)));
    return finish(repos, dry_run, format);
  }
  if (!yes) {
    QV_TRY(auto answer, output::prompt::confirm(fmt::format("Remove {} {}?", summarize_removals(planned), where),
                                                output::prompt::no_preview));
    if (answer != output::prompt::Answer::Accepted) {
      output::eprintln(styling::info_message("Prune cancelled"));
      return ok();
    }
  }

  for (auto& r : repos) {
    if (r.error || r.plan.entries.empty()) continue;
    keep_planned(r);
    if (!json) output::eprintln(heading(r));
    std::optional<fs::path> elsewhere;
    // Only a repository other than the current one passes its path, which the removal's messages
    // can use to point there.
    if (!r.here) elsewhere = r.shown;
    // The inputs are built anew because keep_planned replaced the candidate list after the
    // planning pass had used it.
    r.outcome = remove_prunable(*r.repo, *config, check_inputs(*r.repo, *r.gathered, min_age), yes, foreground,
                                min_age_text, elsewhere);
    if (!json) print_removal_summary(*r.outcome);
    print_approval_notes(*r.outcome);
    if (r.outcome->error) print_error(*r.outcome->error);
  }
  // Passing false makes the document list what was removed instead of what was planned.
  return finish(repos, false, format);
}

}  // namespace qv::commands::step::prune
