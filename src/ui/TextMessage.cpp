#include "ui/TextMessage.h"

#include "common/Message.h"
#include "midi/EventList.h"

namespace melvanor::ui {

void show_text_message(int32_t index) {
  const char* entry = midi::text_lookup(index);
  // Entry 0 is the empty reserved one and has no code byte to skip.
  if (entry == nullptr || entry[0] == '\0') return;
  common::message(common::MessageKind::Text, common::MessageLevel::Verbose, "%s", entry + 1);
}

}  // namespace melvanor::ui
