/*
 * Holds what the threads of a picker run share: warnings kept until they are taken, events passed
 * on to the finder, and the count of running removals. Warnings and the count have a mutex each,
 * so neither waits for the other.
 */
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

void PickerContext::render() const { send(finder::Event::render()); }

bool PickerContext::send(finder::Event event) const {
  const auto* sender = events->get();
  return sender && sender->send(std::move(event));
}

void PickerContext::removal_started() {
  std::lock_guard lock(removals_mutex_);
  ++removals_;
}

void PickerContext::removal_finished() {
  {
    std::lock_guard lock(removals_mutex_);
    --removals_;
  }
  removals_done_.notify_all();
}

void PickerContext::wait_for_removals() {
  std::unique_lock lock(removals_mutex_);
  // Returns at once when the count is 0, so a removal must be counted in before its thread starts
  // or it could be missed.
  removals_done_.wait(lock, [&] { return removals_ == 0; });
}

}  // namespace qv::commands::picker
