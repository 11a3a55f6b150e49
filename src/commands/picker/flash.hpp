#pragma once
// Short messages in the picker's header: shown at once, cleared 2.5 seconds later on the
// "picker-header-flash" thread unless a newer message took their place.

#include <string>

#include "commands/picker/context.hpp"

namespace qv::commands::picker {

// Shows `message` in the header; dropped before the finder runs.
void show_flash(PickerContext& context, std::string message);

}  // namespace qv::commands::picker
