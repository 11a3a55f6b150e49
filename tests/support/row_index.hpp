#pragma once
// Reading the picker's row index in tests, under its lock as the picker reads it.

#include <optional>
#include <string>

#include "commands/picker/rows.hpp"

namespace qvtest {

inline std::optional<qv::commands::picker::RowLink> find_link(const qv::commands::picker::RowIndex& index,
                                                              const std::string& key) {
  auto lock = index.lock();
  auto it = index.locked_map().find(key);
  if (it == index.locked_map().end()) return std::nullopt;
  return it->second;
}

}  // namespace qvtest
