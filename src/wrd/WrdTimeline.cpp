/*
 * Maps song ticks to measures and back, and places script commands on a tick axis. MeasureGrid
 * builds a sorted list of spans once and answers by binary search. WrdTimeline keeps a cursor that
 * can go back and a progress count that never shrinks; queued commands sit in a heap keyed on
 * progress, so going back does not make them due sooner. Immediate and delayed commands both end
 * in emit_at, which appends to events_ in the order made, not in time order.
 */
#include "wrd/WrdTimeline.h"

#include <algorithm>
#include <limits>

namespace melvanor::wrd {

namespace {

// Far beyond any event time, yet far from overflowing when added to.
constexpr int64_t kFarAway = std::numeric_limits<int64_t>::max() / 4;

// 6/8 with 48 divisions gives 6 * 48 * 4 / 8 = 144. The floor of 1 matters because the grid
// divides by this length.
int64_t ticks_per_measure(int32_t numerator, int32_t denominator, int32_t divisions) {
  if (denominator == 0) denominator = 4;
  return std::max<int64_t>(int64_t{numerator} * divisions * 4 / denominator, 1);
}

}  // namespace

MeasureGrid::MeasureGrid(std::span<const midi::MidiEvent> signatures, int32_t divisions) {
  divisions = std::max(divisions, 1);
  // A span at tick 0 and measure 0 is always there, so the searches below find a predecessor for
  // any value from 0 up.
  spans_.push_back({0, 0, ticks_per_measure(4, 4, divisions)});
  for (const midi::MidiEvent& s : signatures) {
    const int64_t length = ticks_per_measure(s.a, s.b, divisions);
    Span& current = spans_.back();
    if (s.time <= current.start) {
      // Reached at the same measure start as the one in force: the later one wins.
      current.length = length;
      continue;
    }
    // Rounds up to a measure start: after 4/4 at 48 divisions (192 ticks), a signature at 200
    // gives 391 / 192 = 2 measures and starts at 384. Another at 300 then meets the branch above.
    const int64_t measures = (s.time - current.start + current.length - 1) / current.length;
    const int64_t start = current.start + measures * current.length;
    if (start >= kWrdTimeSentinel) break;
    spans_.push_back({start, current.first_measure + measures, length});
  }
}

int64_t MeasureGrid::measure_at(int64_t time) const {
  if (time <= 0) return 0;
  auto it = std::upper_bound(spans_.begin(), spans_.end(), time,
                             [](int64_t t, const Span& span) { return t < span.start; });
  const Span& span = *(it - 1);
  return span.first_measure + (time - span.start) / span.length;
}

const MeasureGrid::Span& MeasureGrid::span_of_measure(int64_t measure) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), measure,
                             [](int64_t m, const Span& span) { return m < span.first_measure; });
  return *(it - 1);
}

int64_t MeasureGrid::measure_start(int64_t measure) const {
  if (measure <= 0) return 0;
  const Span& span = span_of_measure(measure);
  int64_t offset;
  // A huge measure number would overflow the product, so it saturates instead.
  if (__builtin_mul_overflow(measure - span.first_measure, span.length, &offset) || offset > kFarAway) {
    return kFarAway;
  }
  return span.start + offset;
}

int64_t MeasureGrid::measure_length(int64_t measure) const {
  return span_of_measure(std::max<int64_t>(measure, 0)).length;
}

WrdTimeline::WrdTimeline(const MeasureGrid& grid, bool never_back) : grid_(grid), never_back_(never_back) {}

// The standard heap keeps its greatest element in front, so ordering by "later" brings up the
// earliest; the order number settles equal dues.
bool WrdTimeline::later(const Pending& x, const Pending& y) {
  return x.due != y.due ? x.due > y.due : x.order > y.order;
}

void WrdTimeline::move(int64_t n) {
  if (ended_) return;
  // The lower bound stops a backward move at tick 0.
  n = std::clamp(n, -cursor_, kFarAway);
  if (n > 0) {
    const int64_t start = cursor_;
    const int64_t before = progress_;
    progress_ = std::min(progress_, kFarAway - n) + n;
    while (!pending_.empty() && pending_.front().due <= progress_) {
      std::pop_heap(pending_.begin(), pending_.end(), later);
      const Pending p = pending_.back();
      pending_.pop_back();
      // With the cursor at 100 and progress at 500, a command due at 530 lands on tick 130.
      emit_at(start + (p.due - before), p.code, p.value);
    }
  }
  cursor_ += n;
  if (cursor_ >= kWrdTimeSentinel) ended_ = true;
}

void WrdTimeline::emit_at(int64_t time, int32_t code, int32_t value) {
  if (time >= kWrdTimeSentinel) return;  // beyond every MIDI time: never reached
  if (never_back_) {
    if (time < last_wrd_time_) {
      time = last_wrd_time_;
    } else {
      last_wrd_time_ = time;
    }
  }
  events_.push_back(midi::MidiEvent{static_cast<int32_t>(time), midi::ME_WRD, static_cast<uint8_t>(code),
                        static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)});
}

void WrdTimeline::emit_event(uint8_t type) {
  if (cursor_ >= kWrdTimeSentinel) return;
  events_.push_back(midi::MidiEvent{static_cast<int32_t>(cursor_), type, 0, 0, 0});
}

void WrdTimeline::queue(int64_t delay, int32_t code, int32_t value) {
  if (pending_.size() >= kMaxPendingCommands) return;
  // Both terms are at most kFarAway, so the sum cannot overflow.
  const int64_t due = progress_ + std::clamp<int64_t>(delay, 0, kFarAway);
  pending_.push_back({due, next_order_++, code, value});
  std::push_heap(pending_.begin(), pending_.end(), later);
}

void WrdTimeline::drain() {
  while (!pending_.empty()) {
    std::pop_heap(pending_.begin(), pending_.end(), later);
    const Pending p = pending_.back();
    pending_.pop_back();
    // The delay still left is counted on from the final cursor, as if the script moved forward
    // without end.
    emit_at(cursor_ + (p.due - progress_), p.code, p.value);
  }
}

}  // namespace melvanor::wrd
