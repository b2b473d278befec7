#include "midi/RecomposerReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "io/ByteReader.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "midi/SmfReader.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr char kOlderId[] = "RCM-PC98V2.0(C)COME ON MUSIC";
constexpr char kNewerId[] = "COME ON MUSIC RECOMPOSER RCP3.0";
constexpr size_t kIdBytes = 32;

// Where the two generations keep things.
struct Layout {
  bool newer;
  size_t header_bytes;  // the file header, up to the first track
  size_t templates_at;  // the eight user-exclusive definitions
  size_t track_header;  // a track's bytes before its first event
  size_t event_bytes;
  size_t data_at;  // the data bytes of a 2ndEvent: gate and velocity, or all after the command
  size_t data_bytes;
};
constexpr Layout kOlder{false, 0x586, 0x406, 44, 4, 2, 2};
constexpr Layout kNewer{true, 0xC98, 0xB18, 46, 6, 1, 5};

constexpr int32_t kTemplateCount = 8;
constexpr size_t kDefinitionBytes = 48;  // a 24-byte comment, then the 24-byte template
constexpr size_t kTemplateBytes = 24;
constexpr size_t kMaxTrackSize = 0xFFFF;  // only the low 16 bits of a track size count
constexpr size_t kMaxExclusiveBytes = 1024;
constexpr size_t kMaxCommentBytes = 64;
constexpr int32_t kLoopStackSize = 16;
// Loops repeat events up to 0xFFFE times, nested 16 deep: a song whose tracks read
// more events than this in all (a few KiB can ask for billions) is given up at the
// track that passes it.
constexpr int64_t kMaxEventsRead = int64_t{1} << 24;
constexpr int64_t kMaxTempo = 0xFFFFFF;
constexpr double kMaxLoopSeconds = 600.0;
constexpr int32_t kChannelOff = -1;
constexpr int32_t kNoteSlots = 256 * 128;  // (channel, note) pairs

enum Command : uint8_t {
  kUserExclusive0 = 0x90,
  kUserExclusive7 = 0x97,
  kChannelExclusive = 0x98,
  kYamahaBase = 0xD0,
  kYamahaPara = 0xD1,
  kYamahaDevice = 0xD2,
  kXgPara = 0xD3,
  kMks7 = 0xDC,
  kRolandBase = 0xDD,
  kRolandPara = 0xDE,
  kRolandDevice = 0xDF,
  kBankLProgram = 0xE1,
  kBankProgram = 0xE2,
  kKeyScan = 0xE5,
  kChannelChange = 0xE6,
  kTempoChange = 0xE7,
  kChannelAfterTouch = 0xEA,
  kControlChange = 0xEB,
  kProgramChange = 0xEC,
  kAfterTouch = 0xED,
  kPitchBend = 0xEE,
  kKeyChange = 0xF5,
  kComment = 0xF6,
  kSecondEvent = 0xF7,
  kLoopEnd = 0xF8,
  kLoopStart = 0xF9,
  kSameMeasure = 0xFC,
  kMeasureEnd = 0xFD,
  kEndOfTrack = 0xFE,
};

// Command names for traces and messages, built at compile time.
struct CommandNames {
  char notes[128][12] = {};
  const char* commands[128] = {};  // 0x80..0xFF

  constexpr CommandNames() {
    for (int32_t n = 0; n < 128; ++n) {
      char* text = notes[n];
      int32_t i = 0;
      for (const char* p = "NoteOn "; *p != '\0'; ++p) text[i++] = *p;
      if (n >= 100) text[i++] = static_cast<char>('0' + n / 100);
      if (n >= 10) text[i++] = static_cast<char>('0' + n / 10 % 10);
      text[i] = static_cast<char>('0' + n % 10);
    }
    for (const char*& name : commands) name = "Unknown";
    const char* const user[] = {"UserExclusive0", "UserExclusive1", "UserExclusive2", "UserExclusive3",
                                "UserExclusive4", "UserExclusive5", "UserExclusive6", "UserExclusive7"};
    for (int32_t n = 0; n < kTemplateCount; ++n) set(kUserExclusive0 + n, user[n]);
    set(kChannelExclusive, "ChannelExclusive");
    const char* const voice[] = {
        "DX7 function",      "DX parameter",   "DX RERF",           "TX function",  nullptr,
        "FB-01 P parameter", "FB-01 S System", "TX81Z V VCED",      "TX81Z A ACED", "TX81Z P PCED",
        "TX81Z S System",    "TX81Z E EFFECT", "DX7-2 R REMOTE SW", "DX7-2 A ACED", "DX7-2 P PCED",
        "TX802 P PCED"};
    for (int32_t n = 0; n < 16; ++n) {
      if (voice[n] != nullptr) set(0xC0 + n, voice[n]);
    }
    set(kYamahaBase, "YamahaBase");
    set(kYamahaPara, "YamahaPara");
    set(kYamahaDevice, "YamahaDevice");
    set(kXgPara, "XGPara");
    set(kMks7, "MKS-7");
    set(kRolandBase, "RolandBase");
    set(kRolandPara, "RolandPara");
    set(kRolandDevice, "RolandDevice");
    set(kBankLProgram, "BnkLPrg");
    set(kBankProgram, "Bank&ProgCng");
    set(kKeyScan, "KeyScan");
    set(kChannelChange, "ChChange");
    set(kTempoChange, "TempoChange");
    set(kChannelAfterTouch, "ChannelAfterTouch");
    set(kControlChange, "ControlChange");
    set(kProgramChange, "ProgChange");
    set(kAfterTouch, "AfterTouch");
    set(kPitchBend, "PitchBend");
    set(kKeyChange, "KeyChange");
    set(kComment, "Comment");
    set(kSecondEvent, "2ndEvent");
    set(kLoopEnd, "LoopEnd");
    set(kLoopStart, "LoopStart");
    set(kSameMeasure, "SameMeasure");
    set(kMeasureEnd, "MeasureEnd");
    set(kEndOfTrack, "EndOfTrack");
  }
  constexpr void set(int32_t command, const char* name) { commands[command - 0x80] = name; }
};
constexpr CommandNames kCommandNames;

// The voice-module commands that are reported and skipped.
constexpr bool is_unsupported_module_command(uint8_t c) {
  return (c >= 0xC0 && c <= 0xCF && c != 0xC4) || c == kMks7;
}

int32_t verbosity() {
  const common::InterfaceMode* ui = common::current_interface_or_null();
  return ui != nullptr ? ui->verbosity : 1;
}

// A fixed-size text field: up to its first zero, trailing blanks removed.
std::string field_text(std::span<const uint8_t> field) {
  std::string text(reinterpret_cast<const char*>(field.data()), field.size());
  text.resize(std::strlen(text.c_str()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One event: 4 bytes (command, step, gate, velocity) or 6 (command, velocity, step and
// gate of 16 bits each). a is the gate's low byte, b the velocity.
struct Event {
  const uint8_t* bytes;
  uint8_t command;
  int32_t step;
  int32_t gate;
  uint8_t a;
  uint8_t b;
};

Event decode(const uint8_t* p, const Layout& layout) {
  io::ByteReader r(p, layout.event_bytes);
  Event e{p, r.u8(), 0, 0, 0, 0};
  if (layout.newer) {
    e.b = r.u8();
    e.step = r.u16le();
    e.gate = r.u16le();
  } else {
    e.step = r.u8();
    e.gate = r.u8();
    e.b = r.u8();
  }
  e.a = static_cast<uint8_t>(e.gate & 0xFF);
  return e;
}

// Expands an exclusive template: copied up to its first 0xF7 (at most 1024 bytes)
// with 0x80 -> a, 0x81 -> b, 0x82 -> the channel, 0x83 restarting the checksum and
// 0x84 writing it, then 0xF7 appended. `out` holds kMaxExclusiveBytes + 1 bytes.
// Returns the length, the closing 0xF7 included.
int32_t expand_exclusive(std::span<const uint8_t> source, uint8_t channel, uint8_t a, uint8_t b,
                         uint8_t* out) {
  int32_t n = 0;
  uint32_t sum = 0;
  const size_t length = std::min(source.size(), kMaxExclusiveBytes);
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = source[i];
    if (c == 0xF7) break;
    switch (c) {
      case 0x80:
        c = a;
        break;
      case 0x81:
        c = b;
        break;
      case 0x82:
        c = channel;
        break;
      case 0x83:
        sum = 0;
        continue;
      case 0x84:
        out[n++] = static_cast<uint8_t>((0x80 - (sum & 0x7F)) & 0xFF);
        continue;
      default:
        break;
    }
    out[n++] = c;
    sum += c;
  }
  out[n++] = 0xF7;
  return n;
}

// The sounding notes of one track: each ends when its gate has run out. Kept as a
// heap ordered by end time (then by start order), with an index by (channel, note),
// so that a step costs the notes it ends and no scan of all sounding notes.
class NoteQueue {
 public:
  NoteQueue() : where_(kNoteSlots, -1) {}

  void reset(int64_t time) {
    time_ = time;
    order_ = 0;
  }
  int64_t time() const { return time_; }

  // A note with the same channel and note only gets the new gate.
  void start(int32_t channel, int32_t note, int32_t velocity, int32_t gate) {
    const int32_t slot = channel * 128 + note;
    const int64_t end = time_ + gate;
    if (int32_t at = where_[slot]; at >= 0) {
      const int64_t old = heap_[at].end;
      heap_[at].end = end;
      if (end < old) {
        sift_up(at);
      } else {
        sift_down(at);
      }
      return;
    }
    add_event(MidiEvent{event_time(time_), ME_NOTEON, static_cast<uint8_t>(channel),
                        static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
    heap_.push_back(Node{end, order_++, slot});
    where_[slot] = static_cast<int32_t>(heap_.size() - 1);
    sift_up(static_cast<int32_t>(heap_.size() - 1));
  }

  // A negative step moves the time back, leaving the notes' end times (their remaining
  // gates grow by the step). Notes that end within the step, also exactly at its end,
  // are released at their end.
  void advance(int64_t step, bool tracing) {
    if (step < 0) {
      time_ += step;
      return;
    }
    const int64_t target = time_ + step;
    while (!heap_.empty() && heap_.front().end <= target) {
      time_ = heap_.front().end;
      release_first(tracing ? kTraceWithTime : kNoTrace);
    }
    time_ = target;
  }

  // Releases every note at its end.
  void flush(bool tracing) {
    while (!heap_.empty()) {
      time_ = std::max(time_, heap_.front().end);
      release_first(tracing ? kTrace : kNoTrace);
    }
  }

 private:
  struct Node {
    int64_t end;
    uint32_t order;
    int32_t slot;
  };
  enum Trace { kNoTrace, kTrace, kTraceWithTime };

  // Past the last tick an event can carry the track has already failed; its notes
  // still end, at that last tick.
  static int32_t event_time(int64_t time) {
    return static_cast<int32_t>(std::min<int64_t>(time, std::numeric_limits<int32_t>::max()));
  }
  static bool before(const Node& x, const Node& y) {
    return x.end != y.end ? x.end < y.end : x.order < y.order;
  }

  void release_first(Trace trace) {
    const Node node = heap_.front();
    const auto channel = static_cast<uint8_t>(node.slot / 128);
    const auto note = static_cast<uint8_t>(node.slot % 128);
    add_event(MidiEvent{event_time(time_), ME_NOTEOFF, channel, note, 0});
    if (trace == kTraceWithTime) {
      common::message(MessageKind::Info, MessageLevel::DebugDetail, "NoteOff %d at %d", note,
                      event_time(time_));
    } else if (trace == kTrace) {
      common::message(MessageKind::Info, MessageLevel::DebugDetail, "NoteOff %d", note);
    }
    where_[node.slot] = -1;
    heap_.front() = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      where_[heap_.front().slot] = 0;
      sift_down(0);
    }
  }
  void swap_nodes(int32_t i, int32_t j) {
    std::swap(heap_[i], heap_[j]);
    where_[heap_[i].slot] = i;
    where_[heap_[j].slot] = j;
  }
  void sift_up(int32_t i) {
    while (i > 0) {
      const int32_t parent = (i - 1) / 2;
      if (!before(heap_[i], heap_[parent])) return;
      swap_nodes(i, parent);
      i = parent;
    }
  }
  void sift_down(int32_t i) {
    const auto n = static_cast<int32_t>(heap_.size());
    for (;;) {
      int32_t first = i;
      for (int32_t child : {2 * i + 1, 2 * i + 2}) {
        if (child < n && before(heap_[child], heap_[first])) first = child;
      }
      if (first == i) return;
      swap_nodes(i, first);
      i = first;
    }
  }

  std::vector<Node> heap_;
  std::vector<int32_t> where_;  // slot -> heap index, -1 when not sounding
  int64_t time_ = 0;
  uint32_t order_ = 0;
};

// What the file header says, and the file itself from its identification on.
struct Song {
  Layout layout = kOlder;
  std::vector<uint8_t> bytes;
  int64_t origin = 0;  // stream position of the identification, for messages
  int32_t file_type = kFileTypeRcp;
  int32_t tempo = 120;  // beats per minute
  int32_t play_bias = 0;
  int32_t divisions = 0;
  int32_t tracks = 18;
  uint8_t templates[kTemplateCount][kTemplateBytes + 1] = {};  // each closed by 0xF7
};

struct LoopEntry {
  int64_t start_time;
  size_t position;  // of the event after the loop start (or the same-measure command)
  int32_t counter;
};

enum class Flow { Continue, End, Error };

// A maker's parameter messages (Yamaha, Roland): the two base and the two device bytes,
// as the track last set them.
struct ParameterTarget {
  uint8_t maker;
  const char* prefix;  // of the commands' names in the warnings: "Yam", "Rol"
  uint8_t base[2] = {};
  uint8_t device[2] = {};
  bool base_given = false;
  bool device_given = false;

  void set_base(uint8_t a, uint8_t b) {
    base[0] = a & 0x7F;
    base[1] = b & 0x7F;
    base_given = true;
  }
  void set_device(uint8_t a, uint8_t b) {
    device[0] = a & 0x7F;
    device[1] = b & 0x7F;
    device_given = true;
  }
};

// A tempo change to `tempo` microseconds a quarter note: its low byte in the channel,
// its high byte in a, the middle one in b.
MidiEvent tempo_event(int32_t time, int64_t tempo) {
  return MidiEvent{time, ME_TEMPO, static_cast<uint8_t>(tempo & 0xFF), static_cast<uint8_t>(tempo >> 16),
                   static_cast<uint8_t>((tempo >> 8) & 0xFF)};
}

// Reads one track at `top` into the event list.
class TrackReader {
 public:
  TrackReader(const Song& song, NoteQueue& notes, int64_t& events_read, int32_t index, size_t top)
      : song_(song),
        layout_(song.layout),
        file_(song.bytes),
        notes_(notes),
        events_read_(events_read),
        index_(index),
        top_(top) {}

  // False after an error (the song ends with the tracks read so far). `next` is the
  // position of the following track.
  bool read(size_t& next);

 private:
  bool read_events();
  Flow dispatch(const Event& e, size_t at);
  Flow advance(int64_t step);
  bool count_event();
  bool next_is_second_event() const {
    return pos_ + layout_.event_bytes <= end_ && pos_ + layout_.event_bytes <= file_.size() &&
           file_[pos_] == kSecondEvent;
  }
  bool collect_second_events(std::vector<uint8_t>& data, size_t limit);
  std::span<const uint8_t> event_data(const Event& e) const {
    return {e.bytes + layout_.data_at, layout_.data_bytes};
  }
  int32_t now() const { return static_cast<int32_t>(notes_.time()); }
  void trace(const Event& e, size_t at) const;

  void add_channel_event(uint8_t type, uint8_t a, uint8_t b) {
    if (channel_ == kChannelOff) return;
    add_event(MidiEvent{now(), type, static_cast<uint8_t>(channel_), a, b});
  }
  void interpret(const uint8_t* data, int32_t length);
  void send_exclusive(std::span<const uint8_t> source, const Event& e);
  void send_parameter(const ParameterTarget& target, const Event& e);
  void checked_parameter(const ParameterTarget& target, const Event& e);
  Flow channel_exclusive(const Event& e);
  Flow comment(const Event& e);
  Flow tempo_change(const Event& e);
  void unsupported(const Event& e) const;
  Flow unknown(const Event& e) const;
  void loop_start(const Event& e, size_t at);
  void loop_end(const Event& e, size_t at);
  Flow same_measure(const Event& e, size_t at);
  void return_from_measure();

  const Song& song_;
  const Layout& layout_;
  std::span<const uint8_t> file_;
  NoteQueue& notes_;
  int64_t& events_read_;  // by all tracks of the song
  const int32_t index_;
  const size_t top_;
  size_t end_ = 0;
  size_t pos_ = 0;
  bool tracing_ = false;

  int32_t channel_ = 0;  // kChannelOff after a channel change to 0
  int32_t transposition_ = 0;
  int64_t tempo_ = 500000;  // microseconds per quarter note
  LoopEntry stack_[kLoopStackSize] = {};
  int32_t depth_ = 0;
  int32_t return_entry_ = -1;  // the same-measure entry of the stack, -1 when none
  ParameterTarget yamaha_{0x43, "Yam"};
  ParameterTarget roland_{0x41, "Rol"};
};

bool TrackReader::read(size_t& next) {
  common::message(MessageKind::Info, MessageLevel::DebugDetail, "Track top: %d",
                  static_cast<int32_t>(song_.origin + static_cast<int64_t>(top_)));
  if (top_ + layout_.track_header > file_.size()) return false;
  io::ByteReader header(file_.data() + top_, layout_.track_header);
  const uint32_t size = (layout_.newer ? header.u32le() : header.u16le()) & kMaxTrackSize;
  common::message(MessageKind::Info, MessageLevel::Debug, "Track size %d", static_cast<int32_t>(size));
  end_ = top_ + size;
  next = end_;

  common::message(MessageKind::Info, MessageLevel::Debug, "Track number %d", header.u8());
  header.skip(1);
  const int32_t channel = header.u8();
  if (channel == 255) return true;  // a track that is not played
  common::message(MessageKind::Info, MessageLevel::Debug, "Track channel %d", channel);
  if (channel >= 32)
    common::message(MessageKind::Warning, MessageLevel::Verbose, "RCP: Invalid channel: %d", channel);
  channel_ = channel;

  const int32_t key_offset = header.u8();
  common::message(MessageKind::Info, MessageLevel::Debug, "Key offset %d", key_offset);
  transposition_ = (key_offset >= 65 ? key_offset - 128 : key_offset) + song_.play_bias;
  int32_t time_offset = header.i8();
  common::message(MessageKind::Info, MessageLevel::Debug, "Time offset %d", time_offset);
  if (time_offset < -99 || time_offset > 99) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "RCP: Invalid time offset: %d", time_offset);
    time_offset = std::clamp(time_offset, -99, 99);
  }
  if (header.u8() == 1) return true;  // muted

  const std::string name = field_text(header.take(36));
  if (!name.empty()) {
    common::message(MessageKind::Info, MessageLevel::Verbose, "RCP Track name: %s",
                    text::display_text(name).c_str());
  }

  notes_.reset(begin_track(index_, true));
  tempo_ = 60000000 / song_.tempo;
  tracing_ = verbosity() >= 4;
  notes_.advance(time_offset, tracing_);
  pos_ = top_ + layout_.track_header;
  const bool ok = read_events();
  notes_.flush(tracing_);
  return ok;
}

bool TrackReader::read_events() {
  const size_t size = layout_.event_bytes;
  for (;;) {
    if (pos_ + size > end_) return true;
    if (event_limit_reached()) return false;
    if (pos_ + size > file_.size()) return false;  // the file ends inside the event
    if (!count_event()) return false;
    const size_t at = pos_;
    pos_ += size;
    const Event e = decode(file_.data() + at, layout_);
    if (tracing_) trace(e, at);
    switch (dispatch(e, at)) {
      case Flow::Continue:
        break;
      case Flow::End:
        return true;
      case Flow::Error:
        return false;
    }
  }
}

bool TrackReader::count_event() {
  if (++events_read_ <= kMaxEventsRead) return true;
  common::message(MessageKind::Warning, MessageLevel::Verbose, "RCP: Too many events in track %d (ch=%d)",
                  index_, channel_);
  return false;
}

void TrackReader::trace(const Event& e, size_t at) const {
  const auto offset = static_cast<int32_t>(at - top_);
  if (layout_.newer) {
    common::message(MessageKind::Info, MessageLevel::DebugDetail,
                    "[%d] %d %s: ch=%d step=%d gate=%d a=%d b=%d sp=%d", offset, now(),
                    command_name(e.command), channel_, e.step, e.gate, e.a, e.b, depth_);
  } else {
    common::message(MessageKind::Info, MessageLevel::DebugDetail, "[%d] %d %s: ch=%d step=%d a=%d b=%d sp=%d",
                    offset, now(), command_name(e.command), channel_, e.step, e.a, e.b, depth_);
  }
}

Flow TrackReader::advance(int64_t step) {
  notes_.advance(step, tracing_);
  if (notes_.time() <= std::numeric_limits<int32_t>::max()) return Flow::Continue;
  common::message(MessageKind::Warning, MessageLevel::Verbose, "RCP: Track %d is too long (ch=%d)", index_,
                  channel_);
  return Flow::Error;
}

Flow TrackReader::dispatch(const Event& e, size_t at) {
  const uint8_t c = e.command;
  if (c < 0x80) {
    if (e.gate >= 1 && channel_ != kChannelOff)
      notes_.start(channel_, (c + transposition_) & 0x7F, e.b, e.gate);
    return advance(e.step);
  }
  if (c >= kUserExclusive0 && c <= kUserExclusive7) {
    send_exclusive(song_.templates[c - kUserExclusive0], e);
    return advance(e.step);
  }
  if (is_unsupported_module_command(c)) {
    unsupported(e);
    return advance(e.step);
  }
  switch (c) {
    case kChannelExclusive:
      return channel_exclusive(e);
    case kYamahaBase:
      yamaha_.set_base(e.a, e.b);
      return advance(e.step);
    case kYamahaPara:
      checked_parameter(yamaha_, e);
      return advance(e.step);
    case kYamahaDevice:
      yamaha_.set_device(e.a, e.b);
      return advance(e.step);
    case kXgPara:
      send_parameter(yamaha_, e);
      return advance(e.step);
    case kRolandBase:
      roland_.set_base(e.a, e.b);
      return advance(e.step);
    case kRolandPara:
      checked_parameter(roland_, e);
      return advance(e.step);
    case kRolandDevice:
      roland_.set_device(e.a, e.b);
      return advance(e.step);
    case kBankLProgram:
      common::message(MessageKind::Warning, MessageLevel::Verbose, "BnkLPrg is not supported: 0x%02x 0x%02x",
                      e.a, e.b);
      return advance(e.step);
    case kBankProgram:
      if (channel_ != kChannelOff) add_controller_event(now(), channel_, 0, e.b & 0x7F);
      add_channel_event(ME_PROGRAM, e.a & 0x7F, 0);
      return advance(e.step);
    case kKeyScan:
      common::message(MessageKind::Warning, MessageLevel::Verbose, "Key scan 0x%02x 0x%02x is not supported",
                      e.a, e.b);
      return advance(e.step);
    case kChannelChange:
      // 0 switches the track's channel off: its channel events are dropped until the
      // next change.
      if (e.a == 0) {
        channel_ = kChannelOff;
        common::message(MessageKind::Info, MessageLevel::Verbose, "MIDI channel off");
      } else {
        channel_ = e.a - 1;
        if (channel_ >= 32) {
          common::message(MessageKind::Warning, MessageLevel::Verbose, "RCP: Invalid channel: %d", channel_);
        }
      }
      return advance(e.step);
    case kTempoChange:
      return tempo_change(e);
    case kChannelAfterTouch:
      add_channel_event(ME_CHANNEL_PRESSURE, e.a & 0x7F, 0);
      return advance(e.step);
    case kControlChange:
      if (channel_ != kChannelOff) add_controller_event(now(), channel_, e.a, e.b & 0x7F);
      return advance(e.step);
    case kProgramChange:
      add_channel_event(ME_PROGRAM, e.a & 0x7F, 0);
      return advance(e.step);
    case kAfterTouch:
      add_channel_event(ME_KEYPRESSURE, e.a & 0x7F, e.b & 0x7F);
      return advance(e.step);
    case kPitchBend:
      add_channel_event(ME_PITCHWHEEL, e.a & 0x7F, e.b & 0x7F);
      return advance(e.step);
    case kKeyChange:
      return Flow::Continue;
    case kComment:
      return comment(e);
    case kSecondEvent:
      common::message(MessageKind::Warning, MessageLevel::Verbose,
                      "Something's wrong: 2nd Event is appeared");
      return Flow::Continue;
    case kLoopEnd:
      loop_end(e, at);
      return Flow::Continue;
    case kLoopStart:
      loop_start(e, at);
      return Flow::Continue;
    case kSameMeasure:
      return same_measure(e, at);
    case kMeasureEnd:
      if (return_entry_ >= 0) return_from_measure();
      return Flow::Continue;
    case kEndOfTrack:
      return Flow::End;
    default:
      return unknown(e);
  }
}

void TrackReader::interpret(const uint8_t* data, int32_t length) {
  MidiEvent event{};
  if (interpret_sysex(data, length, event) == 0) return;
  event.time = now();
  add_event(event);
}

void TrackReader::send_exclusive(std::span<const uint8_t> source, const Event& e) {
  uint8_t message[kMaxExclusiveBytes + 1];
  // A track whose channel is off writes the channel byte as 0xFF.
  const auto channel = static_cast<uint8_t>(channel_);
  interpret(message, expand_exclusive(source, channel, e.a, e.b, message));
}

// A parameter message: maker, the two device bytes, 0x12, the two base bytes, a, b,
// the checksum over base, a and b, and 0xF7.
void TrackReader::send_parameter(const ParameterTarget& target, const Event& e) {
  const uint8_t* base = target.base;
  const uint8_t* device = target.device;
  const uint32_t sum = base[0] + base[1] + e.a + e.b;
  const uint8_t message[] = {target.maker, device[0], device[1],
                             0x12,         base[0],   base[1],
                             e.a,          e.b,       static_cast<uint8_t>((0x80 - (sum & 0x7F)) & 0xFF),
                             0xF7};
  interpret(message, static_cast<int32_t>(sizeof message));
}

// The maker's own parameter command warns when the track has not set its base or its
// device yet (the message goes out with zeros there).
void TrackReader::checked_parameter(const ParameterTarget& target, const Event& e) {
  if (!target.base_given) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "%sPara used before initializing %sBase",
                    target.prefix, target.prefix);
  }
  if (!target.device_given) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "%sPara used before initializing %sDev#",
                    target.prefix, target.prefix);
  }
  send_parameter(target, e);
}

// The data of the 2ndEvent events that follow, up to `limit` bytes (the last event's
// data cut if need be); all of them are consumed.
bool TrackReader::collect_second_events(std::vector<uint8_t>& data, size_t limit) {
  while (next_is_second_event()) {
    if (!count_event()) return false;
    const Event e = decode(file_.data() + pos_, layout_);
    for (uint8_t byte : event_data(e)) {
      if (data.size() < limit) data.push_back(byte);
    }
    pos_ += layout_.event_bytes;
  }
  return true;
}

Flow TrackReader::channel_exclusive(const Event& e) {
  std::vector<uint8_t> data;
  data.reserve(kMaxExclusiveBytes + 1);
  if (!collect_second_events(data, kMaxExclusiveBytes)) return Flow::Error;
  data.push_back(0xF7);
  send_exclusive(data, e);
  return advance(e.step);
}

Flow TrackReader::comment(const Event& e) {
  std::vector<uint8_t> data;
  const std::span<const uint8_t> first = event_data(e);
  data.assign(first.begin(), first.end());
  if (!collect_second_events(data, kMaxCommentBytes)) return Flow::Error;
  const std::string text = field_text(data);
  if (common::settings().trace_text_meta) {
    MidiEvent event{};
    if (register_text(ME_TEXT, text.c_str(), true, event) != nullptr) {
      event.time = now();
      add_event(event);
    }
  } else if (verbosity() > 0) {
    common::message(MessageKind::Info, MessageLevel::Verbose, "Comment: %s",
                    text::display_text(text).c_str());
  }
  return Flow::Continue;
}

// a is the tempo in 64ths of the header tempo.
Flow TrackReader::tempo_change(const Event& e) {
  if (e.b != 0) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "tempo graduation is not supported: (%d,%d)",
                    e.a, e.b);
    return advance(e.step);
  }
  int64_t a = e.a;
  if (a == 0) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "Invalid tempo change\n");
    a = 64;
  }
  tempo_ = std::min<int64_t>(3840000000LL / (a * song_.tempo), kMaxTempo);
  add_event(tempo_event(now(), tempo_));
  return advance(e.step);
}

void TrackReader::unsupported(const Event& e) const {
  const uint8_t* p = e.bytes;
  if (layout_.newer) {
    common::message(MessageKind::Warning, MessageLevel::Verbose,
                    "RCP %s is not unsupported: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)",
                    command_name(e.command), p[0], p[1], p[2], p[3], p[4], channel_);
  } else {
    common::message(MessageKind::Warning, MessageLevel::Verbose,
                    "RCP %s is not unsupported: 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", command_name(e.command),
                    p[0], p[1], p[2], p[3], channel_);
  }
}

Flow TrackReader::unknown(const Event& e) const {
  const uint8_t* p = e.bytes;
  if (layout_.newer) {
    common::message(MessageKind::Warning, MessageLevel::Verbose,
                    "RCP Unknown Command: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", p[0], p[1],
                    p[2], p[3], p[4], p[5], channel_);
    return Flow::Continue;
  }
  common::message(MessageKind::Warning, MessageLevel::Verbose,
                  "RCP Unknown Command: 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", p[0], p[1], p[2], p[3],
                  channel_);
  if (p[0] == 0xE9 && p[1] == 0xF0 && p[2] == 0xE0 && p[3] == 0x80) {
    common::message(MessageKind::Error, MessageLevel::Verbose, "RCP e9 f0 e0 80 is end of track ??");
    return Flow::End;
  }
  return Flow::Continue;
}

void TrackReader::loop_start(const Event& e, size_t at) {
  if (!layout_.newer && e.step == 0xFF) return;
  common::message(MessageKind::Info, MessageLevel::DebugDetail, "Loop start at %d",
                  static_cast<int32_t>(at - top_));
  if (depth_ < kLoopStackSize) {
    stack_[depth_] = LoopEntry{notes_.time(), pos_, 1};
  } else {
    common::message(MessageKind::Warning, MessageLevel::Verbose,
                    "Too deeply nested %d (ch=%d, Ignored this loop)", depth_, channel_);
  }
  ++depth_;
}

void TrackReader::loop_end(const Event& e, size_t at) {
  common::message(MessageKind::Info, MessageLevel::DebugDetail, "Loop end at %d",
                  static_cast<int32_t>(at - top_));
  if (depth_ == 0) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "Misplaced loop end (ch=%d)", channel_);
    return;
  }
  if (depth_ > kLoopStackSize) {
    --depth_;  // the end of a loop too deep to be kept
    return;
  }
  const int32_t e_index = depth_ - 1;
  if (e_index == return_entry_) {
    return_from_measure();
    return;
  }
  LoopEntry& entry = stack_[e_index];
  const int32_t repeats = e.step == (layout_.newer ? 0xFFFF : 0xFF) ? 0 : e.step;
  // A body that took no ticks would repeat at the same time without end in sight of
  // the time limit: it plays once.
  if (entry.counter >= repeats || notes_.time() == entry.start_time) {
    depth_ = e_index;
    return;
  }
  const double seconds = static_cast<double>(tempo_) * static_cast<double>(notes_.time() - entry.start_time) *
                         1e-6 / song_.divisions;
  if (seconds > kMaxLoopSeconds) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "Loop time exceeded (ch=%d)", channel_);
    depth_ = e_index;
    return;
  }
  ++entry.counter;
  common::message(MessageKind::Info, MessageLevel::DebugDetail, "Jump to %d (cnt=%d)",
                  static_cast<int32_t>(entry.position - top_), entry.counter);
  pos_ = entry.position;
}

void TrackReader::return_from_measure() {
  pos_ = stack_[return_entry_].position;
  depth_ = return_entry_;
  return_entry_ = -1;
}

// The offset from the track top that a same-measure command points at. In the older
// generation it must lie on an event boundary (a multiple of 4).
struct MeasureTarget {
  int64_t offset;
  bool aligned;
};

MeasureTarget measure_target(const Event& e, const Layout& layout, int32_t file_type) {
  if (!layout.newer) return {256 * e.b + e.a, e.a % 4 == 0};
  const int64_t p = e.gate;
  return {file_type == kFileTypeG18 ? p - (p + 2) % 6 : 6 * p - 242, true};
}

// Plays the measure the command points at, up to its measure end; a chain of
// same-measure commands is followed to its end. Every hop is checked, and a chain
// longer than the track has events (one that runs in a circle) is ignored.
Flow TrackReader::same_measure(const Event& e, size_t at) {
  common::message(MessageKind::Info, MessageLevel::DebugDetail, "Same measure at %d",
                  static_cast<int32_t>(at - top_));
  if (depth_ >= kLoopStackSize) {
    common::message(MessageKind::Warning, MessageLevel::Verbose, "Too deeply nested %d (ch=%d)", depth_,
                    channel_);
    if (return_entry_ < 0) return Flow::Continue;  // no room to record the return
  }
  if (return_entry_ >= 0) {
    return_from_measure();
    return Flow::Continue;
  }
  MeasureTarget target = measure_target(e, layout_, song_.file_type);
  if (!target.aligned) return Flow::Continue;

  const auto size = static_cast<int64_t>(end_ - top_);
  const auto header = static_cast<int64_t>(layout_.track_header);
  const int64_t max_hops = size > header ? (size - header) / static_cast<int64_t>(layout_.event_bytes) : 0;
  int64_t hops = 0;
  size_t landing = 0;
  for (;;) {
    if (!target.aligned || target.offset < header || target.offset >= size || hops > max_hops) {
      common::message(MessageKind::Warning, MessageLevel::Detail, "RCP Invalid same measure: %d (ch=%d)",
                      static_cast<int32_t>(target.offset), channel_);
      return Flow::Continue;
    }
    common::message(MessageKind::Info, MessageLevel::DebugDetail, "Jump to %d",
                    static_cast<int32_t>(target.offset));
    landing = top_ + static_cast<size_t>(target.offset);
    if (landing + layout_.event_bytes > end_ || landing + layout_.event_bytes > file_.size() ||
        file_[landing] != kSameMeasure) {
      break;
    }
    ++hops;
    if (!count_event()) return Flow::Error;
    target = measure_target(decode(file_.data() + landing, layout_), layout_, song_.file_type);
  }
  stack_[depth_] = LoopEntry{notes_.time(), pos_, 0};
  return_entry_ = depth_++;
  pos_ = landing;
  return Flow::Continue;
}

// Appends up to `n` bytes of the stream; the count appended.
size_t read_more(io::URL& stream, std::vector<uint8_t>& bytes, size_t n) {
  size_t appended = 0;
  while (appended < n) {
    const size_t chunk = std::min<size_t>(n - appended, 65536);
    const size_t old = bytes.size();
    bytes.resize(old + chunk);
    const int64_t got = io::read_url_full(stream, bytes.data() + old, static_cast<int64_t>(chunk));
    const size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
    bytes.resize(old + kept);
    appended += kept;
    if (kept < chunk) break;
  }
  return appended;
}

// The title, the memo and the header fields with their reports and replacements, and
// the exclusive templates. False when the time base is 0.
bool read_header(Song& song, SongInfo& info) {
  const Layout& layout = song.layout;
  io::ByteReader header(song.bytes.data(), layout.header_bytes);

  header.seek(0x20);
  const std::string title = field_text(header.take(64));
  if (info.title == nullptr) info.title = common::guarded_strdup(text::display_text(title).c_str());
  info.format = 1;

  int32_t time_base_low;
  int32_t time_base_high;
  int32_t tempo;
  int32_t numerator;
  int32_t denominator;
  int32_t key;
  int32_t bias;
  int32_t tracks;
  if (layout.newer) {
    header.seek(0xA0);
    const std::string memo = field_text(header.take(360));
    common::message(MessageKind::Info, MessageLevel::Verbose, "Memo: %s", text::display_text(memo).c_str());
    header.seek(0x208);
    tracks = header.u8();
    header.skip(1);
    time_base_low = header.u8();
    time_base_high = header.u8();
    tempo = header.u8();
    header.skip(1);
    numerator = header.u8();
    denominator = header.u8();
    key = header.u8();
    bias = header.i8();
  } else {
    header.seek(0x60);
    for (int32_t line = 0; line < 12; ++line) {
      const std::string memo = field_text(header.take(28));
      if (!memo.empty()) {
        common::message(MessageKind::Info, MessageLevel::Verbose, "Memo: %s",
                        text::display_text(memo).c_str());
      }
    }
    header.seek(0x1C0);
    time_base_low = header.u8();
    tempo = header.u8();
    numerator = header.u8();
    denominator = header.u8();
    key = header.u8();
    bias = header.i8();
    header.seek(0x1E6);
    tracks = header.u8();
    time_base_high = header.u8();
  }

  common::message(MessageKind::Info, MessageLevel::Debug, "Tempo %d", tempo);
  song.tempo = tempo < 8 || tempo > 250 ? 120 : tempo;
  common::message(MessageKind::Info, MessageLevel::Debug, "Time signature(n) %d", numerator);
  common::message(MessageKind::Info, MessageLevel::Debug, "Time signature(d) %d", denominator);
  info.timeSigNumerator = numerator;
  info.timeSigDenominator = denominator;
  common::message(MessageKind::Info, MessageLevel::Debug, "Key signature %d", key);
  common::message(MessageKind::Info, MessageLevel::Debug, "Play bias %d", bias);
  song.play_bias = bias < -36 || bias > 36 ? 0 : bias;
  common::message(MessageKind::Info, MessageLevel::Debug, "Number of tracks %d", tracks);
  song.tracks = tracks == 18 || tracks == 36 ? tracks : 18;

  for (int32_t n = 0; n < kTemplateCount; ++n) {
    header.seek(layout.templates_at + kDefinitionBytes * n + (kDefinitionBytes - kTemplateBytes));
    header.bytes(song.templates[n], kTemplateBytes);
    song.templates[n][kTemplateBytes] = 0xF7;
    const uint8_t maker = song.templates[n][0];
    if (maker != 0 && maker < 0x7E && (info.moduleId == 0 || info.moduleId > 0x7D)) info.moduleId = maker;
  }

  song.divisions = time_base_low + 256 * time_base_high;
  common::message(MessageKind::Info, MessageLevel::Debug, "divisions %d", song.divisions);
  if (song.divisions == 0) return false;  // no tick length follows from it
  info.divisions = song.divisions;
  info.trackCount = song.tracks;
  return !header.failed();
}

}  // namespace

const char* command_name(int32_t command) {
  if (command < 0 || command > 0xFF) return "Unknown";
  if (command < 0x80) return kCommandNames.notes[command];
  return kCommandNames.commands[command - 0x80];
}

int32_t read_recomposer(io::URL& stream, const uint8_t* magic, const char* file_name) {
  if (magic == nullptr) return 1;
  if (file_name == nullptr) file_name = "";
  SongInfo* info = current_song_info();
  if (info == nullptr) {
    info = find_or_create_song_info(file_name);
    set_current_song_info(info);
  }

  Song song;
  const int64_t position = io::tell_url(stream);
  song.origin = position >= 4 ? position - 4 : 0;
  song.bytes.assign(magic, magic + 4);
  // A file that is refused says why, as the other readers do; otherwise its name
  // would pass without a word.
  auto refuse = [file_name](const char* why) {
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name, why);
    return 1;
  };
  if (read_more(stream, song.bytes, kIdBytes - 4) != kIdBytes - 4) return refuse("Not a MIDI file!");
  if (std::memcmp(song.bytes.data(), kOlderId, sizeof kOlderId - 1) == 0) {
    song.layout = kOlder;
    song.file_type = common::has_suffix(file_name, ".r36", 1) ? kFileTypeR36 : kFileTypeRcp;
  } else if (std::memcmp(song.bytes.data(), kNewerId, sizeof kNewerId - 1) == 0) {
    song.layout = kNewer;
    song.file_type = common::has_suffix(file_name, ".g18", 1) ? kFileTypeG18 : kFileTypeG36;
  } else {
    return refuse("Not a MIDI file!");
  }
  info->fileType = song.file_type;
  const size_t rest = song.layout.header_bytes - kIdBytes;
  if (read_more(stream, song.bytes, rest) != rest || !read_header(song, *info)) return refuse("Corrupt MIDI file.");
  // Every position a track can reach lies within the track sizes' 16 bits of the tops.
  read_more(stream, song.bytes, static_cast<size_t>(song.tracks) * kMaxTrackSize);

  // The header tempo holds from the start of the song, whether or not the first track
  // is played.
  const int64_t tempo = 60000000 / song.tempo;
  if (tempo != 500000) {
    add_event(tempo_event(0, tempo));
  }

  NoteQueue notes;
  int64_t events_read = 0;
  size_t top = song.layout.header_bytes;
  for (int32_t i = 0; i < song.tracks; ++i) {
    TrackReader track(song, notes, events_read, i, top);
    if (!track.read(top)) break;
  }
  return 0;
}

}  // namespace melvanor::midi
