/*
 * Asks git for the ignored entries of a worktree, narrows them by the include file if there is
 * one, and drops what the exclude filter rejects. With an include file up to three git listings
 * are made: what git ignores, what the include lines select, and what the lines with inner slashes
 * select alone; combine merges them. Paths are compared as text, which works because each listing
 * joins git's output to the same source root. The filter is also usable on its own, so that a copy
 * can apply it inside directories listed whole.
 */
#include "commands/step/copy_ignored/selection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/step/path_lists.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "config/loading/project_identity.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/command_error.hpp"
#include "styling/format.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/names.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::copy_ignored {

namespace fs = std::filesystem;

namespace {

using PathSet = std::unordered_set<std::string>;

// Adds each entry of `added` that `list` does not hold yet, in order.
// Calls `f` with each proper ancestor of the path, nearest first; stops when it returns true.
template <class F>
bool any_proper_ancestor(const fs::path& path, F&& f) {
  fs::path current = path;
  // For "/a/b" this calls `f` with "/a" and then "/", where the loop ends because the root has no
  // relative part. The path itself is not passed.
  while (current.has_relative_path()) {
    fs::path parent = current.parent_path();
    if (parent == current) break;
    if (f(parent)) return true;
    current = std::move(parent);
  }
  return false;
}

bool has_ancestor_in(const fs::path& path, const PathSet& set) {
  if (set.empty()) return false;
  return any_proper_ancestor(path, [&](const fs::path& a) { return set.count(a.string()) > 0; });
}

PathSet paths_of(const std::vector<IgnoredEntry>& entries) {
  PathSet out;
  for (const auto& e : entries) out.insert(e.path.string());
  return out;
}

// The include file of the source worktree: a regular file whose real path stays inside the
// worktree, of at most 16 MiB, valid UTF-8; none when there is none.
Result<std::optional<std::string>> read_include_file(const fs::path& file, const fs::path& root) {
  auto failed = [&](Error cause) {
    return std::move(cause).context(fmt::format("Failed to read {}", path::format_path_for_terminal(file)));
  };
  auto fd = utils::open_regular_file(file);
  if (!fd) {
    // A missing file and an empty one differ: without a file each ignored entry is a candidate,
    // while an empty file selects nothing.
    if (utils::io_kind(fd.error()) == utils::IoKind::NotFound) return std::optional<std::string>();
    return failed(std::move(fd).error());
  }
  // The check takes the open descriptor, and the text is read from that same descriptor, so
  // replacing the path in between does not change what is read.
  if (!utils::open_file_lies_inside(fd->get(), file, root))
    return failed(utils::io_error(utils::IoKind::InvalidInput, "leads outside the worktree"));
  auto text = utils::read_open_file(fd->get());
  if (!text) return failed(std::move(text).error());
  if (!utils::is_valid_utf8(*text))
    return failed(utils::io_error(utils::IoKind::InvalidData, "stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

// One listing of what the given exclude lines select, through a private copy of the lines:
// git never opens a file of the repository for them.
Result<std::vector<IgnoredEntry>> list_with_lines(const fs::path& source_root, const std::string& label,
                                                  std::string_view text) {
  // `dir` must stay in scope until run_ls_files returns, because git reads the file inside it.
  auto dir = utils::ScopedTempDir::create("qv-worktreeinclude-");
  if (!dir) return std::move(dir).error().context("Failed to create a temporary directory");
  fs::path file = dir->path() / "worktreeinclude";
  QV_TRY_VOID(utils::write_atomic(file, text, utils::AtLink::Replace).context("Failed to write include lines"));
  return run_ls_files(source_root, label, "--exclude-from=" + file.string());
}

// The lines git is given a second time, alone, so that it reaches inside ignored directories.
Result<std::vector<IgnoredEntry>> list_path_patterns(const fs::path& source_root, const std::string& label,
                                                     const std::vector<std::string_view>& lines) {
  // Negated lines are kept, in their place, since in gitignore rules a later line can undo an
  // earlier one. From "target/", "config/local.env" and "!config/keep/x" the last two remain;
  // "target/" is left to the full listing.
  std::string text;
  for (auto line : lines)
    if (is_path_pattern(line) || (!line.empty() && line.front() == '!')) text.append(line).append("\n");
  return list_with_lines(source_root, label, text);
}

// Combines the three listings (see the header's rule).
std::vector<IgnoredEntry> combine(const std::vector<IgnoredEntry>& ignored, const std::vector<IgnoredEntry>& included,
                                  const std::vector<IgnoredEntry>& by_path) {
  // `x` holds selected entries that lie below no ignored one. Say /r/build and /r/.env are
  // ignored, .env is selected, and the path listing gives /r/build/cache/x: the first loop takes
  // .env, the third takes cache/x. Had /r/build been selected too, it would be in `x`, the first
  // loop would take it whole and the third would skip cache/x. No two loops add the same path,
  // because leaf_entries leaves no entry above another in its list.
  auto a = leaf_entries(ignored), i = leaf_entries(included), n = leaf_entries(by_path);
  PathSet sa = paths_of(a);
  PathSet x;
  for (const auto& e : i)
    if (!has_ancestor_in(e.path, sa)) x.insert(e.path.string());

  std::vector<IgnoredEntry> out;
  for (const auto& e : i)
    if (sa.count(e.path.string())) out.push_back(e);  // ignored and selected as they are
  for (const auto& e : a)
    if (has_ancestor_in(e.path, x)) out.push_back(e);  // ignored, inside a selected directory
  for (const auto& e : n)
    if (has_ancestor_in(e.path, sa) && !has_ancestor_in(e.path, x)) out.push_back(e);  // inside an ignored one
  std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.path.native() < r.path.native(); });
  return out;
}

}  // namespace

bool same_worktree_path(const fs::path& a, const fs::path& b) { return is_at_or_under(a, b) && is_at_or_under(b, a); }

bool is_builtin_excluded_name(std::string_view name) {
  // The last character is cut without a look, so each entry of BUILTIN_EXCLUDES has to end in "/".
  for (auto pattern : BUILTIN_EXCLUDES)
    if (pattern.substr(0, pattern.size() - 1) == name) return true;
  return false;
}

// Compares whole components, so "/r/ab" is not under "/r/a". With root "/r", "/r/a/b" gives "a/b"
// and "/r" itself gives an empty path.
fs::path relative_to_root(const fs::path& path, const fs::path& root) {
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;
    if (pi == path.end() || *pi != *ri) return path;
  }
  fs::path out;
  for (; pi != path.end(); ++pi) out /= *pi;
  return out;
}

Result<std::vector<std::string>> collect_excludes(const git::Repository& repo) {
  std::vector<std::string> out(BUILTIN_EXCLUDES.begin(), BUILTIN_EXCLUDES.end());
  QV_TRY(auto project, git::project_config(repo));
  if (project && project->step.copy_ignored) out = utils::union_names(out, project->step.copy_ignored->exclude);
  std::optional<config::ProjectIdentity> identity;
  // A repository whose identifier cannot be found is no error here: the user configuration is then
  // asked without a project.
  if (auto id = repo.project_identifier()) identity = std::move(*id);
  out = utils::union_names(out, git::user_config(repo).copy_ignored_excludes(identity).value_or(std::vector<std::string>{}));
  return out;
}

Result<std::vector<IgnoredEntry>> run_ls_files(const fs::path& source_root, const std::string& label,
                                               const std::string& exclude_arg) {
  // With --directory git names a directory once in place of its files, and -z keeps names with
  // line breaks intact. An output of "build/" becomes the entry root/build with `is_dir` set,
  // ".env" a plain file.
  std::vector<std::string> args{"ls-files", "-z", "--ignored", exclude_arg, "-o", "--directory"};
  auto out = shell_exec::Cmd("git").args(args).current_dir(source_root).scrub_git_env().context(label).run();
  if (!out) return std::move(out).error().context("Failed to run git ls-files");
  if (!out->status.success()) return Error::of(errors::CommandError::from_output("git", args, *out));
  std::vector<IgnoredEntry> entries;
  for (auto& listed : parse_nul_separated_paths(out->stdout_bytes))
    entries.push_back({source_root / listed.path, listed.is_dir});
  return entries;
}

bool is_path_pattern(std::string_view line) {
  std::string_view s = utils::trim_unicode_end(line);
  if (s.empty() || s.front() == '!' || s.front() == '#') return false;
  if (s.front() == '/') s.remove_prefix(1);
  while (s.substr(0, 3) == "**/") s.remove_prefix(3);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return !s.empty() && s.find('/') != std::string_view::npos;
}

std::vector<IgnoredEntry> leaf_entries(const std::vector<IgnoredEntry>& entries) {
  PathSet ancestors;
  // The walk up stops at the first ancestor already in the set, since whoever added it also saw to
  // those above it. From build, build/x and .env, build is dropped as an ancestor of build/x.
  for (const auto& e : entries)
    any_proper_ancestor(e.path, [&](const fs::path& a) { return !ancestors.insert(a.string()).second; });
  std::vector<IgnoredEntry> out;
  for (const auto& e : entries)
    if (!ancestors.count(e.path.string())) out.push_back(e);
  return out;
}

Result<ExcludeFilter> build_exclude_filter(const fs::path& source_root, const std::vector<fs::path>& worktree_paths,
                                           const std::vector<std::string>& excludes) {
  ExcludeFilter filter;
  filter.source_root = source_root;
  // The source and the worktrees above it are left out, as they cannot lie inside one of its
  // directories. For source /r/a and worktrees /r, /r/a and /r/a/sub, only /r/a/sub is kept.
  for (const auto& w : worktree_paths)
    if (!same_worktree_path(w, source_root) && !is_at_or_under(source_root, w)) filter.other_worktrees.push_back(w);
  if (!excludes.empty()) {
    ignore::Matcher matcher;
    for (const auto& pattern : excludes)
      if (auto added = matcher.add_line(pattern); !added)
        return Error::msg(fmt::format("Invalid [step.copy-ignored].exclude pattern {}: {}", pattern,
                                      added.error().full_message()));
    filter.matcher = std::move(matcher);
  }
  return filter;
}

bool names_worktree_admin_entry(const fs::path& dir) {
  struct stat st {};
  // A `.git` that is a directory or a link ends the test here, so an ordinary nested repository is
  // not taken for a linked worktree.
  if (::lstat((dir / ".git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = utils::read_regular_file(dir / ".git", utils::Links::Refuse, 64 * 1024);
  if (!text || !text->starts_with("gitdir:")) return false;
  // Seven is the length of "gitdir:". "gitdir: /r/.git/worktrees/fix" has "worktrees" as the
  // parent's name and passes; a submodule's "../.git/modules/lib" has "modules" and does not.
  std::string_view named = utils::trim(std::string_view(*text).substr(7));
  // "<git dir>/worktrees/<name>": the administration entry of a linked worktree.
  fs::path admin = fs::path(std::string(named)).lexically_normal();
  // A path ending in "/" has an empty filename; taking the parent once removes just that slash.
  if (admin.filename().empty()) admin = admin.parent_path();
  return admin.parent_path().filename() == "worktrees";
}

bool is_excluded(const ExcludeFilter& filter, const fs::path& path, bool is_dir) {
  // Tests use the path below the source root, so a source that itself lives under ".worktrees"
  // does not have everything in it excluded.
  fs::path relative = relative_to_root(path, filter.source_root);
  // A pattern that ignores a directory also excludes what lies below it, as in gitignore.
  if (filter.matcher && filter.matcher->is_ignored(relative.generic_string(), is_dir)) return true;
  // Built-in names are tested apart from the matcher, so no configured pattern can bring them
  // back. Names above the entry count for files too; its own name counts only for a directory.
  for (const auto& component : relative.parent_path())
    if (is_builtin_excluded_name(component.native())) return true;
  if (!is_dir) return false;
  if (is_builtin_excluded_name(relative.filename().native())) return true;
  if (std::any_of(filter.other_worktrees.begin(), filter.other_worktrees.end(),
                  [&](const fs::path& w) { return is_at_or_under(w, path); }))
    return true;
  return names_worktree_admin_entry(path);
}

Result<std::vector<IgnoredEntry>> list_ignored_files(const fs::path& source_root, const std::string& label,
                                                     const std::vector<fs::path>& worktree_paths,
                                                     const std::vector<std::string>& excludes) {
  QV_TRY(auto ignored, run_ls_files(source_root, label, "--exclude-standard"));
  QV_TRY(auto include_text, read_include_file(source_root / ".worktreeinclude", source_root));
  std::vector<IgnoredEntry> candidates;
  if (!include_text) {
    candidates = std::move(ignored);
  } else {
    QV_TRY(auto included, list_with_lines(source_root, label, *include_text));
    std::string_view text = *include_text;
    // Otherwise the first line would begin with the byte order mark, and a "#", "!" or "/" after
    // it would go unseen.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines = styling::format::split_lines(text);
    std::vector<IgnoredEntry> by_path;
    if (std::any_of(lines.begin(), lines.end(), [](auto l) { return is_path_pattern(l); })) {
      QV_TRY(auto listed, list_path_patterns(source_root, label, lines));
      by_path = std::move(listed);
    }
    candidates = combine(ignored, included, by_path);
  }
  // The excludes come after the include file and so win over it.
  QV_TRY(ExcludeFilter filter, build_exclude_filter(source_root, worktree_paths, excludes));
  std::vector<IgnoredEntry> out;
  for (auto& e : candidates)
    if (!is_excluded(filter, e.path, e.is_dir)) out.push_back(std::move(e));
  return out;
}

}  // namespace qv::commands::step::copy_ignored
