#include "commands/picker/context.hpp"

#include <algorithm>

namespace qv::commands::picker {

void PickerContext::add_warning(std::string message, bool repeated) {
  std::lock_guard lock(warnings_mutex_);
  if (repeated || std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end()) warnings_.push_back(std::move(message));
}

std::vector<std::string> PickerContext::take_warnings() {
  std::lock_guard lock(warnings_mutex_);
  return std::exchange(warnings_, {});
}

void PickerContext::render() const {
  if (const auto* sender = events->get()) sender->send(finder::Event::render());
}

}  // namespace qv::commands::picker
