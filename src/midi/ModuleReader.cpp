#include "midi/ModuleReader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Memory.h"
#include "common/Message.h"
#include "instruments/Instrument.h"
#include "instruments/SpecialPatch.h"
#include "io/ByteReader.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr int32_t kTitleBytes = 20;
constexpr int32_t kSampleNameBytes = 22;
constexpr int32_t kSampleCount = 31;
constexpr int32_t kOrderCount = 128;
constexpr int32_t kHeaderBytes = 1084;
constexpr int32_t kPrefixBytes = 128;  // a file-system header before the module
constexpr int32_t kRows = 64;
constexpr int32_t kCellBytes = 4;
constexpr int32_t kMaxChannels = 32;
constexpr int32_t kDivisions = 24;
constexpr int32_t kMaxVolume = 64;
// A jump back to an earlier (or the same) position is followed this often; then the
// song goes on past it, so a song that loops forever still ends.
constexpr int32_t kBackwardJumps = 2;

struct Signature {
  char id[5];
  int32_t channels;
};
constexpr Signature kSignatures[] = {
    {"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"FLT8", 8}, {"4CHN", 4},  {"6CHN", 6},
    {"8CHN", 8}, {"CD81", 8}, {"OKTA", 8}, {"16CN", 16}, {"32CN", 32}, {"    ", 4},
};

// Periods of notes 36 upward, one per semitone.
constexpr int32_t kPeriods[60] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720, 678, 640, 604, 570,
    538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302, 285, 269, 254, 240, 226, 214, 202, 190, 180,
    170,  160,  151,  143,  135,  127,  120,  113,  107,  101,  95,  90,  85,  80,  75,  71,  67,  63,  60,  56,
};
constexpr int32_t kFirstNote = 36;

struct SampleHeader {
  char name[kSampleNameBytes + 1];  // the file's 22 bytes need not end with a NUL
  int32_t length;                   // bytes (points)
  int32_t finetune;                 // -8..7
  int32_t volume;                   // 0..64
  int32_t loopStart;                // bytes
  int32_t loopLength;               // bytes
};

struct ModuleHeader {
  char title[kTitleBytes + 1];
  SampleHeader samples[kSampleCount];
  int32_t songLength;  // order positions played, at most the 128 the table holds
  uint8_t orders[kOrderCount];
  int32_t channels;
};

const char* file_name() { return read_state().file_name; }

// The fields of the 1084-byte header; false for an unknown signature.
bool parse_header(std::span<const uint8_t> bytes, ModuleHeader& h) {
  io::ByteReader r(bytes);
  r.bytes(h.title, kTitleBytes);
  h.title[kTitleBytes] = '\0';
  for (SampleHeader& s : h.samples) {
    r.bytes(s.name, kSampleNameBytes);
    s.name[kSampleNameBytes] = '\0';
    s.length = r.u16be() * 2;
    const int32_t tune = r.u8() & 0x0F;
    s.finetune = tune >= 8 ? tune - 16 : tune;
    s.volume = std::min<int32_t>(r.u8(), kMaxVolume);
    s.loopStart = r.u16be() * 2;
    s.loopLength = r.u16be() * 2;
  }
  // The length is one byte, the order table 128 entries: a larger length plays them all.
  h.songLength = std::min<int32_t>(r.u8(), kOrderCount);
  r.skip(1);
  r.bytes(h.orders);
  char id[4];
  r.bytes(id, sizeof id);
  if (r.failed()) return false;
  for (const Signature& sig : kSignatures) {
    if (std::memcmp(id, sig.id, 4) == 0) {
      h.channels = sig.channels;
      return true;
    }
  }
  return false;
}

// The header at the start of the stream or, when the first byte is 0, behind a
// 128-byte file-system header.
bool read_header(io::URL& stream, ModuleHeader& h) {
  uint8_t bytes[kPrefixBytes + kHeaderBytes];
  if (io::read_url_full(stream, bytes, kHeaderBytes) != kHeaderBytes) return false;
  if (parse_header({bytes, kHeaderBytes}, h)) return true;
  if (bytes[0] != 0) return false;
  return io::read_url_full(stream, bytes + kHeaderBytes, kPrefixBytes) == kPrefixBytes &&
         parse_header({bytes + kPrefixBytes, kHeaderBytes}, h);
}

int32_t volume_slide(int32_t volume, int32_t parameter) {
  volume += parameter >> 4;
  const int32_t down = parameter & 0x0F;
  if (volume < down) return 0;
  return std::min(volume - down, kMaxVolume);
}

// What one module channel carries from row to row.
struct Track {
  int32_t sample = 0;  // index of the sample in use (patch sample + 1)
  int32_t note = -1;   // the sounding note, -1 = none
  int32_t period = 0;
  int32_t effect = 0;
  int32_t parameter = 0;
  int32_t volume = kMaxVolume;
  int32_t sentVolume = kMaxVolume;
  int32_t sentBend = 0;  // pitch relative to the sounding note last sent, 1/256 semitone
  bool tonePortamento = false;
  int32_t offset = 0;  // where the next note of the sample starts, points
  int32_t portamentoTarget = 0;
  int32_t portamentoSpeed = 0;
};

// Walks the order table row by row and adds the events of every channel.
class PatternConverter {
 public:
  PatternConverter(const ModuleHeader& header, std::span<const uint8_t> patterns)
      : h_(header), patterns_(patterns) {}

  void run() {
    begin_track(0, true);
    tempo_event(480000);  // 125 beats a minute at 24 ticks a beat: 50 ticks a second
    tempo_event(480000);
    for (int32_t c = 0; c < h_.channels; ++c) {
      add(ME_SET_PATCH, c, 1, 0);
      add(ME_PAN, c, c % 2 == 0 ? 0 : 127, 0);
      add(ME_MONO, c, 0, 0);
      add(ME_RPN_LSB, c, 0, 0);
      add(ME_RPN_MSB, c, 0, 0);
      add(ME_DATA_ENTRY_MSB, c, 60, 0);  // pitch-bend range: 60 semitones
    }

    int32_t position = 0;
    int32_t start_row = 0;
    while (position < h_.songLength && !event_limit_reached()) {
      const int32_t pattern = h_.orders[position];
      next_position_ = position + 1;
      next_row_ = 0;
      bool row_ended = false;
      for (int32_t row = start_row; row < kRows && !row_ended && !event_limit_reached(); ++row) {
        io::ByteReader cells(patterns_);
        cells.seek((static_cast<size_t>(pattern) * kRows + row) * h_.channels * kCellBytes);
        for (int32_t c = 0; c < h_.channels; ++c) {
          uint8_t cell[kCellBytes];
          cells.bytes(cell);
          // A jump or a break ends the row: the channels after it are not read.
          if (play_cell(c, cell, position)) {
            row_ended = true;
            break;
          }
        }
        walk_ticks();
      }
      position = next_position_;
      start_row = next_row_;
    }
    ring_out();
  }

 private:
  void add(uint8_t type, int32_t channel, int32_t a, int32_t b) {
    add_event(MidiEvent{time_, type, static_cast<uint8_t>(channel), static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
  }
  void tempo_event(int32_t microseconds) {
    add(ME_TEMPO, microseconds & 0xFF, (microseconds >> 16) & 0xFF, (microseconds >> 8) & 0xFF);
  }
  void send_volume(int32_t c) {
    Track& t = tracks_[c];
    if (t.volume == t.sentVolume) return;
    add(ME_EXPRESSION, c, std::min(2 * t.volume, 127), 0);
    t.sentVolume = t.volume;
  }
  // v: semitones x 256 + fine above the sounding note, over the 60-semitone range.
  void send_bend(int32_t c, int32_t v) {
    Track& t = tracks_[c];
    if (v == t.sentBend) return;
    t.sentBend = v;
    const int32_t b = v * 32 / 60;
    const int32_t bend = b < -8191 ? 1 : b < 8192 ? b + 8192 : 16383;
    add(ME_PITCHWHEEL, c, bend & 0x7F, (bend >> 7) & 0x7F);
  }

  // The events of one cell; true when it ends the row (a jump or a break).
  bool play_cell(int32_t c, const uint8_t* cell, int32_t position) {
    Track& t = tracks_[c];
    int32_t period = (cell[0] & 0x0F) << 8 | cell[1];
    const int32_t sample = (cell[0] & 0xF0) | cell[2] >> 4;
    const int32_t effect = cell[2] & 0x0F;
    const int32_t parameter = cell[3];

    if (sample != 0) {
      if (sample <= kSampleCount && h_.samples[sample - 1].length != 0) {
        if (sample - 1 != t.sample) {
          t.sample = sample - 1;
          add(ME_SET_PATCH, c, sample, 0);
          t.offset = 0;
          sent_offset_[sample] = 0;  // the engine restarts the patch at 0
        }
        t.volume = h_.samples[sample - 1].volume;
      } else {
        if (t.note >= 0) add(ME_NOTEOFF, c, t.note, 0);
        period = 0;
        t.period = 0;
        t.note = -1;
      }
    }

    t.effect = effect;
    t.parameter = parameter;
    t.tonePortamento = false;
    bool ends_row = false;
    switch (effect) {
      case 0: break;
      case 3:
        if (t.note >= 0) {
          if (parameter != 0) t.portamentoSpeed = parameter;
          if (period != 0) t.portamentoTarget = period;
          t.tonePortamento = true;
        } else {
          t.effect = 0;
        }
        break;
      case 9: t.offset = parameter * 256; break;
      case 10: t.volume = volume_slide(t.volume, parameter); break;
      case 11:
        if (backward_jumps_ < kBackwardJumps && parameter < h_.songLength) {
          if (parameter <= position) ++backward_jumps_;
          next_position_ = parameter;
          next_row_ = 0;
          ends_row = true;
        }
        break;
      case 12:
        // 0..64 like the sample volumes; 0x40, full volume, is not taken as 0.
        t.volume = std::min(parameter, kMaxVolume);
        break;
      case 13: {
        const int32_t row = 10 * (parameter >> 4) + (parameter & 0x0F);
        next_position_ = position + 1;
        next_row_ = row > kRows - 1 ? 0 : row;
        ends_row = true;
        break;
      }
      case 15:
        if (parameter > 0 && parameter < 32) {
          speed_ = parameter;
        } else if (parameter >= 32 && parameter != tempo_) {
          tempo_ = parameter;
          tempo_event(60000000 / parameter);
        }
        break;
      default:
        common::message(MessageKind::Warning, MessageLevel::Debug, "Effect V%d 0x%02x 0x%02x period=%d (Ignored)", c,
                        effect, parameter, period);
        break;
    }

    send_volume(c);
    if (period != 0 && !t.tonePortamento) start_note(c, period);
    return ends_row;
  }

  void start_note(int32_t c, int32_t period) {
    Track& t = tracks_[c];
    if (t.note >= 0) add(ME_NOTEOFF, c, t.note, 0);
    // The start offset belongs to the patch, which every channel playing the sample
    // shares: it is sent whenever this channel's offset differs from the patch's.
    const int32_t patch = t.sample + 1;
    if (t.offset != sent_offset_[patch]) {
      add_event(MidiEvent{time_, ME_PATCH_OFFS, static_cast<uint8_t>(patch), static_cast<uint8_t>(t.offset & 0xFF),
                          static_cast<uint8_t>(t.offset >> 8)});
      sent_offset_[patch] = t.offset;
    }
    const PeriodNote pn = period_note(period);
    t.note = pn.note;
    if (pn.note < 0) return;
    add(ME_NOTEON, c, pn.note, 127);
    t.period = period;
    send_bend(c, pn.fine);
  }

  // The row's speed ticks in steps of 2 and a last one of 1, each applying the per-tick
  // effects at the time where it begins.
  void walk_ticks() {
    const int32_t row_time = time_;
    int32_t walked = 0;
    while (walked < speed_ - 1) {
      tick_step(row_time + walked, 2);
      walked += 2;
    }
    if (walked < speed_) tick_step(row_time + walked, 1);
    time_ = row_time + speed_;
  }

  void tick_step(int32_t time, int32_t ticks) {
    time_ = time;
    for (int32_t c = 0; c < h_.channels; ++c) {
      Track& t = tracks_[c];
      if (t.effect == 3 && t.note >= 0) {
        const int32_t step = ticks * t.portamentoSpeed;
        if (t.period < t.portamentoTarget) {
          t.period = std::min(t.period + step, t.portamentoTarget);
        } else {
          t.period = std::max(t.period - step, t.portamentoTarget);
        }
        const PeriodNote pn = period_note(t.period);
        if (pn.note >= 0) send_bend(c, (pn.note - t.note) * 256 + pn.fine);
      } else if (t.effect == 10) {
        for (int32_t i = 0; i < ticks; ++i) t.volume = volume_slide(t.volume, t.parameter);
        send_volume(c);
      }
    }
  }

  // All notes off once the longest sounding sample would have played out.
  void ring_out() {
    double longest = 0;
    for (int32_t c = 0; c < h_.channels; ++c) {
      const Track& t = tracks_[c];
      const int32_t length = h_.samples[t.sample].length;
      if (length == 0 || t.note < 0) continue;
      const int32_t octaves = 261626 / instruments::note_frequency[t.note];
      longest = std::max(longest, length * octaves * 0.00011956826080072602);
    }
    time_ += static_cast<int32_t>(100 * longest);
    for (int32_t c = 0; c < h_.channels; ++c) add(ME_ALL_NOTES_OFF, c, 0, 0);
  }

  const ModuleHeader& h_;
  std::span<const uint8_t> patterns_;
  Track tracks_[kMaxChannels];
  int32_t sent_offset_[kSampleCount + 1] = {};  // per patch number
  int32_t time_ = 0;                            // ticks
  int32_t speed_ = 6;                           // ticks a row
  int32_t tempo_ = 125;                         // beats a minute
  int32_t backward_jumps_ = 0;
  int32_t next_position_ = 0;
  int32_t next_row_ = 0;
};

// Reads the patterns that the order table names; false when they are cut short.
bool read_patterns(io::URL& stream, const ModuleHeader& h, std::vector<uint8_t>& patterns) {
  const int32_t count = *std::max_element(h.orders, h.orders + kOrderCount) + 1;
  const size_t pattern_bytes = static_cast<size_t>(kRows) * h.channels * kCellBytes;
  // Pattern by pattern, so that a short file never costs the whole table's memory.
  for (int32_t p = 0; p < count; ++p) {
    const size_t at = patterns.size();
    patterns.resize(at + pattern_bytes);
    const auto want = static_cast<int64_t>(pattern_bytes);
    if (io::read_url_full(stream, patterns.data() + at, want) != want) return false;
  }
  return true;
}

// The samples follow the patterns in sample order; missing data plays as silence.
void load_samples(io::URL& stream, const ModuleHeader& h) {
  std::vector<int8_t> data;
  for (int32_t i = 0; i < kSampleCount; ++i) {
    const SampleHeader& s = h.samples[i];
    if (s.length == 0) continue;
    char raw_name[kSampleNameBytes + 1];
    char name[kSampleNameBytes + 1];
    std::memcpy(raw_name, s.name, sizeof raw_name);
    text::convert_display_text(raw_name, name, sizeof name, nullptr, "ascii");
    common::message(MessageKind::Info, MessageLevel::Debug, "MOD Sample %d (%.22s):len=%d ls=%d le=%d tune=%d v=%d", i,
                    name, s.length, s.loopStart, s.loopLength, s.finetune, s.volume);
    data.assign(static_cast<size_t>(s.length), 0);
    const int64_t got = std::max<int64_t>(io::read_url_full(stream, data.data(), s.length), 0);
    if (got < s.length) {
      std::fill(data.begin() + got, data.end(), 0);
      common::message(MessageKind::Warning, MessageLevel::Verbose,
                      "%s: MOD sample %d lacks %d of its %d bytes; they play as silence", file_name(), i,
                      static_cast<int32_t>(s.length - got), s.length);
    }
    instruments::ModuleSample sample;
    sample.name = name;
    sample.data = data;
    sample.loop_start = s.loopStart;
    sample.loop_length = s.loopLength;
    instruments::install_module_sample(i + 1, sample, file_name());
  }
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

int32_t module_type(const char* file_name) {
  if (file_name == nullptr) return 0;
  const std::string_view name(file_name);
  if (ends_with_nocase(name, ".mod") || ends_with_nocase(name, ".mod.gz")) return kFileTypeFourChannelModule;
  std::string_view base = name;
  if (const size_t hash = base.find('#'); hash != std::string_view::npos) base = base.substr(hash + 1);
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
  if (base.starts_with("mod.") || base.starts_with("MOD.")) return kFileTypeFourChannelModule;
  return 0;
}

PeriodNote period_note(int32_t period) {
  if (period < kPeriods[59] || period > kPeriods[0]) return {-1, 0};
  int32_t k = 0;
  while (k < 60 && period <= kPeriods[k]) ++k;
  // 56, the last entry, lies above no entry: k = 60 makes it note 95 exactly.
  const int32_t note = k + kFirstNote - 1;
  const int32_t upper = kPeriods[k - 1];
  if (period == upper || k == 60) return {note, 0};
  return {note, (upper - period) * 256 / (upper - kPeriods[k])};
}

ModuleReadResult read_module(io::URL& stream, int32_t type) {
  if (type != kFileTypeFourChannelModule) return kNotAModule;
  ModuleHeader h;
  if (!read_header(stream, h)) return kNotAModule;

  SongInfo& info = *current_song_info();
  info.fileType = type;
  if (info.title == nullptr) info.title = common::guarded_strdup(text::display_text(h.title).c_str());

  std::vector<uint8_t> patterns;
  if (!read_patterns(stream, h, patterns)) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: The module's patterns are cut short.", file_name());
    return kModuleFailed;
  }
  info.divisions = kDivisions;
  PatternConverter(h, patterns).run();
  load_samples(stream, h);
  return kModuleRead;
}

}  // namespace melvanor::midi
