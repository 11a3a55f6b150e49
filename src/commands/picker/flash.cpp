/*
 * Stores a header message, asks for a redraw, and leaves a detached thread to clear it and redraw
 * later.
 */
#include "commands/picker/flash.hpp"

#include <chrono>
#include <thread>

#include "commands/picker/actions.hpp"

namespace qv::commands::picker {

void show_flash(PickerContext& context, std::string message) {
  if (!context.events->is_set()) return;
  uint64_t sequence = context.flash->set(std::move(message));
  context.render();
  // Captures the shared cells and not `context`, so the thread does not depend on the context
  // outliving its sleep.
  start_action_thread("picker-header-flash", [flash = context.flash, events = context.events, sequence] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    flash->clear(sequence);
    if (const auto* sender = events->get()) sender->send(finder::Event::render());
  });
}

}  // namespace qv::commands::picker
