#pragma once
// The preview tab in use for the whole picker run: the one chosen with alt-1…8, and the step
// tab and shift-tab ask for, which the pane takes when it next draws.

#include <cstdint>

namespace qv::commands::picker {

void reset_preview_tabs();
void choose_preview_tab(uint8_t tab);
// +1 next tab with content, -1 the previous one.
void request_tab_step(int8_t step);

}  // namespace qv::commands::picker
