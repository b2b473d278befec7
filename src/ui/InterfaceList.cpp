#include "ui/InterfaceList.h"

#include "ui/DumbInterface.h"

namespace melvanor::ui {

// In list order; the full-screen interfaces 'n' and 'N' go before the dumb one.
std::span<common::InterfaceMode* const> interface_modes() {
  static common::InterfaceMode* const modes[] = {&dumb_interface()};
  return modes;
}

common::InterfaceMode* find_interface(char id) {
  for (common::InterfaceMode* mode : interface_modes()) {
    if (mode->id == id) return mode;
  }
  return nullptr;
}

void install_default_interface() { common::set_current_interface(&dumb_interface()); }

}  // namespace melvanor::ui
