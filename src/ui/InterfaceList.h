#pragma once
// The user interfaces in list order ('n', 'N', 'd').
#include <span>

#include "platform/InterfaceMode.h"

namespace melvanor::ui {

std::span<platform::InterfaceMode* const> interface_modes();
platform::InterfaceMode* find_interface(char id);
// Installs the dumb interface as the current one.
void install_default_interface();

}  // namespace melvanor::ui
