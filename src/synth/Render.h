#pragma once
// The block render and the mix buffer: voices are mixed into a 4096-sample int32
// buffer, which goes to the current output mode whenever it is full.
#include <cstdint>

namespace melvanor::synth {

constexpr int32_t kBlockSize = 4096;

// An engine's mix buffer and what it last told the interface.
struct MixState {
  // Interleaved for stereo output; each block clears the part it mixes into.
  alignas(16) int32_t buffer[kBlockSize * 2];
  int32_t fill = 0;  // samples waiting in the buffer
  int32_t lastSeconds = -1;
  int32_t lastVoices = -1;
};

// Mixes every voice in use into `count` (<= kBlockSize) samples of the mix buffer at
// its fill position (the fill does not move), releases Held voices whose loop timeout
// has passed, shrinks the voices in use and advances the current time by count.
void render_block(int32_t count);

// Renders n output samples, handing every full buffer to the output mode; n = 0
// sends the partly filled buffer. Returns 0 or a command code.
int32_t render_samples(int32_t n);

// Empties the mix buffer without sending it (restart, purge).
void discard_mix_buffer();
// Samples waiting in the mix buffer.
int32_t mix_buffer_fill();
// The mix buffer (interleaved for stereo output), kBlockSize samples.
int32_t* mix_buffer();

// Interface event 0x87 (seconds played, voices in use), sent only when either changed
// since the last one; forget_time_and_voices() makes the next one go out.
void send_time_and_voices();
void forget_time_and_voices();

}  // namespace melvanor::synth
