#pragma once
// Time in a WRD script: the bar grid of the song's time signatures, and the cursor that
// the script moves through it, with the commands queued to follow after a delay.
//
// The grid is computed from the signatures once, so that any position (however far,
// backwards or forwards) maps to its measure without walking measure by measure: a
// signature takes effect at the first measure start at or after its time, and of several
// reached at the same measure start the last one wins. Times are 64-bit; MIDI event times
// end below 2^31 - 1, and a cursor that reaches that sentinel ends the script.
#include <cstdint>
#include <span>
#include <vector>

#include "midi/MidiEvent.h"

namespace melvanor::wrd {

constexpr int64_t kWrdTimeSentinel = 2147483647;
// The song's time signatures that the grid considers.
constexpr int32_t kMaxTimeSignatures = 255;

class MeasureGrid {
 public:
  // `signatures` are ME_TIMESIG events of channel 0 (a numerator, b denominator) in
  // time order, as collect_time_signatures gives them; none gives 4/4 from time 0.
  // A measure is numerator x divisions x 4 / denominator ticks, at least 1 (a
  // denominator of 0 counts as 4).
  MeasureGrid(std::span<const midi::MidiEvent> signatures, int32_t divisions);

  // The measure holding `time` (0-based; negative times give measure 0).
  int64_t measure_at(int64_t time) const;
  int64_t measure_start(int64_t measure) const;
  int64_t measure_length(int64_t measure) const;
  int64_t length_at(int64_t time) const { return measure_length(measure_at(time)); }

 private:
  struct Span {
    int64_t start;          // tick of its first measure
    int64_t first_measure;  // number of that measure
    int64_t length;         // ticks per measure
  };
  const Span& span_of_measure(int64_t measure) const;
  std::vector<Span> spans_;
};

// The events are collected in the order made; the reader files them into the song's
// event list in time order at the end (equal times keep their order), so that moving
// back and forth through the song costs no walks through the list.
class WrdTimeline {
 public:
  // never_back: WRD events are never placed before the latest one (MIMPI levels above 0).
  WrdTimeline(const MeasureGrid& grid, bool never_back);

  int64_t cursor() const { return cursor_; }
  int64_t measure() const { return grid_.measure_at(cursor_); }
  int64_t measure_length() const { return grid_.length_at(cursor_); }
  const MeasureGrid& grid() const { return grid_; }
  // True once the cursor or an event reached the sentinel time.
  bool ended() const { return ended_; }

  // Moves the cursor by n ticks (n < 0 moves back). Moving forward emits the queued
  // commands that fall due on the way, each at the time its delay runs out.
  void move(int64_t n);
  void move_to(int64_t time) { move(time - cursor_); }

  // ME_WRD (code, value) at the cursor; the value is sent as 16 bits.
  void emit(int32_t code, int32_t value) { emit_at(cursor_, code, value); }
  void emit_at(int64_t time, int32_t code, int32_t value);
  // Any other event at the cursor (the stop command's ME_EOT).
  void emit_event(uint8_t type);

  // (code, value) after `delay` ticks of forward movement; equal delays keep their order.
  // At most kMaxPendingCommands wait at once (more could never all reach the event list);
  // further ones are dropped.
  void queue(int64_t delay, int32_t code, int32_t value);
  size_t pending() const { return pending_.size(); }
  // Emits every queued command at its time (the end of the script).
  void drain();

  const std::vector<midi::MidiEvent>& events() const { return events_; }

 private:
  struct Pending {
    int64_t due;  // in ticks of forward movement (progress_)
    uint64_t order;
    int32_t code;
    int32_t value;
  };
  static bool later(const Pending& x, const Pending& y);

  const MeasureGrid& grid_;
  bool never_back_;
  int64_t cursor_ = 0;
  int64_t progress_ = 0;  // the sum of forward moves: queued delays count in it
  int64_t last_wrd_time_ = 0;
  uint64_t next_order_ = 0;
  bool ended_ = false;
  std::vector<Pending> pending_;  // a heap, earliest first
  std::vector<midi::MidiEvent> events_;
};

constexpr size_t kMaxPendingCommands = 0x7FFFF;

}  // namespace melvanor::wrd
