#pragma once
#include <cstdint>

namespace melvanor::ui {

// Shows a text-table entry (without its leading event-code byte) as a Text message of
// level Verbose; nothing when the entry does not exist.
void show_text_message(int32_t index);

}  // namespace melvanor::ui
