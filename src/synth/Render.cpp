#include "synth/Render.h"

#include <algorithm>
#include <cstring>

#include "platform/InterfaceMode.h"
#include "platform/Message.h"
#include "platform/OutputMode.h"
#include "synth/Engine.h"
#include "synth/InterfaceEvents.h"
#include "synth/Mixer.h"
#include "synth/Notes.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

namespace {
alignas(16) int32_t g_mix[kBlockSize * 2];
int32_t g_fill = 0;  // samples waiting in g_mix
int32_t g_last_seconds = -1;
int32_t g_last_voices = -1;

int32_t output_channels() { return output_is_mono() ? 1 : 2; }

void output_buffer(int32_t frames) {
  platform::message(platform::MessageKind::Info, platform::MessageLevel::DebugDetail, "output data (%d)", frames);
  // The presence effect runs on the buffer here (presence) once the effects land.
  platform::current_output().output(g_mix, frames);
}
}  // namespace

int32_t* mix_buffer() { return g_mix; }
int32_t mix_buffer_fill() { return g_fill; }
void discard_mix_buffer() { g_fill = 0; }

void render_block(int32_t count) {
  Engine& en = engine();
  count = std::clamp(count, 0, kBlockSize - g_fill);
  if (platform::OutputMode* out = platform::current_output_or_null()) out->poll();
  trace_deliver();

  const int32_t channels = output_channels();
  int32_t* start = g_mix + static_cast<int64_t>(g_fill) * channels;
  std::memset(start, 0, sizeof(int32_t) * static_cast<size_t>(count) * channels);
  // Where each channel's voices mix: the common buffer. With reverb, the channels of
  // an active reverb group get their own buffers here (reverb_begin_block, one
  // MixBuffer per buffer) and the effect runs after mixing (reverb_end_block with the
  // channels that sounded), once the effects land.
  MixBuffer common{start, {0, 0}};
  MixBuffer* targets[kChannels];
  for (MixBuffer*& target : targets) target = &common;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state == VoiceFree) continue;
    voice_mix(*targets[v.channel & (kChannels - 1)], v, count);
    if (v.state == VoiceHeld && v.timeout > 0 && v.timeout < en.currentTime) voice_release(v);
  }
  while (en.upperVoices > 0 && en.voices[en.upperVoices - 1].state == VoiceFree) --en.upperVoices;
  en.currentTime = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(en.currentTime) + count, INT32_MAX));
}

int32_t render_samples(int32_t n) {
  if (n <= 0) {
    if (g_fill > 0) output_buffer(g_fill);
    g_fill = 0;
    return 0;
  }
  while (g_fill + n >= kBlockSize) {
    const int32_t k = kBlockSize - g_fill;
    render_block(k);
    n -= k;
    output_buffer(kBlockSize);
    g_fill = 0;
    const midi::MidiEvent* current = engine().currentEvent;
    if (current == nullptr || current->type != midi::ME_EOT) send_time_and_voices();
    // The playback loop's work between buffers joins here: output in trace pieces,
    // the user's commands, the interrupt check and the early end of a song whose
    // remaining events make no sound.
  }
  if (n > 0) {
    render_block(n);
    g_fill += n;
    if (platform::OutputMode* out = platform::current_output_or_null()) out->poll();
    trace_deliver();
  }
  return 0;
}

void send_time_and_voices() {
  const Engine& en = engine();
  const double rate = static_cast<double>(platform::output_rate()) * en.timeRatio;
  const int32_t seconds = rate > 0 ? static_cast<int32_t>(en.currentTime / rate) : 0;
  const int32_t voices = voices_in_use();
  if (seconds == g_last_seconds && voices == g_last_voices) return;
  g_last_seconds = seconds;
  g_last_voices = voices;
  send_event(platform::EventTimeVoices, seconds, voices);
}

void forget_time_and_voices() {
  g_last_seconds = -1;
  g_last_voices = -1;
}

}  // namespace melvanor::synth
