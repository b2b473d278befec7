// The full-screen console interface's play list: the entries (songs whose title scan
// finds a song), and the loop that plays them until the user quits.
#include <cstring>

#include "common/Message.h"
#include "common/OutputMode.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "synth/Playback.h"
#include "ui/NewInterface.h"

namespace melvanor::ui {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr uint32_t kPreviousPauseMs = 1000;
constexpr uint32_t kPassPauseMs = 2000;
// play_song's result for a song that could not be read.
constexpr int32_t kSongNotRead = -1;

}  // namespace

bool NewInterface::add_entry(const char* name, std::vector<PlayListEntry>& into) {
  if (std::strcmp(name, "-") == 0) {
    // Standard input can be read only once: it is played without a look inside.
    stdin_in_list_ = true;
    into.push_back(PlayListEntry{name, "", nullptr});
    return true;
  }
  const char* title = midi::scan_song_title(name);
  const midi::SongInfo* info = midi::find_song_info(name);
  if (info == nullptr || info->format < 0) {
    common::message(MessageKind::Warning, MessageLevel::Normal, "%s: Not a midi file (Ignored)", name);
    return false;
  }
  std::string shown = title != nullptr ? title : "";
  shown.erase(0, shown.find_first_not_of(' ') == std::string::npos ? shown.size() : shown.find_first_not_of(' '));
  into.push_back(PlayListEntry{name, std::move(shown), info});
  return true;
}

void NewInterface::play_list(int32_t count, char** names) { play_list_with(count, names, synth::play_song); }

void NewInterface::play_list_with(int32_t count, char** names, PlaySong play) {
  list_.entries().clear();
  stdin_in_list_ = false;
  for (int32_t i = 0; i < count && names != nullptr; ++i) {
    if (names[i] != nullptr) add_entry(names[i], list_.entries());
  }
  list_.rebuild();
  if (list_.count() == 0) {
    common::message(MessageKind::Fatal, MessageLevel::Normal, "No MIDI file to play!");
    return;
  }
  int32_t i = 0;
  bool played_in_pass = false;
  for (;;) {
    list_.playing = i;
    draw_help_line();
    draw_list_page();
    refresh_screen();
    // The entry may move while it plays (MIDI File inserts after it), so its name is copied.
    const std::string name = list_.entries()[static_cast<size_t>(i)].file_name;
    const int32_t result = play(name.c_str());
    if (result != kSongNotRead) played_in_pass = true;
    i = list_.playing;
    const int32_t n = list_.count();
    switch (result) {
      case common::CmdQuit:
        return;
      case common::CmdPrevious:
        if (i > 0) {
          --i;
        } else {
          wait(kPreviousPauseMs);
          i = n - 1;
        }
        break;
      case common::CmdPlaySelected:
        i = list_.selected();
        break;
      case common::CmdRestart:
        // play_song asks for the same song again this way.
        break;
      default:
        if (++i < n) break;
        if (stdin_in_list_) {
          if (common::OutputMode* out = common::current_output_or_null()) out->flush();
          return;
        }
        // The list plays again from the start; a pause first when the last song ended by
        // itself, or when no song of the pass could be played (so that a list of
        // unreadable files does not spin).
        if (result == common::CmdSongEnded || !played_in_pass) wait(kPassPauseMs);
        played_in_pass = false;
        i = 0;
        break;
    }
  }
}

}  // namespace melvanor::ui
