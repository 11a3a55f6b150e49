#pragma once
// One refresh of a watched list: the list's own collection run again on a fresh repository
// handle (so that no fact cached by the last run is reused), for the table or for JSON.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/list/layout.hpp"
#include "commands/list/model/item.hpp"
#include "errors/error.hpp"
#include "git/repository/mod.hpp"

namespace qv::commands::list::watch {

// The rows of the table as the collection drew them, at `width` columns.
struct TableListing {
  std::string header;
  std::vector<std::string> rows;
  std::vector<model::ListItem> items;
  layout::ListLayout layout;
  std::vector<std::string> warnings;  // what the list would have printed on stderr
};

// While the first collection runs: the skeleton once, then each row as its results arrive.
struct LiveRows {
  std::function<void(const std::string& header, const std::vector<std::string>& rows)> skeleton;
  std::function<void(size_t row, const std::string& line)> row;
};

// The worktrees the last collection listed: what the process remembers of their checkouts
// is forgotten before the next one.
using Remembered = std::vector<std::filesystem::path>;

// A fresh handle on the repository `repo` opened, its git configuration read again, and the
// remembered checkouts forgotten.
Result<git::Repository> fresh_handle(const git::Repository& repo, const Remembered& remembered);

Result<TableListing> collect_table(const git::Repository& repo, const cli::ListArgs& args, size_t width,
                                   const LiveRows* live, Remembered& remembered);

// The JSON document `qv list --format=json` would print, on one line.
Result<std::string> collect_json_line(const git::Repository& repo, const cli::ListArgs& args, Remembered& remembered);

}  // namespace qv::commands::list::watch
