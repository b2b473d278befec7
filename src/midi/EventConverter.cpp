/*
 * Turns the linked list of song events, timed in ticks, into one flat array timed in output
 * samples. convert_events folds the channels into 32, loads the drum masks, then passes each event
 * through one step that tracks channel state, marks instruments for loading, drops what is not
 * needed and advances the sample clock. Beat steps are kept as a count and merged during that
 * walk. add_beat_steps and collect_time_signatures need the event list, so they have to run before
 * the conversion releases it.
 */
#include "midi/EventConverter.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "instruments/ToneBank.h"
#include "midi/DrumChannels.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"
#include "midi/SystemExclusive.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr int32_t kChannels = 32;
constexpr int32_t kUnmapped = -1;
// An ME_WRD event with this channel value only adds an argument; one with another value also ends
// the command.
constexpr int32_t kWrdContinuation = 55;
// Values collected for one WRD command; a byte list can give more than any command
// needs, and the extras are dropped.
constexpr int32_t kMaxWrdArguments = 256;

// The step of the current tempo, shared by set_tempo_step and the conversion, which reads it at
// each time step.
TempoStep g_step{0, 0};

bool is_channel_event(uint8_t type) { return type >= ME_NOTEOFF && type <= ME_KEYSHIFT; }

// Folds the composed channels (port x 16 + channel) into the engine's 32 channels.
// Returns the table of the channels 16..31 that went elsewhere (-1 = kept).
std::array<int32_t, 256> map_channels(EventNode* head, SongInfo& info) {
  // Indexed by the full 8-bit channel number, so composed channels from 32 up have entries too.
  std::array<int32_t, 256> map;
  map.fill(kUnmapped);
  int32_t highest = -1;
  for (EventNode* node = head; node != nullptr; node = node->next) {
    const MidiEvent& e = node->event;
    if (!is_channel_event(e.type)) continue;
    if (e.channel > highest) highest = e.channel;
    // Channels 0..15 that are in use claim their own number before a higher channel is placed.
    if (e.channel < 16) map[e.channel] = e.channel;
  }
  // Without a channel above 15 no event needs rewriting; a list with no channel events reports -1.
  if (highest < 16) {
    info.highestChannel = highest;
    return map;
  }
  highest = -1;
  for (EventNode* node = head; node != nullptr; node = node->next) {
    MidiEvent& e = node->event;
    if (!is_channel_event(e.type)) continue;
    const int32_t c = e.channel;
    if (map[c] == kUnmapped) {
      // Looks for an unmapped lower channel with the same number modulo 16: channel 17 becomes 1
      // when no event uses channel 1, and otherwise stays 17.
      for (int32_t j = c % 16; j < c && j < kChannels; j += 16) {
        if (map[j] == kUnmapped) {
          map[c] = j;
          common::message(MessageKind::Info, MessageLevel::Verbose, "channel %d => %d", c, j);
          break;
        }
      }
      if (map[c] == kUnmapped) {
        if (c < kChannels) {
          map[c] = c;
        } else {
          // No place was found, so the channel shares one: 33 ends up on 1 when both 1 and 17 are
          // mapped.
          map[c] = c % kChannels;
          common::message(MessageKind::Warning, MessageLevel::Verbose, "channel %d => %d (mixed)", c, map[c]);
        }
      }
    }
    e.channel = static_cast<uint8_t>(map[c]);
    if (map[c] > highest) highest = map[c];
  }
  info.highestChannel = highest;
  return map;
}

// What the conversion tracks to predict the instrument of a note. On a melodic channel bank is the
// tone bank; after a program change on a drum channel it is the drum set. A bank byte of -1 means
// none has arrived since the last reset.
struct ChannelState {
  int32_t bank = 0;
  int32_t program = 0;
  int32_t bank_msb = -1;
  int32_t bank_lsb = -1;
  int32_t map_id = instruments::kMapNone;
};

bool tone_bank_exists(bool drum, int32_t bank) {
  return bank >= 0 && bank < instruments::kBanks && instruments::tone_bank(drum, bank) != nullptr;
}

// Run at the start and again at each reset, where warn is off so that the same undefined bank is
// not reported again. It reads the drum mask, which must be loaded first, and leaves map_id to the
// caller.
void set_up_channels(std::array<ChannelState, kChannels>& channels, bool warn) {
  const common::RunSettings& s = common::settings();
  for (int32_t c = 0; c < kChannels; ++c) {
    ChannelState& ch = channels[c];
    if (is_drum_channel(c)) {
      ch.bank = 0;
    } else {
      int32_t bank = s.always_tone_bank >= 0 ? s.always_tone_bank : s.default_tone_bank;
      if (!tone_bank_exists(false, bank)) {
        if (warn) common::message(MessageKind::Warning, MessageLevel::Verbose, "Tone bank %d is undefined", bank);
        bank = 0;
      }
      ch.bank = bank;
    }
    ch.program = s.default_program[c];
    ch.bank_msb = -1;
    ch.bank_lsb = -1;
  }
}

// Marks the instrument that a note-on needs for loading.
void mark_instrument(const ChannelState& ch, int32_t channel, int32_t note, std::array<bool, 128>& warned_banks,
                     std::array<bool, 128>& warned_sets) {
  const bool drum = is_drum_channel(channel);
  int32_t bank = ch.bank;
  // On a drum channel the note picks the slot and the bank is the drum set.
  int32_t program = drum ? note : ch.program;
  if (!drum && program == -1) return;
  instruments::map_instrument(ch.map_id, bank, program);
  if (program < 0 || program > 127) return;
  if (!tone_bank_exists(drum, bank)) {
    // Tone banks and drum sets are remembered separately, so each undefined number is reported
    // once per conversion.
    std::array<bool, 128>& warned = drum ? warned_sets : warned_banks;
    if (bank >= 0 && bank < 128 && !warned[bank]) {
      warned[bank] = true;
      common::message(MessageKind::Warning, MessageLevel::Verbose,
                        drum ? "Drum set %d is undefined" : "Tone bank %d is undefined", bank);
    }
    // Bank 0 stands in for the undefined one and is used without another test, so it has to exist
    // for both kinds.
    bank = 0;
  }
  instruments::ProgramSlot& slot = instruments::tone_bank(drum, bank)->slots[program];
  if (slot.instrument == nullptr) slot.instrument = instruments::LOAD_PENDING;
}

}  // namespace

// Samples per tick as a whole part and a 16-bit fraction. Tempo 500000 with 480 divisions at 44100
// Hz gives 45.9375 samples, so 45 and a correction of 61440.
TempoStep tempo_step(int32_t tempo, int32_t divisions) {
  if (divisions <= 0 || tempo < 0) return TempoStep{0, 0};
  const auto rate = static_cast<__int128>(common::output_rate());
  // A large tempo times a high rate times 65536 can exceed 64 bits, hence the 128-bit product.
  const __int128 value = static_cast<__int128>(tempo) * rate * 65536 / (static_cast<__int128>(1000000) * divisions);
  const auto v = static_cast<int64_t>(value);
  return TempoStep{v >> 16, static_cast<int32_t>(v & 0xFFFF)};
}

void set_tempo_step(int32_t tempo, int32_t divisions) {
  g_step = tempo_step(tempo, divisions);
  common::message(MessageKind::Info, MessageLevel::Debug, "Samples per delta-t: %ld (correction %d)",
                    static_cast<long>(g_step.samples_per_tick), g_step.correction);
}

// Only the spacing and the number of beats are stored; convert_events makes the events themselves.
void add_beat_steps(int32_t divisions) {
  if (divisions <= 0 || first_event_node() == nullptr || event_limit_reached()) return;
  const int64_t end = last_event_time();
  const int64_t wanted = end > 0 ? (end - 1) / divisions + 1 : 0;  // the ticks 0, d, 2d, ... below end
  // Clamped before narrowing to 32 bits. The number actually reserved is what gets recorded, not
  // the number wanted.
  const int32_t count = reserve_event_nodes(static_cast<int32_t>(std::min<int64_t>(wanted, kMaxEventNodes)));
  set_beat_steps(BeatSteps{divisions, count});
}

// Fills out with the changes of time signature in list order, at most capacity of them, and
// returns how many were written.
int32_t collect_time_signatures(MidiEvent* out, int32_t capacity) {
  if (capacity <= 0) return 0;
  int32_t count = 0;
  for (const EventNode* node = first_event_node(); node != nullptr && count < capacity; node = node->next) {
    const MidiEvent& e = node->event;
    if (e.type != ME_TIMESIG || e.channel != 0) continue;
    if (count == 0 && e.time > 0) {
      // The result has to start at tick 0: a first signature of 3/4 at tick 960 is preceded by 4/4
      // at tick 0.
      out[count++] = MidiEvent{0, ME_TIMESIG, 0, 4, 4};
      if (count >= capacity) break;
    }
    if (count > 0) {
      MidiEvent& last = out[count - 1];
      if (last.a == e.a && last.b == e.b) continue;
      // Of several signatures at one tick the last one counts.
      if (last.time == e.time) {
        last = e;
        continue;
      }
    }
    out[count++] = e;
  }
  return count;
}

// Returns a guarded_alloc array that the caller owns, ending in ME_EOT, which count includes. On
// failure it returns null and both outputs stay 0.
MidiEvent* convert_events(int32_t divisions, int32_t& count, int32_t& total_samples) {
  count = 0;
  total_samples = 0;
  EventNode* head = first_event_node_mutable();
  SongInfo* info = current_song_info();
  if (head == nullptr || info == nullptr) return nullptr;
  if (divisions <= 0) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: Corrupt MIDI file.", read_state().file_name);
    release_event_list();
    return nullptr;
  }

  const std::array<int32_t, 256> map = map_channels(head, *info);

  drum_channel_mask() = info->drumChannels;
  locked_channel_mask() = info->fixedDrumChannels;
  for (int32_t c = 16; c < kChannels; ++c) {
    const int32_t m = map[c];
    if (m == kUnmapped || m == c || is_locked_channel(m)) continue;
    // map_channels moved only the events, so the drum setting has to follow: when channel 25 was
    // folded onto 9, channel 9 takes over the setting of 25.
    set_drum_bit(m, is_drum_channel(c));
  }
  // Taken before the walk below, in which drum parts and program changes alter the working mask.
  start_drum_channel_mask() = drum_channel_mask();
  info->playedDrumChannels = drum_channel_mask();

  std::array<ChannelState, kChannels> channels{};
  std::array<bool, 128> warned_banks{};
  std::array<bool, 128> warned_sets{};
  set_up_channels(channels, true);
  set_tempo_step(500000, divisions);

  const int32_t nodes = event_node_count();
  // Each list node and each beat step yields at most one event, and the extra entry is for ME_EOT.
  // The node count therefore has to include the reserved beat steps.
  auto* events = static_cast<MidiEvent*>(common::guarded_alloc((static_cast<size_t>(nodes) + 1) * sizeof(MidiEvent)));

  system_mode_from_reset(0);
  for (int32_t c = 0; c < kChannels; ++c) channels[c].map_id = default_map(c);

  const common::RunSettings& s = common::settings();
  const common::InterfaceMode* ui = common::current_interface_or_null();
  const bool tracing = ui != nullptr && ui->trace != 0;
  const bool wrd_active = read_state().wrd_active;
  common::WrdTracer* tracer = common::current_wrd_tracer_or_null();
  const int32_t rate = common::output_rate();

  int32_t wrd_arguments[kMaxWrdArguments];
  int32_t wrd_count = 0;
  int32_t start = 2;  // 2: before the first note, 1: the first note now, 0: playing
  int64_t samples = 0;
  int64_t fraction = 0;
  int32_t previous_tick = 0;
  int32_t copied = 0;

  // Returns false when the sample counter overflows.
  auto convert = [&](const MidiEvent& event) -> bool {
    // Works on a copy, because the time becomes samples here while the tick in the list is still
    // needed for the next delta.
    MidiEvent e = event;
    bool dropped = false;
    if (is_channel_event(e.type)) {
      e.channel &= 0x1F;
      // A quiet channel loses its events, but their deltas still advance the clock.
      if ((s.quiet_channels >> e.channel) & 1u) dropped = true;
    }
    if (!dropped) {
      const int32_t c = e.channel;
      switch (e.type) {
        case ME_NOTEON:
          if (start == 2) start = 1;
          mark_instrument(channels[c], c, e.a, warned_banks, warned_sets);
          break;
        case ME_PROGRAM: {
          ChannelState& ch = channels[c];
          bool drum = is_drum_channel(c);
          int32_t bank = program_change_bank(c, ch.bank_msb, ch.bank_lsb, drum, ch.map_id, ch.bank);
          // The mask is asked again below instead of trusting drum, since a locked channel keeps
          // its setting.
          set_drum_bit(c, drum);
          if (!is_drum_channel(c)) {
            if (s.always_tone_bank >= 0) bank = s.always_tone_bank;
            ch.bank = bank;
            if (ch.program == -1) dropped = true;
          } else {
            ch.bank = e.a;
          }
          ch.program = e.a;
          break;
        }
        case ME_TONE_BANK_MSB: channels[c].bank_msb = e.a; break;
        case ME_TONE_BANK_LSB: channels[c].bank_lsb = e.a; break;
        case ME_DRUMPART: set_drum_bit(c, e.a != 0); break;
        case ME_CHORUS_TEXT:
        case ME_LYRIC:
        case ME_MARKER:
        case ME_INSERT_TEXT:
        case ME_TEXT:
        case ME_KARAOKE_LYRIC:
          if (event_value16(e) == 0) {
            // With tracing on, text starts the clock just as a first note does.
            dropped = true;
          } else if (start != 0 && tracing) {
            start = 1;
          }
          break;
        case ME_RESET:
          system_mode_from_reset(e.a);
          for (int32_t k = 0; k < kChannels; ++k) channels[k].map_id = default_map(k);
          common::message(MessageKind::Info, MessageLevel::Verbose, "MIDI reset at %d sec",
                            static_cast<int32_t>(static_cast<double>(samples) / rate + 0.5));
          set_up_channels(channels, false);
          break;
        case ME_NOTE_STEP:
          if (start == 2) dropped = true;
          break;
        case ME_WRD:
          if (!wrd_active) break;
          if (wrd_count < kMaxWrdArguments) wrd_arguments[wrd_count++] = event_value16(e);
          // Values arriving on channels 55, 55 and 21 make one call with code 59 and three
          // arguments. An ending channel without a code just clears the collected values.
          if (e.channel != kWrdContinuation) {
            int32_t code = e.channel == 21 ? 59 : e.channel == 28 ? 60 : e.channel == 27 ? 27 : -1;
            if (code >= 0 && tracer != nullptr) tracer->apply(code, wrd_count, wrd_arguments);
            wrd_count = 0;
          }
          if (start != 0) start = 1;
          break;
        default: break;
      }
    }

    // Time step: 16.16 fixed point, in 64 bits so that the overflow check sees the
    // true sum.
    const int64_t delta = static_cast<int64_t>(event.time) - previous_tick;
    // Time before the start is not counted, so the event that sets start to 1 lands on sample 0.
    if (delta != 0 && start == 0) {
      // The fraction carries over between events so that rounding does not build up. With a step
      // of 45 and 61440, two ticks give 90 samples plus a carry of 1, leaving 57344.
      fraction += static_cast<int64_t>(g_step.correction) * delta;
      int64_t step = delta * g_step.samples_per_tick;
      if (fraction >> 16) {
        step += fraction >> 16;
        fraction &= 0xFFFF;
      }
      samples += step;
      if (samples > std::numeric_limits<int32_t>::max()) return false;
    } else if (start == 1) {
      start = 0;
    }

    // Done after the time step, so a new tempo applies from the next delta on. The 24-bit value is
    // spread over a, b and channel: 0x07, 0xA1, 0x20 is 500000.
    if (!dropped && e.type == ME_TEMPO) set_tempo_step(e.a << 16 | e.b << 8 | e.channel, divisions);
    if (!dropped) {
      e.time = static_cast<int32_t>(samples);
      events[copied++] = e;
    }
    // Updated for dropped events too, or their ticks would be counted twice.
    previous_tick = event.time;
    return true;
  };

  // Whether stepping on to `time` without a stop would overflow the sample counter.
  // Steps add up exactly however a delta is split, so beat steps in between change
  // nothing: a song that overflows is refused before its beats are made.
  auto overflows_at = [&](int32_t time) {
    const int64_t delta = static_cast<int64_t>(time) - previous_tick;
    if (delta <= 0 || start != 0) return false;
    const int64_t carry = (fraction + static_cast<int64_t>(g_step.correction) * delta) >> 16;
    return samples + delta * g_step.samples_per_tick + carry > std::numeric_limits<int32_t>::max();
  };

  // The beat steps are merged in as they come due: each one after every event of its
  // tick, so before the first event of a later tick. Before the first note they are
  // dropped and change nothing, so those are skipped at once.
  const BeatSteps beats = beat_steps();
  int64_t beat = 0;
  auto beats_before = [&](int64_t time) {
    // With 480 divisions, an event at tick 960 is preceded by beats 0 and 1; beat 2 falls on that
    // tick and waits for a later event. The lower bound of 1 avoids dividing by zero.
    return time <= 0 ? 0 : std::min<int64_t>(beats.count, (time - 1) / std::max(beats.divisions, 1) + 1);
  };
  bool overflow = false;
  for (const EventNode* node = head; node != nullptr && !overflow; node = node->next) {
    const int64_t due = beats_before(node->event.time);
    if (beat < due) {
      if (start == 2) {
        beat = due;
      } else if (overflows_at(node->event.time)) {
        overflow = true;
        break;
      }
    }
    for (; beat < due && !overflow; ++beat) {
      // The beat number is split into a low and a high byte: beat 300 has a = 44 and b = 1.
      const MidiEvent step{static_cast<int32_t>(beat * beats.divisions), ME_NOTE_STEP, 0,
                           static_cast<uint8_t>(beat & 0xFF), static_cast<uint8_t>((beat >> 8) & 0xFF)};
      overflow = !convert(step);
    }
    if (!overflow) overflow = !convert(node->event);
  }
  if (overflow) {
    common::message(MessageKind::Error, MessageLevel::Normal, "Overflow the sample counter");
    common::guarded_free(events);
    release_event_list();
    return nullptr;
  }

  events[copied++] = MidiEvent{static_cast<int32_t>(samples), ME_EOT, 0, 0, 0};
  count = copied;
  total_samples = static_cast<int32_t>(samples);
  release_event_list();
  return events;
}

}  // namespace melvanor::midi
