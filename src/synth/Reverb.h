#pragma once
// The reverb: a fixed network of four pairs of delay lines run on the 32-bit mix
// buffer of each block. With reverb control (-E r) the channels feed it through their
// send levels; in reverb mode (-r) the whole mix goes through an in-place variant.
//
// Channels with the same non-zero send level form one group: they mix into one
// buffer taken from a one-megabyte work area, and that buffer is sent once.
// reverb_begin_block / reverb_end_block are the block render's two calls around the
// mixing of the voices.
#include <cstdint>

#include "synth/Channel.h"

namespace melvanor::synth {

struct ReverbGroup {
  int32_t start = 0;  // output-sample time + 1 when a voice last sounded; 0 = idle
  int32_t level = 0;  // the channel's send level 1..127, 0 when detached
  int32_t group = 0;  // the lowest channel index with the same level, or the channel
};

// Level (0..127) to wet gain.
extern const double kReverbSendGain[128];
// The level of the common send: every channel without its own group.
constexpr int32_t kCommonSendLevel = 54;

// Delay-line capacities, enough for 65000 Hz.
constexpr int32_t kReverbCapacity1 = 2275;
constexpr int32_t kReverbCapacity2 = 2275;
constexpr int32_t kReverbCapacity3 = 682;
constexpr int32_t kReverbCapacity4 = 344;
// int32 values in each accumulation buffer (32768 bytes): 4096 stereo frames.
constexpr int32_t kReverbAccumulation = 8192;

ReverbGroup& reverb_group(int32_t channel);

// Level 0, or reverb control off, detaches the channel from its group; otherwise the
// group takes the level and the channel points to it. The grouping is recomputed
// before the next block.
void reverb_set_level(int32_t channel, int32_t level);
// Detaches every channel (the end of a song).
void reverb_detach_all();
// Every group idle (start 0), as at each restart.
void reverb_clear_start_times();

// Clears the delay lines, the network state and the accumulation buffers and sets the
// delay lengths for the output rate.
void reverb_reset(int32_t output_rate);

// dry += buffer; wet += buffer * kReverbSendGain[level], over n int32 values (n even,
// at most kReverbAccumulation).
void reverb_send(const int32_t* buffer, int32_t n, int32_t level);
// Runs the network over the accumulated n values (stereo interleaved) and writes the
// result into buffer; both accumulation buffers are cleared.
void reverb_process(int32_t* buffer, int32_t n);
// The in-place variants of reverb mode: stereo interleaved n values, or n mono values.
void reverb_mode_stereo(int32_t* buffer, int32_t n);
void reverb_mode_mono(int32_t* buffer, int32_t n);

// Sets up the buffers of one block of `frames` (<= 4096) frames at `common`:
// buffers[c] is where channel c's voices mix, the common buffer unless the channel's
// group is active (stereo output with reverb control only).
void reverb_begin_block(int32_t* common, int32_t frames, int32_t* buffers[kChannels]);
// After mixing: group bookkeeping and sends, then the network (or the reverb-mode
// variant) on the common buffer. sounded bit c: a voice of channel c was mixed.
// current_time is the block's start time. common_silent: nothing was mixed into the
// common buffer (it holds zeros), so its send adds nothing and is left out.
void reverb_end_block(int32_t* common, int32_t frames, uint32_t sounded, int32_t current_time,
                      bool common_silent = false);

// Whether the block render needs per-channel buffers and the end-of-block call.
bool reverb_active();

// Runs the network in AVX2 vectors where the processor has them (the default) or
// frame by frame in integers; both give the same values. Returns whether it is wide.
bool reverb_select_kernels(bool allow_wide);

}  // namespace melvanor::synth
