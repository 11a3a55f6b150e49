#pragma once
// One refresh of a watched list: the list's own collection run again on a fresh repository
// handle (so that no fact cached by the last run is reused), for the table or for JSON; or,
// when a change touched only some rows, those rows collected again (`collect/rows.hpp`).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/rows.hpp"
#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::list::watch {

// The rows of the table as the collection drew them, at `width` columns.
struct TableListing {
  std::string header;
  std::vector<std::string> rows;
  std::vector<listing::model::ListItem> items;
  listing::layout::ListLayout layout;
  std::vector<std::string> warnings;  // what the list would have printed on stderr
  std::shared_ptr<const listing::collect::RowBasis> basis;  // none: only a whole refresh follows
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

// The listing `last` with the rows `targets` names collected again; none when a whole
// refresh is needed instead (`collect::collect_rows`).
Result<std::optional<TableListing>> refresh_table_rows(const git::Repository& repo, const TableListing& last,
                                                       const listing::collect::RowTargets& targets);

// A JSON document and the collection it was built from.
struct JsonListing {
  std::string line;
  listing::collect::CollectOutput output;
};
Result<JsonListing> collect_json(const git::Repository& repo, const cli::ListArgs& args, Remembered& remembered);
Result<std::optional<JsonListing>> refresh_json_rows(const git::Repository& repo, const JsonListing& last,
                                                     const listing::collect::RowTargets& targets);

// "<repository>: <why>", the repository's display form and the reason escaped; "gone (deleted
// or moved)" when its git directory is no longer there.
std::string refresh_problem(const std::filesystem::path& directory, const std::filesystem::path& common_dir,
                            const Error& error);

// Whether a watched repository's git directory is gone (deleted or moved).
bool repository_gone(const std::filesystem::path& common_dir);
inline constexpr std::string_view kGone = "gone (deleted or moved)";

}  // namespace qv::commands::list::watch
