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
#include <span>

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

// The network's delay lines and recurrence state. The lines hold left and right side
// by side: line[2 i] is the left value at index i, line[2 i + 1] the right one.
struct ReverbNetwork {
  alignas(16) int32_t d1[2 * kReverbCapacity1];
  alignas(16) int32_t d2[2 * kReverbCapacity2];
  alignas(16) int32_t d3[2 * kReverbCapacity3];
  alignas(16) int32_t d4[2 * kReverbCapacity4];
  int32_t len1 = 1, len2 = 1, len3 = 1, len4 = 1;
  int32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  int32_t c = 0, fl = 0, fr = 0, al = 0, ar = 0;
  int32_t rate = 0;  // 0 until the first reset
};

// Per-group channel buffers: one block of stereo frames for each of the 32 channels,
// one megabyte in all, each buffer five cache lines further along than a plain 32 KB
// stride would put it. The sends read all the buffers side by side; at a 32 KB stride
// every one of them would fall in the same cache sets and evict the others.
constexpr int32_t kReverbGroupValues = 4096 * 2;
constexpr int32_t kReverbGroupStride = kReverbGroupValues + 5 * 16;
constexpr int32_t kReverbWorkAreaValues = kReverbGroupStride * kChannels;

// The reverb of one engine: the network, the accumulated sends, the channels' groups
// and the work area of the group buffers (allocated with the engine).
struct ReverbState {
  ReverbState();
  ~ReverbState();
  ReverbState(const ReverbState&) = delete;
  ReverbState& operator=(const ReverbState&) = delete;

  ReverbNetwork net;
  alignas(32) int32_t dry[kReverbAccumulation] = {};
  alignas(32) int32_t wet[kReverbAccumulation] = {};
  int32_t accumulated = 0;  // values of dry / wet that may be non-zero
  ReverbGroup groups[kChannels];
  bool groupingDirty = true;
  int32_t* workArea;  // kReverbWorkAreaValues, all zeros between blocks
  // The block in progress: where each channel mixes, which channel sends which buffer.
  int32_t* blockBuffer[kChannels] = {};
  uint32_t members = 0;  // channels with a buffer of their own group
  uint32_t senders = 0;  // the first active member of each group
};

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

// dry += values; wet += values * kReverbSendGain[level] (an even number of values, at
// most kReverbAccumulation are taken).
void reverb_send(std::span<const int32_t> values, int32_t level);
// Runs the network over as many accumulated values (stereo interleaved) as `values`
// holds and writes the result there; both accumulation buffers are cleared.
void reverb_process(std::span<int32_t> values);
// The in-place variants of reverb mode: stereo interleaved values, or mono values.
void reverb_mode_stereo(std::span<int32_t> values);
void reverb_mode_mono(std::span<int32_t> values);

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


}  // namespace melvanor::synth
