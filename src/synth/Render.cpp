/*
 * Turns requested sample counts into full blocks of mixed voices and passes them to the output.
 * render_samples splits a request at buffer boundaries, render_block mixes each part and advances
 * the engine's time, and output_buffer applies the presence effect and sends the result. User
 * commands and the early song end are handled only after a full buffer, and their result codes
 * travel back through render_samples. The mix buffer, its fill and the current time are engine
 * state shared by all these steps.
 */
#include "synth/Render.h"

#include <algorithm>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "platform/Signals.h"
#include "synth/Engine.h"
#include "synth/InterfaceEvents.h"
#include "synth/Mixer.h"
#include "synth/Notes.h"
#include "synth/Playback.h"
#include "synth/PlaybackCommands.h"
#include "synth/Presence.h"
#include "synth/Reverb.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

namespace {

int32_t output_channels() { return output_is_mono() ? 1 : 2; }

// While trace events wait, a full buffer goes out in pieces of about 1/32 s (at least
// 256 samples, a power of two), so that the events are delivered close to when they
// are heard: after each piece until none is due any more.
int32_t trace_piece_size() {
  const int32_t wanted = common::output_rate() / 32;
  // At 44100 Hz 1378 samples are wanted, so the piece grows to 2048 and a block goes out in two.
  // As a power of two up to kBlockSize, the piece divides a full block evenly.
  int32_t piece = 256;
  while (piece < wanted && piece < kBlockSize) piece <<= 1;
  return piece;
}

void output_buffer(int32_t frames) {
  common::message(common::MessageKind::Info, common::MessageLevel::DebugDetail, "output data (%d)", frames);
  int32_t* mix = engine().mix.buffer;
  presence(mix, frames);
  common::OutputMode& out = engine_output();
  if (frames < kBlockSize || !trace_pending()) {
    out.output(mix, frames);
    return;
  }
  const int32_t piece = trace_piece_size();
  const int32_t channels = output_channels();
  bool delivering = true;
  for (int32_t at = 0; at < frames; at += piece) {
    out.output(mix + static_cast<int64_t>(at) * channels, std::min(piece, frames - at));
    // Once nothing more is due, delivery stops for this buffer, but the remaining pieces still go
    // out.
    if (delivering) delivering = trace_deliver() != 0;
  }
}

// After a full buffer: the user's commands, an interrupt, and the early end when no
// voice sounds and only silent events remain before ME_EOT.
int32_t between_buffers() {
  if (const int32_t result = run_commands(); result != 0) return result;
  if (platform::interrupted()) platform::finish_interrupted_run();
  // inPlay is false while the last notes ring out, so buffers filled then do not start the song's
  // end again.
  if (engine().upperVoices == 0 && song_state().inPlay) {
    const int32_t skipped = events_before_silent_end();
    if (skipped >= 0) {
      // The count includes the current event, so 1 means that ME_EOT comes right after it and no
      // message is needed.
      if (skipped > 1) {
        common::message(common::MessageKind::Info, common::MessageLevel::Verbose, "%d MIDI events are ignored",
                          skipped);
      }
      return end_of_song();
    }
  }
  return 0;
}
}  // namespace

int32_t* mix_buffer() { return engine().mix.buffer; }
int32_t mix_buffer_fill() { return engine().mix.fill; }
void discard_mix_buffer() { engine().mix.fill = 0; }

void render_block(int32_t count) {
  Engine& en = engine();
  // Limits the count to the room left behind the fill; the caller moves the fill afterwards.
  count = std::clamp(count, 0, kBlockSize - en.mix.fill);
  if (common::OutputMode* out = engine_output_or_null()) out->poll();
  trace_deliver();

  const int32_t channels = output_channels();
  int32_t* start = en.mix.buffer + static_cast<int64_t>(en.mix.fill) * channels;
  std::memset(start, 0, sizeof(int32_t) * static_cast<size_t>(count) * channels);
  // Where each channel's voices mix: the common buffer, or with reverb control the
  // buffer of the channel's active send group (one MixBuffer per buffer).
  MixBuffer common{start, {0, 0}};
  MixBuffer* targets[kChannels];
  for (MixBuffer*& target : targets) target = &common;
  const bool reverb = reverb_active();
  MixBuffer groups[kChannels];
  if (reverb) {
    int32_t* buffers[kChannels];
    reverb_begin_block(start, count, buffers);
    int32_t used = 0;
    for (int32_t c = 0; c < kChannels; ++c) {
      if (buffers[c] == start) continue;
      int32_t k = 0;
      while (k < used && groups[k].data != buffers[c]) ++k;
      // Channels with the same send buffer share one entry, so there are at most as many groups as
      // channels.
      if (k == used) groups[used++] = MixBuffer{buffers[c], {0, 0}};
      targets[c] = &groups[k];
    }
  }
  uint32_t sounded = 0;
  bool common_silent = true;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state == VoiceFree) continue;
    const int32_t c = v.channel & (kChannels - 1);
    sounded |= 1u << c;
    if (targets[c] == &common) common_silent = false;
    voice_mix(*targets[c], v, count);
    // currentTime is still the block's start here, and the voice is already mixed, so a release
    // shows from the next block on. With full blocks from 0, a timeout of 5000 is acted on in the
    // block starting at 8192.
    if (v.state == VoiceHeld && v.timeout > 0 && v.timeout < en.currentTime) voice_release(v);
  }
  while (en.upperVoices > 0 && en.voices[en.upperVoices - 1].state == VoiceFree) --en.upperVoices;
  // Runs before the time advances, so the reverb gets the block's start time.
  if (reverb) reverb_end_block(start, count, sounded, en.currentTime, common_silent);
  en.currentTime = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(en.currentTime) + count, INT32_MAX));
}

int32_t render_samples(int32_t n) {
  MixState& mix = engine().mix;
  if (n <= 0) {
    if (mix.fill > 0) output_buffer(mix.fill);
    mix.fill = 0;
    return 0;
  }
  // A buffer filled exactly is sent at once, so after a normal return the fill is below
  // kBlockSize. With a fill of 1000 and n = 8000, parts of 3096 and 4096 go out and 808 samples
  // stay waiting.
  while (mix.fill + n >= kBlockSize) {
    const int32_t k = kBlockSize - mix.fill;
    render_block(k);
    n -= k;
    output_buffer(kBlockSize);
    // Emptied before between_buffers, so that a restart or the song's end reached from there does
    // not find samples already sent.
    mix.fill = 0;
    const midi::MidiEvent* current = engine().currentEvent;
    if (current == nullptr || current->type != midi::ME_EOT) send_time_and_voices();
    // A non-zero result drops the rest of n, since the position may have moved or the playing
    // ended.
    if (const int32_t result = between_buffers(); result != 0) return result;
  }
  if (n > 0) {
    render_block(n);
    mix.fill += n;
    if (common::OutputMode* out = engine_output_or_null()) out->poll();
    trace_deliver();
  }
  return 0;
}

void send_time_and_voices() {
  const Engine& en = engine();
  // Dividing by the time ratio gives seconds of the song at its normal speed: at 44100 Hz and
  // ratio 2, time 882000 is second 10, although 20 seconds were heard.
  const double rate = static_cast<double>(common::output_rate()) * en.timeRatio;
  const int32_t seconds = rate > 0 ? static_cast<int32_t>(en.currentTime / rate) : 0;
  const int32_t voices = voices_in_use();
  MixState& mix = engine().mix;
  if (seconds == mix.lastSeconds && voices == mix.lastVoices) return;
  mix.lastSeconds = seconds;
  mix.lastVoices = voices;
  send_event(common::EventTimeVoices, seconds, voices);
}

// restart_at calls this so that the interface hears the time again even when second and voice
// count are unchanged.
void forget_time_and_voices() {
  MixState& mix = engine().mix;
  mix.lastSeconds = -1;
  mix.lastVoices = -1;
}

}  // namespace melvanor::synth
