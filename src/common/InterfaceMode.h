#pragma once
// The contract every user interface fulfils (the line interface, the full-screen ones),
// with the interface events the engine sends and the command codes `read` answers.
// The list of interfaces lives in ui/; this layer only knows the current one.
#include <cstdarg>
#include <cstdint>

#include "common/Message.h"

namespace melvanor::common {

// Interface event codes; codes with bit 0x80 describe the music and are timed.
enum InterfaceEventCode : int32_t {
  EventPlayFile = 1,
  EventFileRead = 2,
  EventTotalTime = 3,
  EventPlayEnd = 4,
  EventMasterVolume = 9,
  EventRefresh = 0x14,
  EventReset = 0x15,
  EventNoteStep = 0x86,
  EventTimeVoices = 0x87,
  EventNote = 0x88,
  EventProgram = 0x8A,
  EventVolume = 0x8B,
  EventExpression = 0x8C,
  EventPanning = 0x8D,
  EventSustain = 0x8E,
  EventPitchBend = 0x8F,
  EventModulation = 0x90,
  EventChorus = 0x91,
  EventReverb = 0x92,
  EventLyric = 0x93,
};
constexpr int32_t kTimedEventBit = 0x80;

// One interface event. A text travels as a pointer in a value slot (`text`), so the
// record stays five plain values wide on the trace queue.
struct InterfaceEvent {
  int32_t code = 0;
  intptr_t value1 = 0;
  intptr_t value2 = 0;
  intptr_t value3 = 0;
  intptr_t value4 = 0;
};

// Command codes returned by `read` (and by play_song to the play-list loop).
enum CommandCode : int32_t {
  CmdNone = 0,
  CmdQuit = 1,
  CmdNext = 2,
  CmdPreviousOrRestart = 3,
  CmdForward = 4,
  CmdBackward = 5,
  CmdJump = 6,
  CmdTogglePause = 7,
  CmdRestart = 8,
  CmdPrevious = 11,
  CmdChangeVolume = 12,
  CmdPlaySelected = 13,
  CmdSongEnded = 14,
  CmdKeyUp = 15,
  CmdKeyDown = 16,
  CmdSpeedUp = 17,
  CmdSpeedDown = 18,
  CmdVoiceIncrease = 19,
  CmdVoiceDecrease = 20,
  CmdToggleDrumChannel = 21,
  CmdReload = 22,
  CmdIgnored = 23,
  CmdReverbSetting1 = 24,
  CmdReverbSetting2 = 25,
  CmdRestartHere = 26,
};

// Codes 1, 2, 11 and 13 end the current song and go back to the play-list loop.
constexpr bool is_ending_command(int32_t code) {
  return code == CmdQuit || code == CmdNext || code == CmdPrevious || code == CmdPlaySelected;
}

class InterfaceMode {
 public:
  InterfaceMode(const char* description, char id) : description(description), id(id) {}
  virtual ~InterfaceMode() = default;

  const char* description;
  char id;
  int32_t verbosity = 1;
  int32_t trace = 0;
  int32_t opened = 0;

  virtual int32_t open(int32_t stdin_used, int32_t stdout_used) = 0;
  virtual int32_t close() = 0;
  virtual void play_list(int32_t count, char** names) = 0;
  // Next user command (CmdNone when there is none); never blocks.
  virtual int32_t read(int32_t& value) = 0;
  virtual int32_t vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args)
      __attribute__((format(printf, 4, 0))) = 0;
  // Interfaces without an event operation leave has_event() false.
  virtual bool has_event() const { return false; }
  virtual void event(const InterfaceEvent&) {}
  // True for an interface that draws the whole screen while it is open: text written
  // to the terminal then only shows once it has closed.
  virtual bool owns_screen() const { return false; }
};

// Whether the current interface is open and draws the whole screen.
bool interface_owns_screen();

// The one current interface of the run. The driver installs it; until then
// current_interface_or_null() is none and messages go to standard error.
InterfaceMode* current_interface_or_null();
InterfaceMode& current_interface();
void set_current_interface(InterfaceMode* mode);

}  // namespace melvanor::common
