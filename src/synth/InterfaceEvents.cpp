#include "synth/InterfaceEvents.h"

#include "common/InterfaceMode.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

namespace {
void deliver_to_interface(const common::InterfaceEvent& event) {
  common::InterfaceMode* ui = common::current_interface_or_null();
  if (ui != nullptr && ui->has_event()) ui->event(event);
}
}  // namespace

void send_event(int32_t code, intptr_t value1, intptr_t value2, intptr_t value3, intptr_t value4) {
  common::InterfaceMode* ui = common::current_interface_or_null();
  if (ui == nullptr) return;
  common::InterfaceEvent event{code, value1, value2, value3, value4};
  // Events that describe the music wait until they are heard when the interface traces.
  if ((code & common::kTimedEventBit) != 0 && ui->trace && !trace_flushing()) {
    trace_event(deliver_to_interface, event);
    return;
  }
  if (ui->has_event()) ui->event(event);
}

}  // namespace melvanor::synth
