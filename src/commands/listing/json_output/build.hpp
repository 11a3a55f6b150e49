#pragma once
// The schema-1 list document (`[list] json-schema = 1`): one object per row, in row order.

#include <optional>
#include <string>
#include <vector>

#include "commands/listing/json_v2/build.hpp"

namespace qv::commands::listing::json_output {

using list_json::JsonCi;
using list_json::JsonItem;

struct ItemContext {
  const json_v2::BranchVars& vars;
  std::optional<list_json::GitRepoInfo> forge;
  std::optional<std::string> forge_platform;
  const std::vector<std::string>& column_headers;
};

JsonItem from_list_item(const model::ListItem& row, const ItemContext& context);
// Also the CI status of `config state`.
JsonCi from_pr_status(const cache::PrStatus& status, const std::optional<std::string>& forge_platform);

std::vector<JsonItem> build_items(const std::vector<model::ListItem>& rows,
                                  const std::vector<std::string>& column_headers, const git::Repository& repo);

}  // namespace qv::commands::listing::json_output
