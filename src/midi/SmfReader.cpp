/*
 * Turns a Standard MIDI File stream into events in the event list, starting after its first four
 * bytes. read_smf checks the header, fills in the song info and calls read_track for one chunk
 * after another; read_track adds up delta times and hands meta events, exclusive messages and
 * controllers to their helpers. Bytes come through SmfInput, whose buffer runs ahead of the
 * consumer. Port, karaoke and portamento values live in the shared read state, so events must be
 * handled in file order. A broken track ends the reading but keeps the events already added.
 */
#include "midi/SmfReader.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "io/ByteReader.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"
#include "midi/SystemExclusive.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

// ---- SmfInput --------------------------------------------------------------------

bool SmfInput::refill() {
  // A read error is final: later calls fail at once and error_code_ keeps the first cause. A plain
  // end of stream leaves failed_ unset, which is how report_short_file tells the two apart.
  if (failed_) return false;
  // Unread bytes are dropped here, so callers must first have used up the buffer or counted what
  // was left in it.
  pos_ = end_ = 0;
  int64_t n = io::read_url(url_, buffer_, sizeof buffer_);
  if (n < 0) {
    failed_ = true;
    error_code_ = io::url_error;
    return false;
  }
  end_ = static_cast<int32_t>(n);
  return n > 0;
}

// Gives the next byte, or -1, which no byte value can equal, at the end or on an error. Call it
// with an empty buffer, since the refill discards what is unread.
int32_t SmfInput::refill_and_read() {
  if (!refill()) return -1;
  return buffer_[pos_++];
}

// Copies piecewise across refills. On false, part of the destination may already be written and
// those bytes are consumed, so the caller cannot retry. A request for 0 bytes succeeds without
// touching the stream.
bool SmfInput::read(void* destination, int64_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  while (n > 0) {
    if (pos_ >= end_ && !refill()) return false;
    int64_t take = std::min<int64_t>(n, end_ - pos_);
    std::memcpy(out, buffer_ + pos_, static_cast<size_t>(take));
    pos_ += static_cast<int32_t>(take);
    out += take;
    n -= take;
  }
  return true;
}

// Returns the number of bytes passed over; less than n means the stream ended or failed. Zero and
// negative counts do nothing and return 0, so skip_data accepts an empty event.
int64_t SmfInput::skip(int64_t n) {
  if (n <= 0) return 0;
  int64_t buffered = std::min<int64_t>(n, end_ - pos_);
  pos_ += static_cast<int32_t>(buffered);
  int64_t skipped = buffered;
  while (skipped < n) {
    if (!refill()) break;
    int64_t take = std::min<int64_t>(n - skipped, end_);
    // refill has just set pos_ to 0, so the bytes taken from this block are also the new position.
    pos_ = static_cast<int32_t>(take);
    skipped += take;
  }
  return skipped;
}

int64_t SmfInput::position() {
  if (!url_.has_tell()) return -1;
  int64_t p = io::tell_url(url_);
  // The URL stands at the end of the buffered block, so the unread part is subtracted: told 4096
  // with 4082 bytes unread, the consumer is at 14.
  return p < 0 ? -1 : p - (end_ - pos_);
}

const char* SmfInput::error_text() const { return io::url_error_text(error_code_); }

// ---- the reader ------------------------------------------------------------------

namespace {

const char* file_name() { return read_state().file_name; }

// End of the stream in the middle of an event.
void report_short_file(const SmfInput& in) {
  if (in.failed()) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: read_midi_event: %s", file_name(),
                      in.error_text());
  } else {
    common::message(MessageKind::Error, MessageLevel::Normal, "Warning: %s: Too shorten midi file.", file_name());
  }
}

void report_corrupt() {
  common::message(MessageKind::Error, MessageLevel::Normal, "%s: Corrupt MIDI file.", file_name());
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Reads a text of n bytes into `out`, keeping at most kMaxTextBytes of it; false at
// the end of the stream.
bool read_text_bytes(SmfInput& in, int32_t n, std::string& out) {
  // The memory used is bounded by kMaxTextBytes, not by the length the file claims. The rest is
  // still skipped so that the next delta time is read from the right place.
  int32_t keep = std::min(n, kMaxTextBytes);
  out.resize(static_cast<size_t>(keep));
  if (!in.read(out.data(), keep)) return false;
  if (n > keep && in.skip(n - keep) < n - keep) return false;
  // A zero inside the text ends it, as it would end the C text it becomes.
  out.resize(std::strlen(out.c_str()));
  return true;
}

// Joins successive "@T" texts with a space, so "Song" and then "Singer" become "Song Singer". The
// title belongs to the song info and is replaced by a newly allocated string; an empty or too long
// addition leaves it as it was.
void append_karaoke_title(SongInfo& info, const char* addition) {
  if (*addition == '\0') return;
  // Masking works in place, so it is done on a copy and the caller's text stays unchanged.
  std::string masked(addition);
  mask_control_bytes(masked.data());
  addition = masked.c_str();
  size_t old_length = info.karaokeTitle ? std::strlen(info.karaokeTitle) : 0;
  size_t add_length = std::strlen(addition);
  // Many "@T" texts may not grow the title without bound.
  if (old_length + 1 + add_length > static_cast<size_t>(kMaxTextBytes)) return;
  if (info.karaokeTitle == nullptr) {
    info.karaokeTitle = common::guarded_strdup(addition);
    return;
  }
  // The two extra bytes hold the space and the final zero; the second memcpy brings the zero along
  // with the addition.
  auto* joined = static_cast<char*>(common::guarded_alloc(old_length + add_length + 2));
  std::memcpy(joined, info.karaokeTitle, old_length);
  joined[old_length] = ' ';
  std::memcpy(joined + old_length + 1, addition, add_length + 1);
  common::guarded_free(info.karaokeTitle);
  info.karaokeTitle = joined;
}

const char* text_label(int32_t kind) {
  switch (kind) {
    case 1: return "Text: ";
    case 2: return "Copyright: ";
    case 3: return "Track name: ";
    case 4: return "Instrument: ";
    case 5: return "Lyric: ";
    case 6: return "Marker: ";
    case 7: return "Cue point: ";
    default: return "Text event: ";
  }
}

// Prints a text that makes no event. Returns false at the end of the stream; with
// `stored` the converted text is handed back (empty when nothing was read).
bool print_text(SmfInput& in, int32_t kind, int32_t n, const char* label, std::string* stored) {
  // An empty text prints its label alone and leaves `stored` untouched, which is why callers also
  // test n before keeping the text.
  if (n < 1) {
    common::message(MessageKind::Text, MessageLevel::Verbose, "%s", label);
    return true;
  }
  std::string raw;
  if (!read_text_bytes(in, n, raw)) return false;
  SongReadState& state = read_state();
  // The karaoke mark is looked for in the second track of a format 1 song, as tracks count from 0.
  // Texts that become events do not come through here.
  if (kind == 1 && state.track == 1 && state.format == 1 && starts_with(raw.c_str(), "@KMIDI")) {
    state.karaoke = kKaraokeSeen;
  }
  // Label and text together at most 8191 characters; the converter cuts the text
  // at a character boundary of the output code.
  const std::string shown = text::display_text(raw, 8191 - std::min<size_t>(std::strlen(label), 8191));
  common::message(MessageKind::Text, MessageLevel::Verbose, "%s%s", label, shown.c_str());
  if (stored != nullptr) *stored = shown;
  return true;
}

// Takes the text by value because it is normalised in place. The returned string is a guarded
// allocation that the song info field then holds.
char* normalised_copy(std::string text) {
  normalise_text(text.data());
  return common::guarded_strdup(text.c_str());
}

// Text meta events (kinds 1..15). Returns 0 to go on, -1 at the end of the stream.
int32_t read_text_meta(SmfInput& in, int32_t kind, int32_t n, int32_t time) {
  SongReadState& state = read_state();
  SongInfo& info = *current_song_info();
  // Title, first text and markers are taken from the first track of format 0 and 1 songs. In
  // format 2 no track counts as first.
  const bool first_track = state.format == 0 || (state.format == 1 && state.track == 0);
  // Lyrics become events in any track, plain texts when tracing, karaoke or chorus text asks for
  // them, and markers in the first track. Other texts are just printed.
  const bool makes_event = kind == 5 ||
                           (kind == 1 && (common::settings().trace_text_meta || state.karaoke == kKaraokeReading ||
                                          state.chorus_text == 1)) ||
                           (kind == 6 && first_track);
  if (makes_event) {
    std::string raw;
    if (!read_text_bytes(in, n, raw)) {
      report_short_file(in);
      return -1;
    }
    int32_t code = ME_MARKER;
    if (kind == 1) {
      if (state.karaoke == kKaraokeReading) {
        code = ME_KARAOKE_LYRIC;
        // Header texts of a karaoke song add to the title unless one was there before reading
        // began. The test uses the saved flag, since karaokeTitle itself is set by the first "@T"
        // and would block the second.
        if (!state.karaoke_title_known && starts_with(raw.c_str(), "@T")) append_karaoke_title(info, raw.c_str() + 2);
      } else {
        code = state.chorus_text == 1 ? ME_CHORUS_TEXT : ME_TEXT;
      }
    } else if (kind == 5) {
      code = ME_LYRIC;
    }
    if (kind == 6) raw = "(" + raw + ")";
    MidiEvent event{};
    char* entry = register_text(code, raw.c_str(), true, event);
    // Without an entry there is no event, but the text's bytes are already consumed, so reading
    // goes on in step.
    if (entry == nullptr) return 0;
    if (kind == 6) {
      // The text proper starts at the second character of the entry. A marker left as "()" has
      // nothing to show and makes no event.
      normalise_text(entry + 1);
      if (std::strcmp(entry + 1, "()") == 0) return 0;
    }
    // register_text receives the event without a time, so it is set here before the event is
    // added.
    event.time = time;
    add_event(event);
    return 0;
  }

  bool ok = true;
  if (kind == 3 && first_track) {
    std::string text;
    // The text is asked for while the song has no title, so the first non-empty track name wins
    // and an existing title is kept.
    ok = print_text(in, kind, n, "Sequence: ", info.title == nullptr ? &text : nullptr);
    if (ok && info.title == nullptr && n >= 1) info.title = normalised_copy(text);
  } else if (kind == 1 && first_track && info.firstText == nullptr) {
    std::string text;
    ok = print_text(in, kind, n, "Text: ", &text);
    if (ok && n >= 1) info.firstText = normalised_copy(text);
  } else {
    ok = print_text(in, kind, n, text_label(kind), nullptr);
  }
  // A text cut short prints nothing; the end of the stream shows at the next event.
  (void)ok;
  return 0;
}

// Skips the meta event's data; -1 (reported) at the end of the stream.
int32_t skip_data(SmfInput& in, int32_t n) {
  // Compares the skipped count with n, so a length reaching past the end of the stream is reported
  // here rather than misread as further events.
  if (in.skip(n) < n) {
    report_short_file(in);
    return -1;
  }
  return 0;
}

// Meta event after 0xFF. Returns 0 to go on, 1 at End of Track, -1 on errors.
int32_t read_meta_event(SmfInput& in, int32_t time) {
  int32_t type = in.read_byte();
  if (type < 0) {
    report_short_file(in);
    return -1;
  }
  // A negative length has already been reported by read_vlq, whether cut short or malformed, so
  // the error is passed on silently.
  int32_t n = read_vlq(in);
  if (n < 0) return -1;
  SongReadState& state = read_state();
  SongInfo& info = *current_song_info();

  if (type >= 0x01 && type <= 0x0F) return read_text_meta(in, type, n, time);
  switch (type) {
    case 0x00: {
      if (n != 2) {
        common::message(MessageKind::Info, MessageLevel::Debug, "(Sequence Number len=%d)", n);
        return skip_data(in, n);
      }
      uint8_t number[2];
      if (!in.read(number, 2)) {
        report_short_file(in);
        return -1;
      }
      common::message(MessageKind::Info, MessageLevel::Debug, "(Sequence Number %02x %02x)", number[0], number[1]);
      return 0;
    }
    case 0x20: {
      if (n != 1) return skip_data(in, n);
      int32_t value = in.read_byte();
      if (value < 0) {
        report_short_file(in);
        return -1;
      }
      common::message(MessageKind::Info, MessageLevel::Debug, "(MIDI channel prefix %d)", value);
      return 0;
    }
    case 0x21: {
      if (n != 1) return skip_data(in, n);
      int32_t value = in.read_byte();
      if (value < 0) {
        report_short_file(in);
        return -1;
      }
      // The port applies to channel events with a status byte after this one: port 1 with channel
      // nibble 3 gives channel 19. Four bits keep channels within 0 to 255, which fits the event's
      // byte.
      state.port = value & 0x0F;
      common::message(MessageKind::Info, MessageLevel::Debug, "(MIDI port number %d)", state.port);
      return 0;
    }
    // The 1 is turned into a normal end, 0, by read_track; it is the one way a track finishes
    // without an error.
    case 0x2F: return 1;
    case 0x51: {
      // Three tempo bytes; a longer event's extra bytes are skipped, a shorter one
      // makes no event.
      if (n < 3) return skip_data(in, n);
      uint8_t t[3];
      if (!in.read(t, 3)) {
        report_short_file(in);
        return -1;
      }
      // The low byte goes into the channel field, the high byte into a and the middle one into b.
      // 500000 microseconds per quarter note is 07 A1 20, stored as channel 0x20, a 0x07, b 0xA1.
      add_event(MidiEvent{time, ME_TEMPO, t[2], t[0], t[1]});
      // With exactly three bytes this skips nothing and returns 0.
      return skip_data(in, n - 3);
    }
    case 0x54:
      common::message(MessageKind::Info, MessageLevel::Debug, "(SMPTE Offset meta event)");
      return skip_data(in, n);
    case 0x58: {
      if (n != 4) {
        common::message(MessageKind::Warning, MessageLevel::Verbose, "Invalid time signature");
        return skip_data(in, n);
      }
      uint8_t s[4];
      if (!in.read(s, 4)) {
        report_short_file(in);
        return -1;
      }
      // The denominator 2^dd must fit its byte.
      if (s[0] == 0 || s[1] > 7) {
        common::message(MessageKind::Warning, MessageLevel::Verbose, "Invalid time signature");
        return 0;
      }
      // The file stores the denominator as a power of two: 3 means 8, and the largest accepted
      // value, 7, gives 128.
      const int32_t denominator = 1 << s[1];
      // Four values do not fit one event, so two are made at the same time, told apart by 0 and 1
      // in the channel field. The bytes 06 03 24 08 give 6 and 8, then 36 and 8.
      add_event(MidiEvent{time, ME_TIMESIG, 0, s[0], static_cast<uint8_t>(denominator)});
      add_event(MidiEvent{time, ME_TIMESIG, 1, s[2], s[3]});
      common::message(MessageKind::Info, MessageLevel::Verbose, "Time signature: %d/%d %d clock %d q.n.", s[0],
                        denominator, s[2], s[3]);
      // A numerator of -1 means none was noted yet, so the song info keeps the first valid time
      // signature while later ones still make events.
      if (info.timeSigNumerator == -1) {
        info.timeSigNumerator = s[0];
        info.timeSigDenominator = denominator;
        info.timeSigClocks = s[2];
        info.timeSig32nds = s[3];
      }
      return 0;
    }
    case 0x59:
      common::message(MessageKind::Info, MessageLevel::Debug, "(Key Signature meta event)");
      return skip_data(in, n);
    case 0x7F:
      common::message(MessageKind::Info, MessageLevel::Debug, "(Sequencer-Specific meta event, length %ld)",
                        static_cast<long>(n));
      return skip_data(in, n);
    default:
      common::message(MessageKind::Info, MessageLevel::Debug, "(Meta event type 0x%02x, length %ld)", type,
                        static_cast<long>(n));
      return skip_data(in, n);
  }
}

// Controller number -> event type; 0 for controllers that make no event.
struct ControllerTable {
  // Entries start at 0 and the constructor names the supported controllers. A type stored here
  // must fit a byte and differ from 0, or add_controller would drop it.
  uint8_t type[128] = {};
  constexpr ControllerTable() {
    type[0] = ME_TONE_BANK_MSB;
    type[1] = ME_MODULATION_WHEEL;
    type[5] = ME_PORTAMENTO_TIME;
    type[6] = ME_DATA_ENTRY_MSB;
    type[7] = ME_MAINVOLUME;
    type[10] = ME_PAN;
    type[11] = ME_EXPRESSION;
    type[32] = ME_TONE_BANK_LSB;
    // The low half of the portamento time shares the event type of controller 5, because either
    // half sends the complete value.
    type[37] = ME_PORTAMENTO_TIME;
    type[64] = ME_SUSTAIN;
    type[65] = ME_PORTAMENTO;
    type[91] = ME_REVERB_EFFECT;
    type[93] = ME_CHORUS_EFFECT;
    type[96] = ME_RPN_INC;
    type[97] = ME_RPN_DEC;
    type[98] = ME_NRPN_LSB;
    type[99] = ME_NRPN_MSB;
    type[100] = ME_RPN_LSB;
    type[101] = ME_RPN_MSB;
    type[120] = ME_ALL_SOUNDS_OFF;
    type[121] = ME_RESET_CONTROLLERS;
    type[123] = ME_ALL_NOTES_OFF;
    type[126] = ME_MONO;
    type[127] = ME_POLY;
  }
};
constexpr ControllerTable kControllers;

// Turns one controller change into an event or, for an unsupported number, a trace message. The
// channel must be a valid index into the portamento arrays, which hold state from earlier calls.
void add_controller(int32_t time, int32_t channel, int32_t controller, int32_t value) {
  SongReadState& state = read_state();
  // Numbers beyond 127 (only Recomposer songs can carry them) name no controller.
  const uint8_t type = controller >= 0 && controller < 128 ? kControllers.type[controller] : 0;
  const auto ch = static_cast<uint8_t>(channel);
  MidiEvent event{time, type, ch, static_cast<uint8_t>(value), 0};
  switch (controller) {
    // Each half is remembered per channel and sent with the latest other half: a is the low part,
    // b the high part. Controller 5 with 2, then 37 with 64, ends in an event with a 64 and b 2.
    case 5:
      state.portamento_high[ch] = static_cast<uint8_t>(value);
      event.a = state.portamento_low[ch];
      event.b = static_cast<uint8_t>(value);
      break;
    // Here a already holds the new low part from the initialiser, so just the high part is filled
    // in.
    case 37:
      state.portamento_low[ch] = static_cast<uint8_t>(value);
      event.b = state.portamento_high[ch];
      break;
    // These two are switches: 63 gives 0 and 64 gives 1.
    case 64:
    case 65: event.a = value >= 64 ? 1 : 0; break;
    case 126: common::message(MessageKind::Info, MessageLevel::Debug, "Mono channel %d (%d)", channel, value); break;
    case 127: common::message(MessageKind::Info, MessageLevel::Debug, "Poly channel %d", channel); break;
    default:
      if (type == 0) {
        common::message(MessageKind::Info, MessageLevel::Debug, "(Control ch=%d %d: %d)", channel, controller, value);
        return;
      }
      break;
  }
  add_event(event);
}

// Handles statuses 0xF1 to 0xFE except 0xF7, told apart by their low half. None makes an event,
// but the data bytes of song position and song select must be passed over, or they would be read
// as a delta time. A skip cut short shows at the next read.
void system_message(int32_t nibble, SmfInput& in) {
  const char* text = nullptr;
  switch (nibble) {
    case 0x2:
      common::message(MessageKind::Info, MessageLevel::Debug, "(Sys Com Song Position Pntr)");
      in.skip(2);
      return;
    case 0x3:
      common::message(MessageKind::Info, MessageLevel::Debug, "(Sys Com Song Select(Song #))");
      in.skip(1);
      return;
    case 0x6: text = "(Sys Com tune request)"; break;
    case 0x8: text = "(Sys real time timing clock)"; break;
    case 0xA: text = "(Sys real time start)"; break;
    case 0xB: text = "(Sys real time continue)"; break;
    case 0xC: text = "(Sys real time stop)"; break;
    case 0xE: text = "(Sys real time active sensing)"; break;
    default:
      common::message(MessageKind::Error, MessageLevel::Normal, "*** Can't happen: status 0x%02X channel 0x%02X", 7,
                        nibble);
      return;
  }
  common::message(MessageKind::Info, MessageLevel::Debug, "%s", text);
}

// One buffer serves successive exclusive messages to save allocations. Its contents last until the
// next message is read.
std::vector<uint8_t>& sysex_buffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

// Opens the file-local function to other readers, so their controllers share the same table and
// portamento state.
void add_controller_event(int32_t time, int32_t channel, int32_t controller, int32_t value) {
  add_controller(time, channel, controller, value);
}

// Collects seven bits per byte, highest first, until a byte has its top bit clear: 81 48 gives 1 *
// 128 + 72 = 200. Four bytes reach 268435455 at most, so a good value is not negative. Both
// failures, -1 and -2, are reported here.
int32_t read_vlq(SmfInput& in) {
  int32_t value = 0;
  for (int32_t i = 0; i < 4; ++i) {
    int32_t c = in.read_byte();
    if (c < 0) {
      report_short_file(in);
      return -1;
    }
    value = (value << 7) | (c & 0x7F);
    if ((c & 0x80) == 0) return value;
  }
  common::message(MessageKind::Error, MessageLevel::Normal, "%s: Illigal Variable-length quantity format.",
                    file_name());
  return -2;
}

// Returns 0 at End of Track and a negative value when the track is broken, the stream ends or the
// event limit is reached. Events added before that stay in the list.
int32_t read_track(SmfInput& in, int32_t track, bool restart) {
  // Tick times add up in 64 bits; a time beyond int32 ends the track.
  int64_t time = begin_track(track, restart);
  uint8_t header[8];
  if (!in.read(header, 8)) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: Can't read track header.", file_name());
    return -1;
  }
  // The length that follows "MTrk" is not used: a track ends at its End of Track.
  if (std::memcmp(header, "MTrk", 4) != 0) {
    report_corrupt();
    return -2;
  }

  // The running status: kind and channel of the latest channel message, used when an event starts
  // with a data byte. The channel includes the port in force at that time, so a later port change
  // takes effect with the next status byte.
  int32_t last_kind = 0;
  int32_t last_channel = 0;
  SongReadState& state = read_state();
  for (;;) {
    if (event_limit_reached()) return -1;
    int32_t delta = read_vlq(in);
    if (delta < 0) return -1;
    // One delta is below 2^28 and the sum is checked at each step, so the 64-bit time cannot
    // overflow before the test.
    time += delta;
    if (time > std::numeric_limits<int32_t>::max()) {
      report_corrupt();
      return -1;
    }
    const auto t = static_cast<int32_t>(time);

    int32_t status = in.read_byte();
    if (status < 0) {
      report_short_file(in);
      return -1;
    }

    // Exclusive and meta events carry their own length and leave the running status unchanged.
    if (status == 0xF0 || status == 0xF7) {
      int32_t n = read_vlq(in);
      if (n < 0) return -1;
      if (n == 0) continue;
      // Continuation packets and oversized messages are passed over unread, before the buffer
      // would be resized to the file's length.
      if (status == 0xF7 || n > kMaxSysexBytes) {
        if (skip_data(in, n) < 0) return -1;
        continue;
      }
      std::vector<uint8_t>& data = sysex_buffer();
      data.resize(static_cast<size_t>(n));
      if (!in.read(data.data(), n)) {
        report_short_file(in);
        return -1;
      }
      MidiEvent event{};
      // The data begins after the length, without the 0xF0 byte. An event is added just when the
      // interpreter returns true, and its time is set here.
      if (interpret_sysex(data.data(), n, event)) {
        event.time = t;
        add_event(event);
      }
      continue;
    }
    if (status == 0xFF) {
      int32_t result = read_meta_event(in, t);
      if (result < 0) return -1;
      if (result == 1) return 0;
      continue;
    }

    int32_t kind;
    int32_t channel;
    int32_t a;
    if (status & 0x80) {
      // Dropping the top bit numbers the channel messages from 0: 0x93 gives kind 1, a note on,
      // and channel nibble 3. Kind 7 is the 0xF0 group.
      kind = (status >> 4) & 7;
      if (kind == 7) {
        // System common and real-time messages leave the running status alone.
        system_message(status & 0x0F, in);
        continue;
      }
      channel = state.port * 16 + (status & 0x0F);
      last_kind = kind;
      last_channel = channel;
      a = in.read_byte();
      if (a < 0) {
        report_short_file(in);
        return -1;
      }
      a &= 0x7F;
    } else {
      // A byte below 0x80 is already the first data byte, so no other is read for a.
      a = status;
      kind = last_kind;
      channel = last_channel;
    }

    int32_t b = 0;
    // Program change (4) and channel pressure (5) have one data byte. Reading a second would
    // swallow the next delta time.
    if (kind <= 3 || kind == 6) {
      b = in.read_byte();
      if (b < 0) {
        report_short_file(in);
        return -1;
      }
      b &= 0x7F;
    }
    const auto ch = static_cast<uint8_t>(channel);
    const auto ua = static_cast<uint8_t>(a);
    const auto ub = static_cast<uint8_t>(b);
    switch (kind) {
      case 0: add_event(MidiEvent{t, ME_NOTEOFF, ch, ua, ub}); break;
      // A note on with velocity 0 is a note off by the MIDI standard; files use it to keep the
      // running status.
      case 1: add_event(MidiEvent{t, b == 0 ? ME_NOTEOFF : ME_NOTEON, ch, ua, ub}); break;
      case 2: add_event(MidiEvent{t, ME_KEYPRESSURE, ch, ua, ub}); break;
      case 3: add_controller(t, channel, a, b); break;
      case 4: add_event(MidiEvent{t, ME_PROGRAM, ch, ua, 0}); break;
      case 5: add_event(MidiEvent{t, ME_CHANNEL_PRESSURE, ch, ua, 0}); break;
      // The low seven bits come first: 00 40 is the centre position, stored as a 0 and b 64.
      case 6: add_event(MidiEvent{t, ME_PITCHWHEEL, ch, ua, ub}); break;
      default: break;
    }
  }
}

// Returns 1 when the header cannot be used and 0 otherwise, even if a track was broken. The caller
// must have consumed the first four bytes, since reading starts at the header length.
int32_t read_smf(io::URL& url) {
  SongReadState& state = read_state();
  SongInfo& info = *current_song_info();
  if (info.fileType == kFileTypeUnknown) info.fileType = kFileTypeSmf;
  // Saved before any track is read, because the "@T" texts found later fill karaokeTitle
  // themselves.
  state.karaoke_title_known = info.karaokeTitle != nullptr;

  SmfInput in(url);
  uint8_t length_bytes[4];
  if (!in.read(length_bytes, 4)) {
    if (in.failed()) {
      common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name(), in.error_text());
    } else {
      common::message(MessageKind::Error, MessageLevel::Normal, "%s: Not a MIDI file!", file_name());
    }
    return 1;
  }
  const uint32_t header_length = io::ByteReader(length_bytes, sizeof length_bytes).u32be();
  uint8_t fields[6];
  if (!in.read(fields, 6)) {
    report_short_file(in);
    return 1;
  }
  io::ByteReader header(fields, sizeof fields);
  const int16_t format = header.i16be();
  // Read unsigned, so up to 65535 tracks can be declared, while the division is read signed
  // because its top bit marks SMPTE timing.
  const uint32_t tracks = header.u16be();
  const int16_t division = header.i16be();
  int32_t divisions = division;
  if (division < 0) {
    // SMPTE: the high byte is minus the frames per second, the low byte the ticks per
    // frame. (Dividing the whole field by 256 would give one frame too few.)
    divisions = -static_cast<int8_t>(fields[4]) * fields[5];
  }

  // Six field bytes have been read whatever the length says; a longer header's remainder is
  // skipped so that the first track starts in the right place.
  if (header_length > 6) {
    common::message(MessageKind::Warning, MessageLevel::Normal, "%s: MIDI file header size %ld bytes", file_name(),
                      static_cast<long>(header_length));
    in.skip(static_cast<int64_t>(header_length) - 6);
  }
  if (format < 0 || format > 2) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: Unknown MIDI file format %d", file_name(), format);
    return 1;
  }
  // No tick length can be derived from a division of 0 (nor SMPTE with 0 ticks per frame).
  if (divisions <= 0) {
    report_corrupt();
    return 1;
  }
  common::message(MessageKind::Info, MessageLevel::Verbose, "Format: %d  Tracks: %d  Divisions: %d", format,
                    static_cast<int32_t>(tracks), divisions);
  info.format = format;
  info.trackCount = static_cast<int32_t>(tracks);
  info.divisions = divisions;
  // Must be taken before the first track is read. It is -1 when the stream cannot tell its
  // position, and is clamped to the int32 range.
  info.firstTrackOffset = static_cast<int32_t>(std::min<int64_t>(in.position(), std::numeric_limits<int32_t>::max()));
  state.format = format;

  // Format 0 has a single track, so the declared track count is not used.
  if (format == 0) {
    read_track(in, 0, true);
  } else {
    for (uint32_t t = 0; t < tracks; ++t) {
      // The tracks of format 1 play together and are begun with restart true; those of format 2
      // are separate patterns and get false. The first failing track stops the loop, as the start
      // of the next one is then unknown.
      if (read_track(in, static_cast<int32_t>(t), format == 1) != 0) break;
    }
  }
  return 0;
}

}  // namespace melvanor::midi
