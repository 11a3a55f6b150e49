#pragma once
// Which entries of a source worktree `qv step copy-ignored` copies: what git ignores there,
// narrowed by `.worktreeinclude`, minus the configured excludes, version-control and tool
// state directories, and directories that hold other worktrees.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "ignore/matcher.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::step::copy_ignored {

struct IgnoredEntry {
  std::filesystem::path path;  // the source root joined with git's path, its trailing "/" removed
  bool is_dir = false;         // git listed a whole directory
  bool operator==(const IgnoredEntry&) const = default;
};

inline constexpr std::array<std::string_view, 9> BUILTIN_EXCLUDES = {
    ".bzr/", ".conductor/", ".entire/", ".hg/", ".jj/", ".pijul/", ".sl/", ".svn/", ".worktrees/"};

// The built-in excludes, then the project configuration's, then the user configuration's
// (global, then matching `[projects]` entries); each pattern once, at its first place.
Result<std::vector<std::string>> collect_excludes(const git::Repository& repo);

// The selected entries of the source worktree, in copy order.
Result<std::vector<IgnoredEntry>> list_ignored_files(const std::filesystem::path& source_root,
                                                     const std::string& label,
                                                     const std::vector<std::filesystem::path>& worktree_paths,
                                                     const std::vector<std::string>& excludes);

// One `git ls-files -z --ignored <exclude_arg> -o --directory` in the source root.
Result<std::vector<IgnoredEntry>> run_ls_files(const std::filesystem::path& source_root, const std::string& label,
                                               const std::string& exclude_arg);

// An include line with a "/" inside it ("config/local.env", "/build/cache/", "**/gen/out"),
// which git's listing of whole ignored directories would otherwise never reach.
bool is_path_pattern(std::string_view line);

// The entries that are no proper ancestor of another entry of the list, in list order.
std::vector<IgnoredEntry> leaf_entries(const std::vector<IgnoredEntry>& entries);

struct ExcludeFilter {
  std::vector<std::filesystem::path> other_worktrees;
  std::optional<ignore::Matcher> matcher;
  std::filesystem::path source_root;
};

// Builds the filter; "Invalid [step.copy-ignored].exclude pattern {}: {}" for a pattern the
// matcher refuses.
Result<ExcludeFilter> build_exclude_filter(const std::filesystem::path& source_root,
                                           const std::vector<std::filesystem::path>& worktree_paths,
                                           const std::vector<std::string>& excludes);

// Whether the entry is left out: an exclude pattern matches it (or a directory above it), it
// lies in a version-control directory, or it is a directory that holds another worktree or
// is a linked worktree itself (of any repository). Applied to git's entries and, while
// copying, to everything inside a wholly ignored directory.
bool is_excluded(const ExcludeFilter& filter, const std::filesystem::path& path, bool is_dir);

// Whether the directory's `.git` is a file naming "<git dir>/worktrees/<name>", the
// administration entry of a linked worktree.
bool names_worktree_admin_entry(const std::filesystem::path& dir);

// ".bzr", ".conductor", ".entire", ".hg", ".jj", ".pijul", ".sl", ".svn", ".worktrees".
bool is_builtin_excluded_name(std::string_view name);

// Equal component by component ("/a/b/" is "/a/b"), links not resolved.
bool same_worktree_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path below the root ("a/b"), or the whole path when it is not under the root.
std::filesystem::path relative_to_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace qv::commands::step::copy_ignored
