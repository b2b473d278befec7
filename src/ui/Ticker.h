#pragma once
// The ticker of the full-screen interface's trace mode (row 1): on every note step the
// line moves left by one character and takes the next one of its current text. The
// texts are the channels' instrument names, taken round robin; lyrics are shown at
// once instead, and for 10 seconds after a lyric no instrument name starts.
// Times are milliseconds of a monotonic clock, passed in by the caller.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace melvanor::ui {

class Ticker {
 public:
  static constexpr int32_t kSlots = 32;
  static constexpr uint32_t kLyricHoldMs = 10000;
  static constexpr uint32_t kRecentChangeMs = 5000;

  // The line's width: cols - 2, but at least 40 characters.
  void set_width(int32_t cols);
  int32_t width() const { return width_; }
  // Added to the program numbers shown (0 for module songs).
  void set_program_base(int32_t base) { program_base_ = base; }

  // A blank line, no text pending, no lyric.
  void reset();
  // Also forgets every channel's instrument (a new song).
  void clear_slots();

  // A program change of the channel (0..31); a change more than 5 seconds after the
  // channel's previous one makes it the next to show.
  void program_change(int32_t channel, int32_t program, const char* name, bool drum, uint32_t now);
  // A note-on: the channel's instrument takes part in the round robin.
  void note_on(int32_t channel, bool drum);
  // One note step.
  void step(uint32_t now);
  // A lyric: `code` is the text event's ME_ code, the text follows.
  void lyric(int32_t code, std::string_view text, uint32_t now);

  // The line as it is to be drawn (at most width() characters).
  const std::string& line() const { return line_; }
  // True once after the line changed.
  bool take_changed();

 private:
  struct Slot {
    int32_t program = 0;
    int32_t times_shown = 0;
    uint32_t last_change = 0;
    bool changed_once = false;
    bool played = false;
    bool drum = false;
    std::string name;
  };

  int32_t choose_slot(uint32_t now);
  std::string slot_text(int32_t slot) const;
  void append(std::string_view text, std::string_view separator);

  std::array<Slot, kSlots> slots_{};
  std::string line_;
  std::string pending_;
  size_t pending_at_ = 0;
  int32_t width_ = 40;
  int32_t program_base_ = 0;
  int32_t last_shown_ = -1;
  int32_t next_to_show_ = -1;
  bool lyric_seen_ = false;
  bool lyric_line_ = false;  // the line holds lyrics, not a scrolling text
  uint32_t last_lyric_ = 0;
  bool changed_ = true;
};

}  // namespace melvanor::ui
