#pragma once
// The user interfaces in list order ('n', 'N', 'd').
#include <span>

#include "common/InterfaceMode.h"

namespace melvanor::ui {

std::span<common::InterfaceMode* const> interface_modes();
common::InterfaceMode* find_interface(char id);
// Installs the dumb interface as the current one.
void install_default_interface();

}  // namespace melvanor::ui
