#pragma once
// The repositories `qv list --all-repos` shows and where each one's list is read from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/listing/model/item.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list::all_repos {

// The recorded common git directories in display order: the current repository's first (also
// when the record does not hold it yet), then the record's order, each once.
std::vector<std::filesystem::path> section_order(const std::vector<std::filesystem::path>& recorded,
                                                 const std::optional<std::filesystem::path>& current);

// Where a repository's list is read from: the directory that holds a common dir named `.git`
// as its own `.git` (the main worktree), else the common dir itself (a bare repository).
std::filesystem::path list_directory(const std::filesystem::path& common_dir);

// One section: its repository, opened (the current one as the command found it), or why it
// could not be.
struct Section {
  std::filesystem::path common_dir;
  std::filesystem::path directory;  // `list_directory`, or the current repository's own
  std::string heading;              // the directory's display form, escaped for a terminal
  std::optional<git::Repository> repo;
  std::optional<std::string> url_template;  // the project's `[list] url`, once read
};

// The sections in display order, unopened but the current repository's.
std::vector<Section> plan_sections(const std::vector<std::filesystem::path>& recorded,
                                   const std::optional<git::Repository>& current);

// Opens a section's repository (the current one's handle as it is); fails when the directory
// no longer holds that repository.
Result<git::Repository> open_section(const Section& section);

// A section's repository is opened at its main worktree, which its list then takes for the
// current one: only the current repository's section has a current worktree.
void forget_current(std::vector<listing::model::ListItem>& items);

// "Cannot read repository <heading>: <reason>", the one line of a repository left out.
std::string unreadable_line(const Section& section, const Error& error);

}  // namespace qv::commands::list::all_repos
