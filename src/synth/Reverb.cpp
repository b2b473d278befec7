#include "synth/Reverb.h"

#include <algorithm>
#include <cstring>

#include "platform/Memory.h"
#include "platform/OutputMode.h"
#include "platform/Settings.h"
#include "synth/Engine.h"

namespace melvanor::synth {

const double kReverbSendGain[128] = {
    0.0,  0.01, 0.02, 0.04, 0.05, 0.06, 0.07, 0.08, 0.1,  0.11, 0.12, 0.13, 0.14, 0.16, 0.17, 0.18,
    0.19, 0.2,  0.22, 0.23, 0.24, 0.25, 0.26, 0.27, 0.29, 0.3,  0.31, 0.32, 0.33, 0.34, 0.35, 0.37,
    0.38, 0.39, 0.4,  0.41, 0.42, 0.43, 0.44, 0.45, 0.46, 0.48, 0.49, 0.5,  0.51, 0.52, 0.53, 0.54,
    0.55, 0.56, 0.57, 0.58, 0.59, 0.6,  0.61, 0.62, 0.63, 0.64, 0.64, 0.65, 0.66, 0.67, 0.68, 0.69,
    0.7,  0.71, 0.72, 0.72, 0.73, 0.74, 0.75, 0.76, 0.76, 0.77, 0.78, 0.79, 0.79, 0.8,  0.81, 0.82,
    0.82, 0.83, 0.84, 0.84, 0.85, 0.86, 0.86, 0.87, 0.87, 0.88, 0.89, 0.89, 0.9,  0.9,  0.91, 0.91,
    0.92, 0.92, 0.93, 0.93, 0.94, 0.94, 0.94, 0.95, 0.95, 0.95, 0.96, 0.96, 0.96, 0.97, 0.97, 0.97,
    0.98, 0.98, 0.98, 0.98, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 1.0,  1.0,  1.0,  1.0,  1.0,  1.0,
};

namespace {

// Per-group channel buffers: one block of stereo frames for each of the 32 channels,
// one megabyte in all.
constexpr int32_t kGroupBufferValues = 4096 * 2;
constexpr size_t kWorkAreaBytes = sizeof(int32_t) * kGroupBufferValues * kChannels;
static_assert(kWorkAreaBytes == 1048576);

struct ReverbState {
  int32_t d1l[kReverbCapacity1], d1r[kReverbCapacity1];
  int32_t d2l[kReverbCapacity2], d2r[kReverbCapacity2];
  int32_t d3l[kReverbCapacity3], d3r[kReverbCapacity3];
  int32_t d4l[kReverbCapacity4], d4r[kReverbCapacity4];
  int32_t len1 = 1, len2 = 1, len3 = 1, len4 = 1;
  int32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  int32_t c = 0, fl = 0, fr = 0, al = 0, ar = 0;
  int32_t rate = 0;  // 0 until the first reset
};

ReverbState g_net;
alignas(16) int32_t g_dry[kReverbAccumulation];
alignas(16) int32_t g_wet[kReverbAccumulation];
int32_t g_accumulated = 0;  // values of g_dry / g_wet that may be non-zero

ReverbGroup g_groups[kChannels];
bool g_grouping_dirty = true;
int32_t* g_work_area = nullptr;

// The block in progress: where each channel mixes, which channel sends which buffer.
int32_t* g_block_buffer[kChannels] = {};
uint32_t g_members = 0;  // channels with a buffer of their own group
uint32_t g_senders = 0;  // the first active member of each group

inline int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// A product with a constant, truncated toward zero (64-bit, so no intermediate wraps).
inline int64_t scale(int64_t v, double k) { return static_cast<int64_t>(static_cast<double>(v) * k); }

int32_t line_length(int32_t rate, double seconds, int32_t capacity) {
  return std::clamp(static_cast<int32_t>(rate * seconds), 1, capacity);
}

// The delay lengths follow the output rate from the first reset on; a network run
// before any reset takes the current rate.
void ensure_ready() {
  if (g_net.rate == 0) reverb_reset(platform::output_rate());
}

void recompute_grouping() {
  g_grouping_dirty = false;
  int32_t highest = -1;
  for (int32_t c = 0; c < kChannels; ++c) {
    if (g_groups[c].level != 0) highest = c;
  }
  for (int32_t j = 0; j < kChannels; ++j) {
    g_groups[j].group = j;
    if (j == 0 || j > highest || g_groups[j].level == 0) continue;
    for (int32_t k = 0; k < j; ++k) {
      if (g_groups[k].level == g_groups[j].level) {
        g_groups[j].group = k;
        break;
      }
    }
  }
}

enum class Variant { Control, Stereo, Mono };

// The network over `frames` frames. Control reads the accumulated dry and wet input
// and writes `out`; Stereo and Mono work on `out` in place.
template <Variant V>
void run_network(int32_t* out, int32_t frames) {
  ensure_ready();
  ReverbState& s = g_net;
  constexpr double kInput = V == Variant::Mono ? 0.8 : 0.7;
  constexpr double kFeedback = V == Variant::Control ? 0.9 : 0.8;
  int32_t i1 = s.i1, i2 = s.i2, i3 = s.i3, i4 = s.i4;
  int32_t c = s.c, fl = s.fl, fr = s.fr, al = s.al, ar = s.ar;
  const int32_t len1 = s.len1, len2 = s.len2, len3 = s.len3, len4 = s.len4;

  for (int32_t k = 0; k < frames; ++k) {
    int32_t in_l, in_r;
    if constexpr (V == Variant::Control) {
      in_l = g_wet[2 * k];
      in_r = g_wet[2 * k + 1];
    } else if constexpr (V == Variant::Stereo) {
      in_l = out[2 * k];
      in_r = out[2 * k + 1];
    } else {
      in_l = in_r = out[k];
    }

    // Left chain.
    const int32_t a = saturate(scale(in_l, kInput));
    int32_t t = s.d4l[i4];
    fl = saturate(scale(static_cast<int64_t>(c) + s.d2l[i2], 0.55) + scale(fl, 0.45));
    c = s.d3l[i3];
    s.d4l[i4] = saturate(-static_cast<int64_t>(fl));
    al = saturate(scale(static_cast<int64_t>(al) + a, 0.5));
    s.d3l[i3] = al;
    al = saturate(static_cast<int64_t>(al) - a);
    s.d2l[i2] = saturate(scale(static_cast<int64_t>(t) - scale(a, 0.15), kFeedback));
    const int32_t out_l = s.d1l[i1];
    s.d1l[i1] = t;

    // Right chain.
    const int32_t b = saturate(scale(in_r, kInput));
    t = s.d4r[i4];
    fr = saturate(scale(fr, 0.45) + scale(static_cast<int64_t>(c) + s.d2r[i2], 0.55));
    const int32_t out_r = s.d1r[i1];
    s.d1r[i1] = t;
    s.d4r[i4] = fr;
    c = s.d3r[i3];
    ar = saturate(scale(static_cast<int64_t>(ar) + b, 0.5));
    s.d3r[i3] = ar;
    ar = saturate(static_cast<int64_t>(ar) - b);
    s.d2r[i2] = saturate(scale(static_cast<int64_t>(t) - scale(b, 0.15), kFeedback));

    if constexpr (V == Variant::Control) {
      out[2 * k] = saturate(out_l + scale(g_dry[2 * k], 0.7));
      out[2 * k + 1] = saturate(out_r + scale(g_dry[2 * k + 1], 0.7));
    } else if constexpr (V == Variant::Stereo) {
      out[2 * k] = saturate(static_cast<int64_t>(out_l) + a);
      out[2 * k + 1] = saturate(static_cast<int64_t>(out_r) + b);
    } else {
      out[k] = saturate(static_cast<int64_t>(out_r) + a);
    }

    if (++i1 == len1) i1 = 0;
    if (++i2 == len2) i2 = 0;
    if (++i3 == len3) i3 = 0;
    if (++i4 == len4) i4 = 0;
  }

  s.i1 = i1, s.i2 = i2, s.i3 = i3, s.i4 = i4;
  s.c = c, s.fl = fl, s.fr = fr, s.al = al, s.ar = ar;
}

}  // namespace

ReverbGroup& reverb_group(int32_t channel) { return g_groups[channel & (kChannels - 1)]; }

void reverb_set_level(int32_t channel, int32_t level) {
  const int32_t c = channel & (kChannels - 1);
  Channel& ch = engine().channels[c];
  ReverbGroup& g = g_groups[c];
  if (level <= 0 || !platform::settings().reverb_control) {
    ch.reverbGroup = nullptr;
    g.level = 0;
  } else {
    g.level = std::min(level, 127);
    ch.reverbGroup = &g;
  }
  g_grouping_dirty = true;
}

void reverb_detach_all() {
  for (int32_t c = 0; c < kChannels; ++c) {
    engine().channels[c].reverbGroup = nullptr;
    g_groups[c].level = 0;
  }
  g_grouping_dirty = true;
}

void reverb_clear_start_times() {
  for (ReverbGroup& g : g_groups) g.start = 0;
}

void reverb_reset(int32_t output_rate) {
  const int32_t rate = std::max(output_rate, 1);
  ReverbState& s = g_net;
  std::memset(s.d1l, 0, sizeof s.d1l);
  std::memset(s.d1r, 0, sizeof s.d1r);
  std::memset(s.d2l, 0, sizeof s.d2l);
  std::memset(s.d2r, 0, sizeof s.d2r);
  std::memset(s.d3l, 0, sizeof s.d3l);
  std::memset(s.d3r, 0, sizeof s.d3r);
  std::memset(s.d4l, 0, sizeof s.d4l);
  std::memset(s.d4r, 0, sizeof s.d4r);
  s.len1 = line_length(rate, 0.0205, kReverbCapacity1);
  s.len2 = line_length(rate, 0.035, kReverbCapacity2);
  s.len3 = line_length(rate, 0.0105, kReverbCapacity3);
  s.len4 = line_length(rate, 0.0053, kReverbCapacity4);
  s.i1 = s.i2 = s.i3 = s.i4 = 0;
  s.c = s.fl = s.fr = s.al = s.ar = 0;
  s.rate = rate;
  std::memset(g_dry, 0, sizeof g_dry);
  std::memset(g_wet, 0, sizeof g_wet);
  g_accumulated = 0;
}

void reverb_send(const int32_t* buffer, int32_t n, int32_t level) {
  n = std::clamp(n, 0, kReverbAccumulation);
  const double gain = kReverbSendGain[std::clamp(level, 0, 127)];
  for (int32_t k = 0; k < n; ++k) {
    g_dry[k] = saturate(static_cast<int64_t>(g_dry[k]) + buffer[k]);
    g_wet[k] = saturate(static_cast<int64_t>(g_wet[k]) + scale(buffer[k], gain));
  }
  g_accumulated = std::max(g_accumulated, n);
}

void reverb_process(int32_t* buffer, int32_t n) {
  n = std::clamp(n, 0, kReverbAccumulation);
  run_network<Variant::Control>(buffer, n / 2);
  // Only the values a send may have touched can be non-zero.
  std::memset(g_dry, 0, sizeof(int32_t) * static_cast<size_t>(g_accumulated));
  std::memset(g_wet, 0, sizeof(int32_t) * static_cast<size_t>(g_accumulated));
  g_accumulated = 0;
}

void reverb_mode_stereo(int32_t* buffer, int32_t n) { run_network<Variant::Stereo>(buffer, std::max(n, 0) / 2); }

void reverb_mode_mono(int32_t* buffer, int32_t n) { run_network<Variant::Mono>(buffer, std::max(n, 0)); }

bool reverb_active() {
  const platform::RunSettings& opt = platform::settings();
  if (output_is_mono()) return opt.reverb_mode;
  return opt.reverb_control || opt.reverb_mode;
}

void reverb_begin_block(int32_t* common, int32_t frames, int32_t* buffers[kChannels]) {
  g_members = 0;
  g_senders = 0;
  for (int32_t c = 0; c < kChannels; ++c) buffers[c] = common;
  if (output_is_mono() || !platform::settings().reverb_control) return;
  if (g_grouping_dirty) recompute_grouping();
  frames = std::clamp(frames, 0, 4096);

  // The first active channel of a group, in index order, takes a fresh buffer; later
  // active members mix into it, and that first member sends it. (Waiting for the
  // group's lowest channel would leave a follower without a buffer while it is idle.)
  int32_t* group_buffer[kChannels] = {};
  int32_t next = 0;
  const Engine& en = engine();
  for (int32_t c = 0; c < kChannels; ++c) {
    const ReverbGroup* g = en.channels[c].reverbGroup;
    if (g == nullptr || g->start == 0) continue;
    int32_t*& shared = group_buffer[g->group & (kChannels - 1)];
    if (shared == nullptr) {
      if (g_work_area == nullptr) g_work_area = static_cast<int32_t*>(platform::guarded_alloc(kWorkAreaBytes));
      shared = g_work_area + static_cast<int64_t>(next++) * kGroupBufferValues;
      std::memset(shared, 0, sizeof(int32_t) * 2 * static_cast<size_t>(frames));
      g_senders |= 1u << c;
    }
    buffers[c] = shared;
    g_block_buffer[c] = shared;
    g_members |= 1u << c;
  }
}

void reverb_end_block(int32_t* common, int32_t frames, uint32_t sounded, int32_t current_time) {
  frames = std::clamp(frames, 0, 4096);
  const platform::RunSettings& opt = platform::settings();
  if (output_is_mono()) {
    if (opt.reverb_mode) reverb_mode_mono(common, frames);
    return;
  }
  if (!opt.reverb_control) {
    if (opt.reverb_mode) reverb_mode_stereo(common, 2 * frames);
    return;
  }

  const int64_t idle_after = static_cast<int64_t>(1.5 * platform::output_rate());
  for (int32_t c = 0; c < kChannels; ++c) {
    if (!((g_members >> c) & 1u)) continue;
    ReverbGroup& g = g_groups[c];
    if ((sounded >> c) & 1u) {
      g.start = current_time + 1;
    } else if (static_cast<int64_t>(current_time) - g.start > idle_after) {
      g.start = 0;
    }
  }
  for (int32_t c = 0; c < kChannels; ++c) {
    if (!((g_senders >> c) & 1u)) continue;
    // A buffer that no member mixed into holds only zeros and is not sent.
    bool any = false;
    for (int32_t m = c; m < kChannels; ++m) {
      if (((g_members & sounded) >> m) & 1u && g_block_buffer[m] == g_block_buffer[c]) {
        any = true;
        break;
      }
    }
    if (any) reverb_send(g_block_buffer[c], 2 * frames, g_groups[c].level);
  }
  g_members = 0;
  g_senders = 0;
  reverb_send(common, 2 * frames, kCommonSendLevel);
  reverb_process(common, 2 * frames);
}

}  // namespace melvanor::synth
