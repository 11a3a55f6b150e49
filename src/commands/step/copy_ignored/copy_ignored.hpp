#pragma once
// `qv step copy-ignored`: copies the git-ignored files of one worktree (the primary one by
// default) into another (the current one by default), as clones where the file system
// allows; existing files stay unless `--force`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "commands/step/copy_ignored/selection.hpp"
#include "copy/copy.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::copy_ignored {

Result<void> handle_copy_ignored(const cli::CopyIgnoredArgs& args);

// Copies the entries one after another (a directory's files in parallel), each to the same
// place under the destination root, leaving out what `filter` excludes inside directories;
// the first error ends it, what was copied stays.
Result<void> copy_entries(const std::vector<IgnoredEntry>& entries, const std::filesystem::path& source_root,
                          const std::filesystem::path& destination_root, bool force, copy::CopyStats& stats,
                          const ExcludeFilter* filter = nullptr);

// "Would copy 3 entries:" and the entries, one "path (file)" or "path (dir)" a line, in the
// gutter.
std::string format_entry_list(std::string_view verb, const std::vector<IgnoredEntry>& entries,
                              const std::filesystem::path& source_root);

// [{"path": …, "kind": "file" | "dir"}, …]; "path contains invalid UTF-8 characters" for a
// path that is not UTF-8.
Result<nlohmann::ordered_json> entries_to_json(const std::vector<IgnoredEntry>& entries,
                                       const std::filesystem::path& source_root);

// Appends "files", "bytes", "reflinked" and "written", each 0, to a JSON object.
void add_zero_counts(nlohmann::ordered_json& object);

}  // namespace qv::commands::step::copy_ignored
