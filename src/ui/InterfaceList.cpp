/*
 * Ties each interface's letter to the function that returns its single object, and looks
 * interfaces up by that letter.
 */
#include "ui/InterfaceList.h"

#include <array>

#include "common/LetterTable.h"
#include "ui/ClassicInterface.h"
#include "ui/DumbInterface.h"
#include "ui/NewInterface.h"

namespace melvanor::ui {

namespace {

using common::InterfaceMode;

// In list order; the full-screen interfaces 'n' and 'N' go before the dumb one.
constexpr std::array<common::LetterEntry<InterfaceMode>, 3> kInterfaces = {{
    common::letter_entry<InterfaceMode, classic_interface>(kClassicInterfaceId),
    common::letter_entry<InterfaceMode, new_interface>(kNewInterfaceId),
    common::letter_entry<InterfaceMode, dumb_interface>(kDumbInterfaceId),
}};
// find_interface returns the first match, so a repeated letter would make the later interface
// unreachable; this stops the build instead.
static_assert(common::letters_unique(kInterfaces), "every interface needs a letter of its own");

}  // namespace

std::span<InterfaceMode* const> interface_modes() {
  // The returned span only points into this array, so it has to be static to outlive the call.
  static const auto modes = common::letter_table_members(kInterfaces);
  return modes;
}

common::InterfaceMode* find_interface(char id) {
  for (common::InterfaceMode* mode : interface_modes()) {
    // Case counts, as 'n' and 'N' are different interfaces; an unknown letter gives null.
    if (mode->id == id) return mode;
  }
  return nullptr;
}

void install_default_interface() { common::set_current_interface(&dumb_interface()); }

}  // namespace melvanor::ui
