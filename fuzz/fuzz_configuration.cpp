// Configuration texts through load_configuration, and option letters through
// handle_option (an input that starts with the byte 0x01: the next byte is the letter,
// the rest its argument). Lines and letters that reach the file system or end the
// process ("source", "opt", -c, -h) are left out, so every input is judged on the
// parser alone; each run starts from empty banks, search path and SoundFont list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/StringList.h"
#include "common/WrdTracer.h"
#include "driver/Configuration.h"
#include "driver/Options.h"
#include "instruments/SoundFontBank.h"
#include "instruments/ToneBank.h"
#include "io/OpenFile.h"

namespace {

using namespace melvanor;

void reset_state() {
  for (bool drum : {false, true}) {
    for (int32_t b = 0; b < instruments::kBanks; ++b) {
      instruments::ToneBank* bank = instruments::tone_bank(drum, b);
      if (bank == nullptr) continue;
      for (instruments::ProgramSlot& slot : bank->slots) {
        common::guarded_free(slot.name);
        common::guarded_free(slot.comment);
        slot = instruments::ProgramSlot{};
      }
      char clear[] = "clear";
      char* items[] = {clear};
      bank->altAssign = instruments::parse_altassign(bank->altAssign, items, 1);
    }
  }
  instruments::free_soundfonts();
  instruments::progbase() = 0;
  io::clear_search_path();
  common::settings() = common::RunSettings{};
  common::StringList& texts = common::run_state().configuration_texts;
  common::string_list_free(texts);
  common::string_list_init(texts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::SilentInterface silent(1);
  static common::WrdTracer* const initial_tracer = common::current_wrd_tracer_or_null();
  common::set_current_interface(&silent);
  std::string text(reinterpret_cast<const char*>(data), size);

  if (size >= 2 && data[0] == 0x01) {
    char letter = static_cast<char>(data[1]);
    if (letter != 'c' && letter != 'h') {
      std::string argument(text.c_str() + 2);
      driver::handle_option(letter, argument.c_str());
    }
  } else if (text.find("source") == std::string::npos && text.find("opt") == std::string::npos) {
    driver::load_configuration(text.c_str(), 1);
  }

  common::set_current_interface(&silent);
  common::set_current_wrd_tracer(initial_tracer);
  reset_state();
  return 0;
}
