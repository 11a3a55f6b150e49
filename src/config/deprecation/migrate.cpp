/*
 * Rewrites deprecated settings in a parsed document and reports them. All entry points end in
 * migrate_document, which runs the steps and collects change records; the callers differ in
 * whether approvals are dropped, what happens to unparsable text and whether anything is reported.
 * check_and_migrate parses and hands over to check_and_migrate_document, which registers the file
 * and may print through report. The set of registered files is guarded by a mutex, and the flag
 * for the details hint is atomic.
 */
#include "config/deprecation/migrate.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "config/deprecation/migrations.hpp"
#include "config/deprecation/notices.hpp"
#include "config/deprecation/template_vars.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "utils/abort.hpp"
#include "utils/test_reset.hpp"

namespace qv::config::deprecation {

namespace fs = std::filesystem;

sync::ProcessCell<bool> CONFIG_WARNINGS_SUPPRESSED;

bool config_warnings_suppressed() { return CONFIG_WARNINGS_SUPPRESSED.is_set(); }

namespace {

// Files whose deprecations this process has registered (canonical path, else as given).
std::mutex g_tracker_mutex;
std::set<fs::path> DEPRECATION_TRACKER;
// The details hint has been printed.
std::atomic<bool> UPDATE_HINT_SHOWN{false};

// Clears the file set and the hint flag together, so after a reset both notices and hint can
// appear again.
[[maybe_unused]] const bool g_migrate_reset_registered = utils::on_reset_for_tests([] {
  std::lock_guard lock(g_tracker_mutex);
  DEPRECATION_TRACKER.clear();
  UPDATE_HINT_SHOWN = false;
});

template <class T>
void append(std::vector<DeprecationChange>& into, T&& from) {
  into.insert(into.end(), from.begin(), from.end());
}

// True the first time `path` is registered.
bool register_file(const fs::path& path) {
  // The path is resolved before the lock is taken, which keeps file system access outside it.
  fs::path key = path::canonicalize(path).value_or(path);
  std::lock_guard lock(g_tracker_mutex);
  return DEPRECATION_TRACKER.insert(std::move(key)).second;
}

void report(const DeprecationInfo& info) {
  std::string hint;
  // A system file gets its own hint each time and leaves the flag alone, so a later user or
  // project file can still show the details hint. exchange returns the old value, so only one of
  // several threads sees false.
  if (info.kind == ConfigFileKind::System) hint = system_file_hint(info.path);
  else if (!UPDATE_HINT_SHOWN.exchange(true)) hint = details_hint();
  // One write for the notices, so another thread's lines cannot land among them.
  output::eprint(print_deprecation_notices(info));
  if (!hint.empty()) output::eprint(hint);
  (void)output::flush_stderr();
}

}  // namespace

bool migrate_document(toml::Document& doc, bool include_approvals, std::vector<DeprecationChange>& changes,
                      bool entry_hooks) {
  // The vector may already hold records from the caller, so the result is judged by growth, not by
  // emptiness.
  size_t before = changes.size();
  append(changes, migrate_template_variables(doc));
  append(changes, migrate_commit_generation_section(doc));
  if (include_approvals) append(changes, migrate_approved_commands(doc));
  append(changes, migrate_select_section(doc));
  // Renamed hooks leave no record, so they are tracked apart: with two records before and two
  // after, a rename still makes the result true.
  bool hooks_renamed = migrate_hook_names(doc, entry_hooks);
  append(changes, migrate_ci_section(doc));
  append(changes, migrate_inverted_flag(doc, "merge", "no-ff", "ff", DeprecationChange{DeprecationChange::MergeNoFf{}}));
  append(changes, migrate_inverted_flag(doc, "switch", "no-cd", "cd", DeprecationChange{DeprecationChange::SwitchNoCd{}}));
  append(changes, migrate_list_task_timeout(doc));
  return hooks_renamed || changes.size() != before;
}

// The document must have been parsed from this same text, because the text is what comes back when
// no migration applies.
std::string apply_migrations(std::string_view text, toml::Document doc) {
  std::vector<DeprecationChange> discarded;
  if (!migrate_document(doc, false, discarded)) return std::string(text);
  return doc.text();
}

std::string migrate_content(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return std::string(text);
  return apply_migrations(text, std::move(doc).value());
}

std::string compute_migrated_content(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc)
    utils::abort_with(
        "compute_migrated_content called with content that failed TOML parse; callers must funnel through "
        "check_and_migrate first");
  // Unlike apply_migrations, this also drops the approved-commands lists; the records serve only
  // to detect a change.
  std::vector<DeprecationChange> changes;
  if (!migrate_document(*doc, true, changes)) return std::string(text);
  return doc->text();
}

Result<std::optional<DeprecationInfo>> check_and_migrate_document(const fs::path& path, toml::Document& doc,
                                                                  bool track, ConfigFileKind kind,
                                                                  const MainWorktreeLookup& main_worktree, bool emit,
                                                                  bool entry_hooks) {
  // Detection with the approvals, application without them. Where there are none to drop,
  // both passes do the same, so one pass on the document itself serves as both; otherwise
  // the detection runs on one copy.
  std::vector<DeprecationChange> changes;
  if (!has_approved_commands(doc)) {
    if (!migrate_document(doc, true, changes, entry_hooks)) return std::optional<DeprecationInfo>();
  } else {
    // The copy loses its approvals and supplies the records, while the caller's document keeps its
    // lists.
    toml::Document copy = doc;
    if (!migrate_document(copy, true, changes, entry_hooks)) return std::optional<DeprecationInfo>();
    // The second pass would repeat records the first already gave, so they are thrown away.
    std::vector<DeprecationChange> discarded;
    (void)migrate_document(doc, false, discarded, entry_hooks);
  }
  // Reached with no records when only hook names changed: the document is rewritten, but there is
  // nothing to report.
  if (changes.empty()) return std::optional<DeprecationInfo>();
  DeprecationInfo info{path, std::move(changes), std::nullopt, kind};
  // An untracked check neither registers nor prints. The lookup may be empty, and if it fails the
  // worktree path stays unset.
  if (!track) {
    if (main_worktree)
      if (auto root = main_worktree()) info.main_worktree_path = std::move(*root);
  } else if (register_file(path) && emit && !config_warnings_suppressed()) {
    // Registration is the first test in the condition, so a file checked with emit off or warnings
    // suppressed is registered too, and later checks of it print nothing.
    report(info);
  }
  return std::optional<DeprecationInfo>(std::move(info));
}

Result<MigratedConfig> check_and_migrate(const fs::path& path, std::string_view content, bool track,
                                         ConfigFileKind kind, const MainWorktreeLookup& main_worktree, bool emit) {
  auto parsed = toml::parse(std::string(content));
  if (!parsed) return MigratedConfig{std::string(content), std::nullopt};
  QV_TRY(auto deprecations, check_and_migrate_document(path, *parsed, track, kind, main_worktree, emit));
  // The text is taken after the call above, which migrated the parsed document in place.
  return MigratedConfig{parsed->text(), std::move(deprecations)};
}

}  // namespace qv::config::deprecation
