#pragma once
// The engine: the channel and voice tables, the drum masks, the per-song state (time,
// tempo, key shift, voices in use, statistics) and the render state of every part of
// the synthesizer (mix buffer, resampling buffer, resample cache, reverb, presence,
// trace queue, song and playback state). An engine renders one song at a time; two
// engines can render two songs at once on two threads.
//
// The engine functions work on the calling thread's current engine, engine(): the one
// an EngineScope made current, else the process's own engine (made on first use).
// While engines render, the settings, the loaded instruments, the current interface
// and the current output mode's rate and encoding are only read; an engine sends its
// blocks to its own output mode when it has one.
#include <array>
#include <cstdint>

#include "common/MemoryBlockPool.h"
#include "common/OutputMode.h"
#include "midi/MidiEvent.h"
#include "synth/Channel.h"
#include "synth/PlaybackCommands.h"
#include "synth/Presence.h"
#include "synth/Render.h"
#include "synth/ResampleCache.h"
#include "synth/Resampler.h"
#include "synth/Reverb.h"
#include "synth/TraceQueue.h"
#include "synth/Voice.h"

namespace melvanor::synth {

struct Engine {
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::array<Channel, kChannels> channels{};
  std::array<Voice, kMaxVoices> voices{};
  uint32_t drumChannels = 0;    // bit c: channel c plays drums
  uint32_t lockedChannels = 0;  // bit c: fixed by -D, events do not change it

  int32_t upperVoices = 0;  // no voice at or above it is in use
  int32_t maxVoices = 0;    // the polyphony; 0 until the engine is first reset

  int32_t currentTime = 0;  // output samples rendered since the song start
  double timeRatio = 1.0;   // event times are scaled by it
  int32_t tempo = 500000;   // microseconds per quarter note
  int32_t tempoTime = 0;    // event time of the last tempo change
  int32_t globalKeyShift = 0;
  const midi::MidiEvent* currentEvent = nullptr;

  int32_t cutNotes = 0;   // released voices stolen
  int32_t lostNotes = 0;  // sounding voices stolen
  bool silent = false;    // no interface events (the cache prescan)

  int32_t masterVolumeValue = 65535;  // of the master-volume event
  double masterVolume = 0.7;          // amplification * value / 65535
  int32_t controlRatio = 44;          // output samples per control update

  uint8_t noteOnCount[kChannels][128] = {};
  uint8_t noteOffCount[kChannels][128] = {};
  uint8_t chorusPan[kChannels] = {};

  // Per-song records (the drum parameters) come from here; the playback loop frees it
  // when the song ends, after clear_drum_params().
  common::MemoryBlockPool songPool;

  // Where the rendered blocks go; none: the current output mode.
  common::OutputMode* output = nullptr;
  bool initialised = false;  // engine_init has run

  SongState song;
  MixState mix;
  alignas(16) int16_t resampleBuffer[kResampleBufferSize];  // written before it is read
  CacheState cache;
  ReverbState reverb;
  PresenceState presence;
  TraceQueue trace;
};

namespace detail {
// The calling thread's current engine, none until its first use.
extern constinit thread_local Engine* current_engine;
Engine& first_use_engine();
}  // namespace detail

// The calling thread's current engine.
inline Engine& engine() {
  Engine* e = detail::current_engine;
  return e != nullptr ? *e : detail::first_use_engine();
}

// Makes an engine the calling thread's current one for the scope's lifetime.
class EngineScope {
 public:
  explicit EngineScope(Engine& engine);
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* previous_;
};

// The output mode the current engine renders to: its own, else the current one.
common::OutputMode* engine_output_or_null();
common::OutputMode& engine_output();

inline bool is_drum_channel(int32_t c) { return (engine().drumChannels >> (c & 31)) & 1u; }

// Builds the shared tables and chooses the kernels (both once, on the thread that
// first calls it), and takes the current engine's polyphony and control ratio from the
// settings; reset_engine calls it the first time.
void engine_init();

// Resets every channel. keep_voices: kill the sounding voices (a mid-song reset);
// otherwise every voice becomes Free at once and the song clock (time, tempo) starts
// again at 0 (song start). The key shift and the time ratio stay.
void reset_engine(bool keep_voices);

// Forgets every channel's drum parameters (their memory belongs to the song pool).
void clear_drum_params();

// The control ratio: -C, else output rate / 1000 limited to 1..255.
int32_t effective_control_ratio();

// An event time on the current (scaled) time axis: time x timeRatio rounded, limited
// to 0 .. INT32_MAX.
int32_t scaled_time(int32_t time);

// master volume = amplification percent * 0.01 * master-volume value / 65535.
void recompute_master_volume();

// Voices not Free.
int32_t voices_in_use();

bool output_is_mono();

}  // namespace melvanor::synth
