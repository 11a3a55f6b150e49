#pragma once
// The schema-2 list document from collected list rows: which member of an item is left
// out, written as null or written with its value, field by field.

#include <optional>
#include <string>
#include <vector>

#include "commands/listing/model/item.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "list_json/records.hpp"

namespace qv::commands::listing::json_v2 {

using list_json::JsonEnvelope;
using list_json::JsonItemV2;
using BranchVars = git::BranchState;

// What every item of one document shares.
struct ItemContext {
  const BranchVars& vars;  // branch -> its variables; every row of a branch carries them
  std::optional<std::string> default_branch;
  bool ci_requested = false;
  bool summary_requested = false;
  std::optional<std::string> forge_platform;
  const std::vector<std::string>& column_headers;  // in the order of the rows' custom cells
};

JsonItemV2 from_list_item(const model::ListItem& row, const ItemContext& context);

// The whole document of `qv list --format=json`.
JsonEnvelope build_envelope(const std::vector<model::ListItem>& rows, const std::vector<std::string>& column_headers,
                            const git::Repository& repo, bool ci_requested, bool summary_requested);

// The envelope around items already built (the statusline's one row).
JsonEnvelope envelope_of(const git::Repository& repo, std::optional<std::string> default_branch, bool ci_requested,
                         bool summary_requested, std::vector<JsonItemV2> items);

// Shared with schema 1.
// Text from git or the configuration for a document: invalid UTF-8 becomes U+FFFD.
std::string text(std::string_view bytes);
// The variables of the row's branch (none without a branch).
list_json::TextMap vars_of(const model::ListItem& row, const BranchVars& vars);
// Header -> cell, empty cells left out.
list_json::TextMap columns_of(const model::ListItem& row, const std::vector<std::string>& headers);
// The unstyled status symbols, when any.
std::optional<std::string> symbols_of(const model::ListItem& row);
// The branch of the upstream on its remote, when its name starts with "<remote>/".
std::optional<std::string> upstream_branch(const model::UpstreamStatus& upstream);
// The wire words of a row's operation and main state (none for no state or an uncomputed one).
list_json::JsonOperation operation_of(model::GitOperation op);
std::optional<list_json::JsonMainState> main_state_of(const std::optional<model::MainState>& state);

}  // namespace qv::commands::listing::json_v2
