/*
 * Looks a task kind up by its exact name; an unknown name gives nullopt.
 */
#include "commands/list/model/task_kind.hpp"

namespace qv::commands::list::model {

std::optional<TaskKind> task_kind_from_name(std::string_view name) {
  for (const auto& info : kTaskKinds)
    if (info.name == name) return info.kind;
  return std::nullopt;
}

}  // namespace qv::commands::list::model
