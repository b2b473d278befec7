#pragma once
// The presence effect (-b): one stereo channel is delayed by a few milliseconds (25 by
// default) so that the sound seems to come from the other side, or the delay moves
// between the channels every ten seconds with one-second crossfades.
#include <cstdint>

namespace melvanor::synth {

// The delay line's capacity in int32 values (interleaved stereo).
constexpr int32_t kPresenceLine = 8192;
constexpr int32_t kPresenceFrames = 4096;  // frames of a block

// The alternating mode's cycle: 0 left delayed (10 s), 2 left back to direct (1 s),
// 3 right to delayed (1 s), 1 right delayed (10 s), 4 left to delayed (1 s), 5 right
// back to direct (1 s), then 0 again.
struct PresenceCycle {
  bool started = false;
  int32_t phase = 0;
  int64_t left = 0;    // frames left in the phase
  int64_t length = 0;  // frames of the phase
  // Per channel: gain of the direct and of the delayed signal, and their step per frame.
  double direct[2] = {0, 1};
  double delayed[2] = {1, 0};
  double direct_step[2] = {0, 0};
  double delayed_step[2] = {0, 0};
};

// The effect's state in an engine.
struct PresenceState {
  alignas(16) int32_t line[kPresenceLine] = {};      // the last d values of the previous block
  alignas(16) int32_t delayed[2 * kPresenceFrames];  // this block, d values late (written first)
  bool warned = false;                               // the delay did not fit the line
  PresenceCycle cycle;
};

// Applies the effect to `frames` (<= 4096) stereo frames of the mix buffer, which must
// have room for 4096 frames: a shorter block is padded with zeros to 4096 frames first.
// Does nothing for a mono output or with the effect off.
void presence(int32_t* buffer, int32_t frames);

// Clears the delay line (every engine reset).
void presence_reset();

// The delay in int32 values for the current settings and output rate, limited to the
// line (with one Warning per run when the asked delay does not fit).
int32_t presence_delay_values();

}  // namespace melvanor::synth
