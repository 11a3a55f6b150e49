/*
 * Resolves a source and a destination worktree, lists the ignored entries to take, and copies them
 * or reports what would be copied. The endings that copy nothing have a text form and a JSON form,
 * the latter built from the same head as the document of a real copy. The excludes collected at
 * the start serve twice: for the listing, and again as a filter on the contents of whole
 * directories while these are copied. Counts gather in the state shared with the progress display
 * and are read once copying ends.
 */
#include "commands/step/copy_ignored/copy_ignored.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/step/path_lists.hpp"
#include "git/recover.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "progress/format.hpp"
#include "progress/progress.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/abort.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::copy_ignored {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string shown_relative(const fs::path& relative) {
  return path::format_path_for_terminal(relative);
}

// ordered_json keeps the order in which keys are added, so callers append theirs after these. No
// value for `dry_run` leaves the key out altogether. A path that cannot be turned into JSON fails
// the whole document.
Result<Json> document_head(std::string_view outcome, std::optional<bool> dry_run, const fs::path& from,
                           const fs::path& to) {
  Json doc = Json::object();
  doc["outcome"] = outcome;
  if (dry_run) doc["dry_run"] = *dry_run;
  QV_TRY(doc["from"], path_to_json(from));
  QV_TRY(doc["to"], path_to_json(to));
  return doc;
}

struct Source {
  fs::path root;
  std::string label;
};

// Without a name the primary worktree is the source, and having none is an error, not an empty
// copy. The label is the branch that was found, or one made from the path when there is none.
Result<Source> resolve_source(const git::Repository& repo, const std::optional<std::string>& from) {
  if (from) {
    QV_TRY(auto found, git::resolve_worktree_or_branch(repo, *from));
    return Source{found.first, found.second.value_or(path::name_label(found.first))};
  }
  QV_TRY(auto primary, git::primary_worktree(repo));
  if (!primary) return Error::msg("No primary worktree found (bare repo with no default branch worktree)");
  return Source{*primary, path::name_label(*primary)};
}

// Text and JSON of the endings that copy nothing.
Result<void> end_without_copy(const cli::CopyIgnoredArgs& args, const Source& source, const fs::path& destination,
                              std::optional<std::string_view> reason) {
  // A dry run says "planned" and has no counts; a real run says "copied" with four zeros, so its
  // keys match those of a copy that did take files.
  QV_TRY(Json doc, document_head(args.dry_run ? "planned" : "copied", args.dry_run, source.root, destination));
  if (reason) doc["reason"] = *reason;
  doc["entries"] = Json::array();
  if (!args.dry_run) add_zero_counts(doc);
  return output::json::print_json(doc);
}

}  // namespace

void add_zero_counts(Json& object) {
  if (!object.is_object()) utils::abort_with("add_zero_counts needs a JSON object");
  // Keep these keys and their order the same as what handle_copy_ignored writes after a real copy.
  for (const char* key : {"files", "bytes", "reflinked", "written"}) object[key] = 0;
}

Result<Json> entries_to_json(const std::vector<IgnoredEntry>& entries, const fs::path& source_root) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json item = Json::object();
    QV_TRY(item["path"], path_to_json(relative_to_root(e.path, source_root)));
    item["kind"] = e.is_dir ? "dir" : "file";
    out.push_back(std::move(item));
  }
  return out;
}

std::string format_entry_list(std::string_view verb, const std::vector<IgnoredEntry>& entries,
                              const fs::path& source_root) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const auto& e : entries)
    lines.push_back(
        fmt::format("{} ({})", shown_relative(relative_to_root(e.path, source_root)), e.is_dir ? "dir" : "file"));
  return fmt::format("{} {} {}:\n{}", verb, lines.size(), lines.size() == 1 ? "entry" : "entries",
                     styling::format::format_with_gutter(utils::join(lines, "\n")));
}

// Single files are copied without asking the filter, since list_ignored_files has already applied
// it to each entry. Directories need it because git names them whole, so their contents have not
// been checked yet. Both ways add to the same `stats`.
Result<void> copy_entries(const std::vector<IgnoredEntry>& entries, const fs::path& source_root,
                          const fs::path& destination_root, bool force, copy::CopyStats& stats,
                          const ExcludeFilter* filter) {
  copy::ExcludeFn exclude;
  if (filter) exclude = [filter](const fs::path& source, bool is_dir) { return is_excluded(*filter, source, is_dir); };
  for (const auto& e : entries) {
    fs::path relative = relative_to_root(e.path, source_root);
    fs::path destination = destination_root / relative;
    if (e.is_dir) {
      auto copied = copy::copy_paths(e.path, destination, destination_root, force, stats, filter ? &exclude : nullptr);
      if (!copied)
        return std::move(copied).error().context(fmt::format("copying directory {}", shown_relative(relative)));
      continue;
    }
    QV_TRY(copy::CopyOutcome outcome, copy::copy_entry(e.path, destination, destination_root, force));
    copy::record_outcome(stats, outcome);
    struct stat st {};
    // A skip is normal when something already stands at the destination, and stays silent. A skip
    // with nothing there means the source changed after it was listed, so the user is told. lstat
    // does not follow links: a dangling link at the destination counts as present.
    if (outcome.kind == copy::CopyOutcome::Kind::Skipped && ::lstat(destination.c_str(), &st) != 0)
      output::eprintln(styling::warning_message(
          fmt::format("Could not copy {}: it is no longer the file that was listed", shown_relative(relative))));
  }
  return ok();
}

Result<void> handle_copy_ignored(const cli::CopyIgnoredArgs& args) {
  bool json = args.format == cli::OutputFormat::Json;
  QV_TRY(git::Repository repo, git::recover::current_or_recovered());
  QV_TRY(std::vector<std::string> excludes, collect_excludes(repo));
  QV_TRY(Source source, resolve_source(repo, args.from));
  QV_TRY(auto destination_found, git::resolve_worktree_or_branch(repo, args.to.value_or("@")));
  fs::path destination = destination_found.first;

  // Decided before anything is listed, as there is nothing to copy. This document has no dry_run
  // key, even under --dry-run.
  if (same_worktree_path(source.root, destination)) {
    if (!json) {
      output::eprintln(styling::info_message("Source and destination are the same worktree"));
      return ok();
    }
    QV_TRY(Json doc, document_head("same_worktree", std::nullopt, source.root, destination));
    doc["entries"] = Json::array();
    add_zero_counts(doc);
    return output::json::print_json(doc);
  }

  QV_TRY(const std::vector<git::WorktreeInfo>* listed, git::list_worktrees(repo));
  std::vector<fs::path> worktree_paths;
  for (const auto& w : *listed) worktree_paths.push_back(w.path);

  if (args.require_include && !utils::has_metadata(source.root / ".worktreeinclude")) {
    if (json) return end_without_copy(args, source, destination, "require-include-no-worktreeinclude");
    output::eprintln(styling::info_message(fmt::format("Nothing copied — {} was passed but no {} exists",
                                                       styling::bold("--require-include"),
                                                       styling::bold(".worktreeinclude"))));
    output::eprintln(styling::hint_message(fmt::format("Add a {} to select files, or drop {} to copy everything",
                                                       styling::underline(".worktreeinclude"),
                                                       styling::underline("--require-include"))));
    return ok();
  }

  QV_TRY(auto entries, list_ignored_files(source.root, source.label, worktree_paths, excludes));
  if (entries.empty()) {
    if (json) return end_without_copy(args, source, destination, std::nullopt);
    output::eprintln(styling::info_message("No matching files to copy"));
    return ok();
  }

  // In text mode the list is the result of a dry run and goes through println, while the handler's
  // other messages use eprintln.
  if (args.dry_run) {
    if (!json) {
      output::println(styling::info_message(format_entry_list("Would copy", entries, source.root)));
      return ok();
    }
    QV_TRY(Json doc, document_head("planned", true, source.root, destination));
    QV_TRY(doc["entries"], entries_to_json(entries, source.root));
    return output::json::print_json(doc);
  }

  // A disabled progress object still provides state(), so counting works the same with no display.
  // At verbosity 1 or more the list of entries takes the place of the display; JSON output has
  // neither.
  progress::CopyProgress progress = progress::CopyProgress::disabled();
  if (!json && logging::verbosity() >= 1) {
    output::eprintln(styling::info_message(format_entry_list("Copying", entries, source.root)));
  } else if (!json) {
    progress = progress::CopyProgress::start("Copying");
  }
  auto stats = progress.state();
  // The filter that list_ignored_files built was local to it, so the same inputs build one again
  // here.
  QV_TRY(ExcludeFilter filter, build_exclude_filter(source.root, worktree_paths, excludes));
  // The result is held back so that the counts are read and the display is stopped even when a
  // copy fails.
  Result<void> copied = copy_entries(entries, source.root, destination, args.force, *stats, &filter);
  uint64_t files = stats->files.load(), bytes = stats->bytes.load();
  uint64_t reflinked = stats->reflinked.load(), written = stats->copied.load();
  progress.stop();

  if (!json) {
    QV_TRY_VOID(std::move(copied));
    output::eprintln(
        styling::success_message(fmt::format("Copied {} {} · {}", files, files == 1 ? "file" : "files",
                                             progress::format_bytes(bytes))) +
        progress::format_reflink_summary(reflinked, written));
    return ok();
  }
  QV_TRY(Json doc, document_head("copied", false, source.root, destination));
  QV_TRY(doc["entries"], entries_to_json(entries, source.root));
  doc["files"] = files;
  doc["bytes"] = bytes;
  doc["reflinked"] = reflinked;
  doc["written"] = written;
  // Printed before the copy's result is returned, so a reader still gets the counts after a
  // failure. The entries are those selected, not those finished.
  QV_TRY_VOID(output::json::print_json(doc));
  return copied;
}

}  // namespace qv::commands::step::copy_ignored
