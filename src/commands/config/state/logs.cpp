/*
 * Lists, clears and analyses the log files kept below the git common directory. Listing walks the
 * directory once into three groups, sorts each, and turns the result into text sections or JSON
 * arrays. Clearing does its own walk, counting before it deletes. Both walks read directories
 * through list_real_dir, which takes a base and a list of path components, and both skip links.
 * The trace report is separate: it picks a text source, parses it and prints the analysis.
 */
#include "commands/config/state/logs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "app_error/render_style.hpp"
#include "commands/config/state/age.hpp"
#include "commands/config/state/entries.hpp"
#include "commands/config/state/page.hpp"
#include "commands/config/state/trace_file.hpp"
#include "git/remove.hpp"
#include "git/repository/branches.hpp"
#include "output/json.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "trace/profile.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Kind = DirEntry::Kind;

// Components below the git common directory, as list_real_dir takes them. They have to name the
// same place as repo.logs_dir(), because clear_log_files lists through one and deletes through the
// other.
const std::vector<std::string> kLogParts = {"qv", "logs"};

struct Listing {
  std::vector<LogFileEntry> command_log, hook_output, diagnostic;
};

// File names are bytes and need not be UTF-8, while JSON output requires it. The converted text is
// for showing and parsing, not for opening files.
std::string text_of(std::string_view bytes) { return utils::utf8_lossy(bytes); }

// `relative` is the path below the log directory. `parsed` stays empty here; collect_hook_output
// fills it in for hook output.
LogFileEntry entry_of(const git::Repository& repo, const std::string& relative, const DirEntry& e) {
  LogFileEntry out;
  out.file = text_of(relative);
  out.path = text_of(repo.logs_dir().string() + "/" + relative);
  out.size = e.size;
  out.modified_at = e.modified_at;
  return out;
}

// Newest first; equal times, and entries without one among themselves, by file.
void sort_entries(std::vector<LogFileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    // Entries with a time come before those without one: times 50, none and 70 end up as 70, 50,
    // none. Past this line both entries have a time or both lack it, so the next test needs to
    // look at just one of them.
    if (a.modified_at.has_value() != b.modified_at.has_value()) return a.modified_at.has_value();
    if (a.modified_at && *a.modified_at != *b.modified_at) return *a.modified_at > *b.modified_at;
    return a.file < b.file;
  });
}

// Every ".log" file below a real branch directory, as (relative path, entry).
Result<void> collect_hook_output(const git::Repository& repo, std::vector<std::string>& parts,
                                 const std::string& relative, std::vector<LogFileEntry>& out) {
  // `parts` and `relative` describe the same directory, the first for reading it and the second
  // for naming its files. They have to grow together. `parts` is one vector shared by the whole
  // recursion.
  QV_TRY(auto listed, list_real_dir(repo.git_common_dir(), parts));
  // A directory that gives no listing adds nothing and does not fail the walk.
  if (!listed) return {};
  for (const auto& e : *listed) {
    std::string rel = relative + "/" + e.name;
    if (e.kind == Kind::Directory) {
      parts.push_back(e.name);
      auto walked = collect_hook_output(repo, parts, rel, out);
      // The pop comes before the error check, so the caller gets its vector back unchanged even
      // when the inner walk failed.
      parts.pop_back();
      QV_TRY_VOID(std::move(walked));
    } else if (e.kind != Kind::Link && has_extension(e.name, "log")) {
      LogFileEntry entry = entry_of(repo, rel, e);
      // A file at an unexpected depth is still listed; it merely has no parsed fields, and its
      // JSON then lacks the branch, source, hook_type and name members.
      entry.parsed = parse_hook_log_path(entry.file);
      out.push_back(std::move(entry));
    }
  }
  return {};
}

// None when the log directory does not exist.
Result<std::optional<Listing>> list_logs(const git::Repository& repo) {
  QV_TRY(auto top, list_real_dir(repo.git_common_dir(), kLogParts));
  if (!top) return std::optional<Listing>();
  Listing listing;
  for (const auto& e : *top) {
    if (e.kind == Kind::Link) continue;
    if (e.kind == Kind::Directory) {
      // Each branch directory starts from a fresh copy of the base components, since the walk
      // changes the vector it is given.
      std::vector<std::string> parts = kLogParts;
      parts.push_back(e.name);
      QV_TRY_VOID(collect_hook_output(repo, parts, e.name, listing.hook_output));
      continue;
    }
    // A top-level file that fits neither test is left out of the listing.
    if (is_command_log_file(e.name))
      listing.command_log.push_back(entry_of(repo, e.name, e));
    else if (is_diagnostic_file(e.name))
      listing.diagnostic.push_back(entry_of(repo, e.name, e));
  }
  sort_entries(listing.command_log);
  sort_entries(listing.diagnostic);
  sort_entries(listing.hook_output);
  return std::optional<Listing>(std::move(listing));
}

// Division drops the remainder and K is the largest unit: 1023 gives "1023B", 1536 gives "1K" and
// 5242880 gives "5120K".
std::string size_text(uint64_t size) {
  return size < 1024 ? fmt::format("{}B", size) : fmt::format("{}K", size / 1024);
}

// A null pointer stands for a log directory that does not exist, an empty vector for a group
// without files. The reader sees the same "none" line under the heading for both.
void write_log_section(std::string& page, std::string_view title, const std::string& dir,
                       const std::vector<LogFileEntry>* entries) {
  write_dir_heading(page, title, dir);
  if (entries == nullptr || entries->empty()) return write_none(page);
  Rows rows;
  for (const auto& e : *entries)
    rows.push_back({cell(e.file), size_text(e.size), e.modified_at ? format_age(*e.modified_at) : "?"});
  write_table(page, {"File", "Size", "Age"}, rows);
}

Json entry_json(const LogFileEntry& e, const std::map<std::string, std::optional<std::string>>& branches) {
  Json j = Json::object();
  j["file"] = e.file;
  j["path"] = e.path;
  j["size"] = e.size;
  j["modified_at"] = e.modified_at ? Json(*e.modified_at) : Json(nullptr);
  if (e.parsed) {
    // The branch is null when no local branch maps to the directory name, for instance after the
    // branch was deleted, and also when several branches map to it.
    auto found = branches.find(e.parsed->branch_dir);
    j["branch"] = found != branches.end() && found->second ? Json(*found->second) : Json(nullptr);
    j["source"] = e.parsed->source;
    j["hook_type"] = e.parsed->hook_type ? Json(*e.parsed->hook_type) : Json(nullptr);
    j["name"] = e.parsed->name;
  }
  return j;
}

Json entries_json(const std::vector<LogFileEntry>& entries,
                  const std::map<std::string, std::optional<std::string>>& branches) {
  Json a = Json::array();
  for (const auto& e : entries) a.push_back(entry_json(e, branches));
  return a;
}

// The ".log" files anywhere below a real directory, links not followed.
Result<uint64_t> count_log_files_in(const fs::path& base, std::vector<std::string>& parts) {
  QV_TRY(auto listed, list_real_dir(base, parts));
  uint64_t n = 0;
  if (!listed) return n;
  for (const auto& e : *listed) {
    if (e.kind == Kind::Directory) {
      parts.push_back(e.name);
      auto inner = count_log_files_in(base, parts);
      // Popped before the result is examined, so that an error leaves `parts` as the caller passed
      // it.
      parts.pop_back();
      QV_TRY(uint64_t m, std::move(inner));
      n += m;
    } else if (e.kind != Kind::Link && has_extension(e.name, "log")) {
      ++n;
    }
  }
  return n;
}

// The two fixed names are spelled out because they do not end in ".log". The suffix test covers
// the remaining diagnostic files, such as trace.log and subprocess.log, and any other top-level
// ".log" file.
bool is_cleared_top_level_file(const std::string& name) {
  return name == "trace.jsonl" || name == "diagnostic.md" || is_command_log_file(name) || name.ends_with(".log");
}

}  // namespace

bool is_command_log_file(std::string_view name) { return name == "commands.jsonl" || name == "commands.jsonl.old"; }

// "internal-" has 9 characters and ".log" has 4, so 13 is the length of "internal-.log", the
// shortest name of that form.
bool is_diagnostic_file(std::string_view name) {
  return name == "trace.log" || name == "trace.jsonl" || name == "diagnostic.md" || name == "subprocess.log" ||
         (name.starts_with("internal-") && name.ends_with(".log") && name.size() >= 13);
}

// "topic/user/post-start/build.log" gives topic, user, post-start and build;
// "topic/internal/remove.log" gives topic, internal, no hook type and remove. Three components
// with another middle part give nothing.
std::optional<HookLogFields> parse_hook_log_path(std::string_view relative) {
  auto parts = utils::split(relative, '/');
  auto strip = [](std::string_view name) {
    // Only one suffix is removed, so "a.log.log" becomes "a.log". A name that is just ".log" is
    // kept, as it would otherwise become empty.
    if (name.size() > 4 && name.ends_with(".log")) name.remove_suffix(4);
    return std::string(name);
  };
  if (parts.size() == 4)
    return HookLogFields{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), strip(parts[3])};
  if (parts.size() == 3 && parts[1] == "internal")
    return HookLogFields{std::string(parts[0]), "internal", std::nullopt, strip(parts[2])};
  return std::nullopt;
}

// All three sections come from a single listing, so they show the same state of the directory.
// Without a log directory the headings still appear.
Result<void> render_log_sections(std::string& page, const git::Repository& repo) {
  QV_TRY(auto listing, list_logs(repo));
  std::string dir = path::format_path_for_display(repo.logs_dir());
  write_log_section(page, "COMMAND LOG", dir, listing ? &listing->command_log : nullptr);
  page += '\n';
  write_log_section(page, "HOOK OUTPUT", dir, listing ? &listing->hook_output : nullptr);
  page += '\n';
  write_log_section(page, "DIAGNOSTIC", dir, listing ? &listing->diagnostic : nullptr);
  return {};
}

Result<LogArrays> list_log_files(const git::Repository& repo) {
  QV_TRY(auto listing, list_logs(repo));
  if (!listing) return LogArrays{Json::array(), Json::array(), Json::array()};
  // Branch names are needed only to translate directory names back, so they are read after the log
  // directory is known to exist.
  QV_TRY(auto names, git::local_branch_names(repo));
  // A directory name that two branches share names neither.
  std::map<std::string, std::optional<std::string>> branches;
  for (const auto& name : names) {
    // The map goes from directory name to branch. emplace keeps an existing slot, so a second,
    // different branch with the same directory name finds the first one there and empties the
    // slot. A third finds it empty and leaves it so.
    auto [it, inserted] = branches.emplace(path::sanitize_for_filename(name), name);
    if (!inserted && it->second != name) it->second.reset();
  }
  return LogArrays{entries_json(listing->command_log, branches), entries_json(listing->hook_output, branches),
                   entries_json(listing->diagnostic, branches)};
}

Result<void> handle_logs_get(bool json) {
  QV_TRY(auto repo, git::Repository::current());
  if (json) {
    QV_TRY(LogArrays arrays, list_log_files(repo));
    Json out = Json::object();
    out["command_log"] = std::move(arrays.command_log);
    out["hook_output"] = std::move(arrays.hook_output);
    out["diagnostic"] = std::move(arrays.diagnostic);
    return output::json::print_json(out);
  }
  std::string page;
  // The page is complete before it is shown, so a failing listing prints an error and no partial
  // page.
  QV_TRY_VOID(render_log_sections(page, repo));
  return show_page(page);
}

// Deletes as it goes, so an error part way leaves the earlier removals done and returns no count.
Result<uint64_t> clear_log_files(const git::Repository& repo) {
  const fs::path& base = repo.git_common_dir();
  QV_TRY(auto top, list_real_dir(base, kLogParts));
  if (!top) return uint64_t{0};
  fs::path dir = repo.logs_dir();
  uint64_t removed = 0;
  for (const auto& e : *top) {
    if (e.kind == Kind::Link) continue;
    fs::path path = dir / e.name;
    if (e.kind == Kind::Directory) {
      std::vector<std::string> parts = kLogParts;
      parts.push_back(e.name);
      // The count has to come first, because the tree is gone afterwards. The whole directory is
      // removed but only ".log" files count: two logs and one text file add 2.
      QV_TRY(uint64_t n, count_log_files_in(base, parts));
      git::remove::RemovalProgress progress;
      QV_TRY_VOID(git::remove::remove_tree_with_progress(path, progress));
      removed += n;
      continue;
    }
    // Top-level files with other names, or with names that are not UTF-8, stay, and then the log
    // directory stays too.
    if (!utils::is_valid_utf8(e.name) || !is_cleared_top_level_file(e.name)) continue;
    if (::unlink(path.c_str()) != 0) {
      // A file that vanished between listing and unlink is already gone: it is neither an error
      // nor part of the count.
      if (errno == ENOENT) continue;
      return utils::os_error(errno);
    }
    ++removed;
  }
  // The directory is read again because skipped files may remain. The rmdir result is ignored: if
  // a new log appears after this check, rmdir refuses the non-empty directory and the log
  // survives.
  QV_TRY(auto after, list_real_dir(base, kLogParts));
  if (after && after->empty()) (void)::rmdir(dir.c_str());
  return removed;
}

Result<void> clear_logs_command(const git::Repository& repo) {
  QV_TRY(uint64_t n, clear_log_files(repo));
  if (!print_cleared(n, "log file", "log files")) print_info("No logs to clear");
  return {};
}

// The trace comes from the repository's default file, from stdin for "-", or from the given path.
// Only the first needs a repository. `label` names the source in messages and in the text report.
Result<void> logs_profile(const std::optional<fs::path>& trace_arg, bool json) {
  std::string text, label;
  if (!trace_arg) {
    auto repo = git::Repository::current();
    if (!repo)
      return Error::msg("Not inside a git repository, so there's no default " +
                        app_error::style::bold(".git/qv/logs/trace.jsonl") + " to read; pass a trace path or " +
                        app_error::style::bold("-") + " for stdin");
    fs::path file = repo->logs_dir() / "trace.jsonl";
    label = path::format_path_for_display(file);
    auto read = read_trace_file(file);
    // Any failure to read the default file becomes advice on capturing a trace. For a path the
    // user gave, the read error itself is returned.
    if (!read)
      return Error::msg("No trace at " + app_error::style::bold(label) + "; run a command with " +
                        app_error::style::bold("-vv") + " to capture one");
    text = std::move(*read);
  } else if (*trace_arg == "-") {
    label = "stdin";
    QV_TRY(text, utils::read_stdin_text().context("read trace from stdin"));
  } else {
    fs::path file = path::resolve_user_path(*trace_arg);
    if (file.is_relative()) {  // the label names the file wherever it is read
      std::error_code ec;
      fs::path absolute = fs::absolute(file, ec);
      if (!ec) file = std::move(absolute);
    }
    label = path::format_path_for_display(file);
    QV_TRY(text, read_trace_file(file));
  }
  auto records = trace::profile::parse_trace(text);
  // Text without a single trace record is reported as an error, so analyze is never called with an
  // empty list.
  if (records.empty())
    return Error::msg("No trace records in " + label + "; run a command with " + app_error::style::bold("-vv") +
                      " to capture a trace");
  auto report = trace::profile::analyze(records);
  if (json) return output::json::print_json(trace::profile::to_json(report));
  return show_page(trace::profile::render_report(report, label));
}

}  // namespace qv::commands::config::state
