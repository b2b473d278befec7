#include "output/ListMode.h"

#include <array>
#include <cstdio>

#include "common/Message.h"
#include "midi/DrumChannels.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "synth/PlaybackCommands.h"

namespace melvanor::output {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr int32_t kEntries = 128 * 128;  // bank (or drum set) x program (or note)

struct Usage {
  std::array<int32_t, kEntries> first_time;  // output samples of the first note-on, -1 = never
  std::array<int32_t, kEntries> note_ons;
  void clear() {
    first_time.fill(-1);
    note_ons.fill(0);
  }
  void count(int32_t index, int32_t time) {
    if (first_time[index] == -1) first_time[index] = time;
    ++note_ons[index];
  }
};

struct ListChannel {
  uint8_t bank_msb = 0;
  uint8_t bank_lsb = 0;
  uint8_t bank = 0;
  uint8_t program = 0;
  bool msb_given = false;  // a bank select MSB since the song began or was reset
};

// "%d:%02d" of t output samples, rounded to the second.
void time_text(int32_t t, char (&text)[32]) {
  const auto s = static_cast<int32_t>(static_cast<double>(t) / common::output_rate() + 0.5);
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
}

void report(const Usage& usage, bool drums) {
  for (int32_t index = 0; index < kEntries; ++index) {
    if (usage.first_time[index] == -1) continue;
    char when[32];
    time_text(usage.first_time[index], when);
    if (drums) {
      common::message(MessageKind::Text, MessageLevel::Verbose, "Drumset %d %d (start at %s, %d times note on)",
                        index / 128, index % 128, when, usage.note_ons[index]);
    } else {
      common::message(MessageKind::Text, MessageLevel::Verbose, "Tonebank %d %d (start at %s, %d times note on)",
                        index / 128, index % 128, when, usage.note_ons[index]);
    }
  }
}

// Output mode 'l': renders no audio; lists the programs and drum notes that the songs
// of the run play, reported when the mode closes.
class ListMode final : public common::OutputMode {
 public:
  ListMode() : OutputMode("List MIDI event", kListModeId, 22050, 0, 0, "-") {
    tone_banks_.clear();
    drum_sets_.clear();
  }

  int32_t event_handler(const midi::MidiEvent& event) override {
    if (&event == synth::song_state().events) begin_song();
    const int32_t c = event.channel & 31;
    ListChannel& ch = channels_[c];
    switch (event.type) {
      case midi::ME_NOTEON:
        if (event.b == 0) break;
        if (is_drum(c)) {
          drum_sets_.count(ch.bank * 128 + (event.a & 127), event.time);
        } else {
          tone_banks_.count(ch.bank * 128 + (ch.program & 127), event.time);
        }
        break;
      case midi::ME_PROGRAM:
        // An XG bank select chooses between voices and drum kits, as the reader does.
        if (system_mode_ == midi::kSystemXg && ch.msb_given) {
          if (ch.bank_msb == 0 || ch.bank_msb == 64) set_drum(c, false);
          if (ch.bank_msb == 126 || ch.bank_msb == 127) set_drum(c, true);
        }
        if (is_drum(c)) {
          ch.bank = event.a & 127;
        } else {
          const midi::SongInfo* info = midi::current_song_info();
          ch.bank = (info != nullptr && info->moduleId == 0x43 ? ch.bank_lsb : ch.bank_msb) & 127;
          ch.program = event.a & 127;
        }
        break;
      case midi::ME_TONE_BANK_MSB:
        ch.bank_msb = event.a;
        ch.msb_given = true;
        break;
      case midi::ME_TONE_BANK_LSB: ch.bank_lsb = event.a; break;
      case midi::ME_DRUMPART: set_drum(c, event.a != 0); break;
      case midi::ME_RESET:
        channels_.fill(ListChannel{});
        system_mode_ = midi::system_mode_for_reset(event.a);
        break;
      default: break;
    }
    return 0;
  }

  int32_t open() override {
    tone_banks_.clear();
    drum_sets_.clear();
    position_ = 0;
    opened_ = true;
    begin_song();
    return 0;
  }

  void close() override {
    if (!opened_) return;
    opened_ = false;
    report(tone_banks_, false);
    report(drum_sets_, true);
  }

  void output(int32_t*, int32_t frames) override { position_ += frames; }
  int32_t flush() override { return 0; }
  void purge() override {}
  int32_t current_position() override { return position_; }
  int32_t poll() override { return 1; }

 private:
  // The drum channels follow the reader: each song starts from the mask its
  // conversion pass started from, and drum parts and XG drum kits change it as they
  // changed the reader's, so the notes are listed under the instruments it marked.
  void begin_song() {
    drums_ = midi::start_drum_channel_mask();
    locked_ = midi::locked_channel_mask();
    system_mode_ = midi::system_mode_for_reset(0);
    for (ListChannel& ch : channels_) ch.msb_given = false;
  }
  bool is_drum(int32_t c) const { return ((drums_ >> c) & 1u) != 0; }
  void set_drum(int32_t c, bool drum) {
    const uint32_t bit = 1u << c;
    if (locked_ & bit) return;
    drums_ = drum ? drums_ | bit : drums_ & ~bit;
  }

  Usage tone_banks_;
  Usage drum_sets_;
  std::array<ListChannel, 32> channels_{};
  int32_t position_ = 0;
  bool opened_ = false;
  uint32_t drums_ = 0;
  uint32_t locked_ = 0;
  int32_t system_mode_ = midi::kSystemNone;
};

}  // namespace

common::OutputMode& list_mode() {
  static ListMode mode;
  return mode;
}

}  // namespace melvanor::output
