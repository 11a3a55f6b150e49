#pragma once
// `qv config state get`: every piece of stored state on one page, or in one JSON document;
// and `qv config state clear`, which wipes it all after a question.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/values.hpp"
#include "commands/config/state/page.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"

namespace qv::commands::config::state {

struct TrashEntryInfo {
  std::optional<uint64_t> modified_at;  // none before 1970
  std::string name;                     // UTF-8, invalid sequences replaced
  std::string path;
};

// The trash's entries, newest first, equal times by name; none for a missing trash.
Result<std::vector<TrashEntryInfo>> list_trash_entries(const git::Repository& repo);
Rows trash_table_rows(const std::vector<TrashEntryInfo>& entries);
nlohmann::ordered_json trash_rows_json(const std::vector<TrashEntryInfo>& entries);
nlohmann::ordered_json var_rows_json(const git::BranchState& vars);

Result<void> handle_state_get(cli::ListFormat format);
Result<void> handle_state_clear(bool yes);

// Removes every trash entry, then the emptied trash; prints "Cleared N trash entr…".
Result<bool> clear_trash(const git::Repository& repo);

}  // namespace qv::commands::config::state
