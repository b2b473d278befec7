#include "ui/PlayList.h"

#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "synth/Playback.h"

namespace melvanor::ui {

void generic_play_list(int32_t count, char** names) { play_list_with(count, names, synth::play_song); }

void play_list_with(int32_t count, char** names, PlaySong play) {
  if (count < 1 || names == nullptr) return;
  int32_t i = 0;
  for (;;) {
    int32_t result = play(names[i]);
    if (result == common::CmdQuit) return;
    if (result == common::CmdPrevious) {
      if (i > 0) --i;
      continue;
    }
    // play_song asks for the same song again this way (the previous-or-restart
    // command after the first two seconds).
    if (result == common::CmdRestart) continue;
    if (i < count - 1) {
      ++i;
      continue;
    }
    if (common::OutputMode* out = common::current_output_or_null()) out->flush();
    return;
  }
}

}  // namespace melvanor::ui
