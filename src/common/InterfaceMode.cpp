/*
 * Keeps one plain pointer to the current interface. Installing another neither closes nor deletes
 * the previous one, and with none installed current_interface aborts while interface_owns_screen
 * answers false.
 */
#include "common/InterfaceMode.h"

#include <cstdlib>

namespace melvanor::common {

namespace {
InterfaceMode* g_current = nullptr;
}

InterfaceMode* current_interface_or_null() { return g_current; }

InterfaceMode& current_interface() {
  if (g_current == nullptr) std::abort();  // the driver installs one before anything asks
  return *g_current;
}

void set_current_interface(InterfaceMode* mode) { g_current = mode; }

bool interface_owns_screen() { return g_current != nullptr && g_current->opened && g_current->owns_screen(); }

}  // namespace melvanor::common
